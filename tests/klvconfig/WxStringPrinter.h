// Lets test failures show a wxString as its text rather than as a list of characters.
#pragma once

#include <wx/string.h>

#include <ostream>

inline void PrintTo(const wxString& text, std::ostream* pStream)
{
    *pStream << '"' << text.utf8_string() << '"';
}
