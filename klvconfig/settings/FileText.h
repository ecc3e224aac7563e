// Conversion between the settings file's bytes and the toolkit's strings.
//
// The file holds single-byte text (UTF-8 on this platform). Bytes that are not
// valid UTF-8 are carried through a wxString unchanged, so a value read and
// written back keeps every byte. Free functions; any thread may call them.
#pragma once

#include <wx/string.h>

#include <string>

wxString TextFromFileBytes(const std::string& bytes);
std::string FileBytesFromText(const wxString& text);
