// CFileReplacement: the new content of a file, written beside it and put in
// its place only once all of it is written.
//
// Until Commit succeeds the old file stays as it was, so a failed or broken-off
// save never leaves a cut file. A replacement not committed is removed when
// the object goes. Owned by the settings record for one save; GUI thread only.
#pragma once

#include <wx/file.h>
#include <wx/string.h>

#include <string>

class CFileReplacement
{
public:
    CFileReplacement() = default;
    ~CFileReplacement();
    CFileReplacement(const CFileReplacement&) = delete;
    CFileReplacement& operator=(const CFileReplacement&) = delete;

    // Creates an empty work file in the folder of targetPath (permission bits
    // 0666 less the umask, as a newly created file gets).
    bool Create(const wxString& targetPath);
    // True when every byte was written.
    bool Write(const std::string& bytes);
    // Flushes the work file to disk and renames it over the target.
    bool Commit();
    // Drops the work file; the target is untouched.
    void Discard();

private:
    wxFile m_File;
    wxString m_TargetPath;
    wxString m_WorkPath;
};
