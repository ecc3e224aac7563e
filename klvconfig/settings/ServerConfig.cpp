/*
 * Loads and saves the settings record as a fixed sequence of lines in the program folder's
 * settings file. Load resets the fields, then reads the header and each key in a set order through
 * CConfigFileReader, stopping at the first failure. Save writes the same order through a
 * CFileReplacement, so the old file survives a failed save. The password field holds the stored
 * form; GetUserPassword and SetUserPassword convert through m_PasswordText.
 */
#include "ServerConfig.h"

#include "FileText.h"
#include "PasswordCrypt.h"
#include "ProgramFolder.h"

#include <wx/filename.h>

namespace {

const wxString kConfigFileName = wxS("ZyraSrvConf.ini");
const std::string kHeader = "Kelvane configuration file";
constexpr std::int32_t cCurrentVersion = 3;

const std::string kKeyVersion = "Version";
const std::string kKeyIsoImageName = "IsoImageName";
const std::string kKeyPort = "Port";
const std::string kKeyIpAddress = "IP Address";
const std::string kKeyService = "Service";
const std::string kKeyLogOnType = "LogOnType";
const std::string kKeyUserAccount = "UserAccount";
const std::string kKeyUserPassword = "UserPassword";
const std::string kKeyExeFileName = "ExeFileName";

} // namespace

CServerConfig::CServerConfig()
{
    SetDefaults();
    m_ConfigFilePath = GetProgramFolder() + kConfigFileName;
}

void CServerConfig::SetDefaults()
{
    m_Version = cCurrentVersion;
    m_IsoImageName.clear();
    m_Port = wxS("5901");
    m_IpAddress.clear();
    m_Service = 0;
    m_LogOnType = 0;
    m_UserAccount = wxS("LocalSystem");
    m_ExeFileName = wxS("ZyraSrv");
}

bool CServerConfig::Load()
{
    // Defaults come first, so a missing or partly read file still leaves every unread field at its
    // default.
    SetDefaults();
    if (!wxFileName::FileExists(m_ConfigFilePath) || !m_Reader.Open(m_ConfigFilePath))
        return false;
    const bool bRead = ReadLines();
    // The reader is closed on success and failure alike.
    m_Reader.Close();
    return bRead;
}

// Each line goes straight into its field; the first failure ends the load.
bool CServerConfig::ReadLines()
{
    // A version other than 3 stops the load right after the version line, so nothing later in the
    // file is taken.
    return m_Reader.ReadHeader(kHeader)
        && m_Reader.ReadIntParam(kKeyVersion, m_Version) && m_Version == cCurrentVersion
        && ReadStrField(kKeyIsoImageName, m_IsoImageName)
        && ReadStrField(kKeyPort, m_Port)
        && ReadStrField(kKeyIpAddress, m_IpAddress)
        && m_Reader.ReadIntParam(kKeyService, m_Service)
        && m_Reader.ReadIntParam(kKeyLogOnType, m_LogOnType)
        && ReadStrField(kKeyUserAccount, m_UserAccount)
        && ReadStrField(kKeyUserPassword, m_UserPassword)
        && ReadStrField(kKeyExeFileName, m_ExeFileName);
}

bool CServerConfig::ReadStrField(const std::string& key, wxString& field)
{
    std::string value;
    if (!m_Reader.ReadStrParam(key, value))
        return false;
    // Invalid UTF-8 bytes are kept, so a value saved back comes out byte for byte.
    field = TextFromFileBytes(value);
    return true;
}

bool CServerConfig::Save()
{
    if (!m_File.Create(m_ConfigFilePath))
        return false;
    // Discard removes the half-written work file; the old settings file is untouched.
    if (!WriteLines()) {
        m_File.Discard();
        return false;
    }
    return m_File.Commit();
}

// The version line always says 3; a record loaded from an older file leaves
// out the line that older files lack.
bool CServerConfig::WriteLines()
{
    return WriteHeader(kHeader)
        && WriteIntParam(kKeyVersion, cCurrentVersion)
        && WriteStrParam(kKeyIsoImageName, m_IsoImageName)
        && WriteStrParam(kKeyPort, m_Port)
        && WriteStrParam(kKeyIpAddress, m_IpAddress)
        && WriteIntParam(kKeyService, m_Service)
        && WriteIntParam(kKeyLogOnType, m_LogOnType)
        && WriteStrParam(kKeyUserAccount, m_UserAccount)
        && WriteStrParam(kKeyUserPassword, m_UserPassword)
        && (m_Version < cCurrentVersion || WriteStrParam(kKeyExeFileName, m_ExeFileName));
}

bool CServerConfig::WriteHeader(const std::string& header)
{
    return WriteLine("<" + header + ">\n");
}

bool CServerConfig::WriteIntParam(const std::string& key, std::int32_t value)
{
    // Puts one blank on each side of "=", the layout ReadIntParam requires: Service 0 gives
    // "Service = 0;".
    return WriteLine(key + " = " + std::to_string(value) + ";\n");
}

bool CServerConfig::WriteStrParam(const std::string& key, const wxString& value)
{
    return WriteLine(key + " = \"" + FileBytesFromText(value) + "\";\n");
}

bool CServerConfig::WriteLine(const std::string& text)
{
    return m_File.Write(text);
}

const wxString& CServerConfig::GetUserPassword()
{
    // Decrypts a copy, so m_UserPassword keeps its stored form; the result is ignored because a
    // failure already leaves m_PasswordText empty.
    m_PasswordText = m_UserPassword;
    DecryptPassword(m_PasswordText);
    return m_PasswordText;
}

void CServerConfig::SetUserPassword(const wxString& plain)
{
    m_PasswordText = plain;
    // m_PasswordText ends up holding the stored form, not the plain text.
    m_UserPassword = EncryptPassword(m_PasswordText) ? m_PasswordText : wxString();
}
