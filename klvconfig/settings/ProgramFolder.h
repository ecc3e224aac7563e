// The configuration tool's program folder, where its settings file lies.
//
// The application object sets it once at start-up, before any settings record
// is made; tests set it to a folder of their own. The folder text ends with a
// path separator. GUI thread only.
#pragma once

#include <wx/string.h>

// The folder set last, or "./" (the current folder) while none was set.
const wxString& GetProgramFolder();
void SetProgramFolder(const wxString& folder);
