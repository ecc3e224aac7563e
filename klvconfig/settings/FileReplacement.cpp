#include "FileReplacement.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/wxcrt.h>

CFileReplacement::~CFileReplacement()
{
    Discard();
}

// The unique name comes from the temporary-file helper, whose own file is
// private to us; it is made again exclusively so it gets the usual bits.
bool CFileReplacement::Create(const wxString& targetPath)
{
    Discard();
    const wxString workPath = wxFileName::CreateTempFileName(targetPath + wxS("."));
    if (workPath.empty())
        return false;
    wxRemoveFile(workPath);
    if (!m_File.Create(workPath, false, wxS_DEFAULT))
        return false;
    m_TargetPath = targetPath;
    m_WorkPath = workPath;
    return true;
}

bool CFileReplacement::Write(const std::string& bytes)
{
    return m_File.IsOpened() && m_File.Write(bytes.data(), bytes.size()) == bytes.size();
}

// A plain rename, never a copy: it replaces the target in one step or not at all.
bool CFileReplacement::Commit()
{
    if (!m_File.IsOpened() || !m_File.Flush() || !m_File.Close()
        || wxRename(m_WorkPath, m_TargetPath) != 0) {
        Discard();
        return false;
    }
    m_WorkPath.clear();
    return true;
}

void CFileReplacement::Discard()
{
    if (m_File.IsOpened())
        m_File.Close();
    if (!m_WorkPath.empty())
        wxRemoveFile(m_WorkPath);
    m_WorkPath.clear();
}
