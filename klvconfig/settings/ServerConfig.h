// CServerConfig: the configuration tool's settings record.
//
// Plain values from which the tool builds the storage server's command line
// and chooses how the server runs, loaded from and saved to the settings file
// in the program folder. The service password is kept only in its stored
// (encrypted) form. The record checks no value. Owned by the main dialog,
// never shared; GUI thread only.
#pragma once

#include "ConfigFileReader.h"
#include "FileReplacement.h"

#include <wx/string.h>

#include <cstdint>
#include <string>

class CServerConfig
{
public:
    // Defaults, with the file path taken from the program folder.
    CServerConfig();
    CServerConfig(const CServerConfig&) = delete;
    CServerConfig& operator=(const CServerConfig&) = delete;

    // Every field but m_UserPassword and m_PasswordText back to its default.
    void SetDefaults();
    // True when every line was read and the version is the current one. A
    // failed load keeps the values read before the failing line.
    bool Load();
    // True when the whole file was written; a failed save leaves the previous
    // file as it was.
    bool Save();

    // The plain password, decrypted anew on each call; empty when it cannot be.
    const wxString& GetUserPassword();
    // Stores plain in its encrypted form, or an empty one when that fails.
    void SetUserPassword(const wxString& plain);

    wxString m_ConfigFilePath;
    std::int32_t m_Version = 0;
    wxString m_IsoImageName;
    wxString m_Port;
    wxString m_IpAddress;
    std::int32_t m_Service = 0;
    std::int32_t m_LogOnType = 0;
    wxString m_UserAccount;
    wxString m_UserPassword;
    wxString m_ExeFileName;
    wxString m_PasswordText;

private:
    bool ReadLines();
    bool ReadStrField(const std::string& key, wxString& field);
    bool WriteLines();
    bool WriteHeader(const std::string& header);
    bool WriteIntParam(const std::string& key, std::int32_t value);
    bool WriteStrParam(const std::string& key, const wxString& value);
    bool WriteLine(const std::string& text);

    CFileReplacement m_File;
    CConfigFileReader m_Reader;
};
