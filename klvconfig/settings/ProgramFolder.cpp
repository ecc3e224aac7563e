/*
 * Holds the folder in one function-local static that both accessors share, starting at "./".
 */
#include "ProgramFolder.h"

namespace {

wxString& ProgramFolder()
{
    static wxString folder = wxS("./");
    return folder;
}

} // namespace

const wxString& GetProgramFolder()
{
    return ProgramFolder();
}

void SetProgramFolder(const wxString& folder)
{
    ProgramFolder() = folder;
}
