/*
 * Tests the settings record's Load and Save against a file in a fresh per-test folder, comparing
 * what Save writes with expected text byte for byte. The fixture points the program folder at a
 * CTestFolder before any CServerConfig is built, so each record's default path lands in that
 * folder, and points it back at "./" afterwards. Load reads the lines in one fixed order, and the
 * tests check which fields it has already changed when it stops early. Save is checked for exact
 * bytes, for leaving the old file untouched when the write fails, and for file permissions.
 * Password tests go through SetUserPassword and GetUserPassword and check how long the stored text
 * is.
 */
#include "CapturedLog.h"
#include "CryptoPassPhrase.h"
#include "ProgramFolder.h"
#include "ServerConfig.h"
#include "TestFolder.h"
#include "WxStringPrinter.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

namespace {

// The name the record's default path ends in; every test reads and writes this name inside its own
// folder.
const std::string kFileName = "ZyraSrvConf.ini";

// A complete file as the tool writes it, with no value at its default.
const std::string kFullFile =
    "<Kelvane configuration file>\n"
    "Version = 3;\n"
    "IsoImageName = \"/srv/images/install disc.iso\";\n"
    "Port = \"6000\";\n"
    "IP Address = \"192.0.2.7\";\n"
    "Service = 1;\n"
    "LogOnType = 1;\n"
    "UserAccount = \"operator\";\n"
    "UserPassword = \"115E7BABBA154BFB\";\n"
    "ExeFileName = \"ZyraSrvTest\";\n";

// Each test works in a program folder of its own.
class ServerConfigTest : public testing::Test
{
protected:
    // m_Folder is built before this body runs, so Folder() is valid here, and every CServerConfig
    // made in the test body takes its path from it.
    ServerConfigTest() { SetProgramFolder(wxString(m_Folder.Folder())); }
    // Runs before m_Folder's destructor removes the folder, so the program folder never names a
    // folder that is gone.
    ~ServerConfigTest() override { SetProgramFolder(wxS("./")); }

    // The values a freshly built record holds. m_UserPassword is not checked here; the tests that
    // care about it check it themselves.
    static void ExpectDefaults(const CServerConfig& config)
    {
        EXPECT_EQ(config.m_Version, 3);
        EXPECT_EQ(config.m_IsoImageName, "");
        EXPECT_EQ(config.m_Port, "5901");
        EXPECT_EQ(config.m_IpAddress, "");
        EXPECT_EQ(config.m_Service, 0);
        EXPECT_EQ(config.m_LogOnType, 0);
        EXPECT_EQ(config.m_UserAccount, "LocalSystem");
        EXPECT_EQ(config.m_ExeFileName, "ZyraSrv");
    }

    // Sets every field to the value kFullFile holds except m_Version, which keeps whatever the
    // record already has.
    static void FillFromFullFile(CServerConfig& config)
    {
        config.m_IsoImageName = "/srv/images/install disc.iso";
        config.m_Port = "6000";
        config.m_IpAddress = "192.0.2.7";
        config.m_Service = 1;
        config.m_LogOnType = 1;
        config.m_UserAccount = "operator";
        config.m_UserPassword = "115E7BABBA154BFB";
        config.m_ExeFileName = "ZyraSrvTest";
    }

    // The fixture's only member, so it exists for the whole of the constructor body and the
    // destructor body.
    CTestFolder m_Folder;
};

// Keeps every file write of this process below a size limit while it lives, so
// a save runs out of room the way it would on a full disk.
class CFileSizeLimit
{
public:
    // Saves the old limit and SIGXFSZ handler first so the destructor can put both back. A write
    // past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; with the signal
    // ignored, the write fails instead and Save sees the failure.
    explicit CFileSizeLimit(rlim_t cbLimit)
    {
        getrlimit(RLIMIT_FSIZE, &m_Previous);
        m_pPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit drops; the hard limit stays as it was, so the destructor is able to
        // raise the soft limit back.
        const rlimit limit{cbLimit, m_Previous.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first, so once the old handler is restored no write can still run into
    // the lowered limit.
    ~CFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_Previous);
        std::signal(SIGXFSZ, m_pPreviousHandler);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    rlimit m_Previous{};
    // Whatever std::signal returned, put back unchanged by the destructor.
    void (*m_pPreviousHandler)(int);
};

} // namespace

// The path check shows that the record takes its path from the program folder the fixture set.
// With no file present, Load returns false and every field keeps its constructed value.
TEST_F(ServerConfigTest, MissingFileLeavesTheDefaults)
{
    CServerConfig config;
    EXPECT_EQ(config.m_ConfigFilePath, m_Folder.PathOf(kFileName));
    EXPECT_FALSE(config.Load());
    ExpectDefaults(config);
    EXPECT_EQ(config.m_UserPassword, "");
    EXPECT_EQ(config.GetUserPassword(), "");
}

// Save must produce exactly kFullFile and leave only that one file in the folder. A second, fresh
// record must then load every field back.
TEST_F(ServerConfigTest, SaveWritesTheLinesByteForByteAndLoadReadsThemBack)
{
    CServerConfig config;
    FillFromFullFile(config);
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(m_Folder.ReadBytes(kFileName), kFullFile);
    EXPECT_EQ(m_Folder.Entries(), std::vector<std::string>{kFileName});

    CServerConfig loaded;
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.m_Version, 3);
    EXPECT_EQ(loaded.m_IsoImageName, config.m_IsoImageName);
    EXPECT_EQ(loaded.m_Port, config.m_Port);
    EXPECT_EQ(loaded.m_IpAddress, config.m_IpAddress);
    EXPECT_EQ(loaded.m_Service, config.m_Service);
    EXPECT_EQ(loaded.m_LogOnType, config.m_LogOnType);
    EXPECT_EQ(loaded.m_UserAccount, config.m_UserAccount);
    EXPECT_EQ(loaded.m_UserPassword, config.m_UserPassword);
    EXPECT_EQ(loaded.m_ExeFileName, config.m_ExeFileName);
}

// Default values still get their own lines. A negative Service is written as given, for example
// "Service = -5;".
TEST_F(ServerConfigTest, DefaultsSaveAsTheirOwnLines)
{
    CServerConfig config;
    config.m_Service = -5;
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(m_Folder.ReadBytes(kFileName),
              "<Kelvane configuration file>\n"
              "Version = 3;\n"
              "IsoImageName = \"\";\n"
              "Port = \"5901\";\n"
              "IP Address = \"\";\n"
              "Service = -5;\n"
              "LogOnType = 0;\n"
              "UserAccount = \"LocalSystem\";\n"
              "UserPassword = \"\";\n"
              "ExeFileName = \"ZyraSrv\";\n");
}

// This file has CRLF line ends, no spaces around "=" on the Port line, two blanks after "=" on the
// Service line, and ISO bytes that are not all valid UTF-8. Load still accepts every line, and the
// save writes the ISO bytes back unchanged, now ending in LF.
TEST_F(ServerConfigTest, ValueBytesSurviveARoundTrip)
{
    const std::string isoBytes = "/srv/\xE9t\xC3\xA9 \xFF.iso"; // not all of it valid UTF-8
    const std::string file = "<Kelvane configuration file>\r\n"
                             "Version = 3;\r\n"
                             "IsoImageName = \"" + isoBytes + "\";\r\n"
                             "Port=\"5901\";\r\n"
                             "IP Address = \"\";\r\n"
                             "Service =  0;\r\n"
                             "LogOnType = 0;\r\n"
                             "UserAccount = \"LocalSystem\";\r\n"
                             "UserPassword = \"\";\r\n"
                             "ExeFileName = \"ZyraSrv\";\r\n";
    m_Folder.WriteBytes(kFileName, file);
    CServerConfig config;
    ASSERT_TRUE(config.Load());
    ASSERT_TRUE(config.Save());
    const std::string saved = m_Folder.ReadBytes(kFileName);
    EXPECT_NE(saved.find("IsoImageName = \"" + isoBytes + "\";\n"), std::string::npos) << saved;
}

// Save writes a quote inside a value as is. Load ends the value at the next quote after the
// opening one, so "a\"b.iso" reads back as "a".
TEST_F(ServerConfigTest, ValueWithAQuoteIsWrittenAsIsAndReadBackCut)
{
    CServerConfig config;
    config.m_IsoImageName = "a\"b.iso";
    ASSERT_TRUE(config.Save());
    EXPECT_NE(m_Folder.ReadBytes(kFileName).find("IsoImageName = \"a\"b.iso\";\n"), std::string::npos);
    CServerConfig loaded;
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.m_IsoImageName, "a");
}

// For versions 2, 4 and 0, Load returns false and keeps the version it read in m_Version. Every
// later field is left at its default.
TEST_F(ServerConfigTest, OtherVersionsStopTheLoadAfterTheVersionLine)
{
    for (int version : {2, 4, 0}) {
        SCOPED_TRACE(version);
        std::string file = kFullFile;
        // 12 is the length of "Version = 3;", so only that text is replaced, for example by
        // "Version = 4;".
        file.replace(file.find("Version = 3;"), 12, "Version = " + std::to_string(version) + ";");
        m_Folder.WriteBytes(kFileName, file);
        CServerConfig config;
        EXPECT_FALSE(config.Load());
        EXPECT_EQ(config.m_Version, version);
        EXPECT_EQ(config.m_IsoImageName, "");
        EXPECT_EQ(config.m_Port, "5901");
        EXPECT_EQ(config.m_ExeFileName, "ZyraSrv");
    }
}

// A record loaded from an older file saves without the line older files lack,
// so the next load stops there with the program name at its default.
TEST_F(ServerConfigTest, VersionTwoSavesWithoutExeFileName)
{
    std::string file = kFullFile;
    file.replace(file.find("Version = 3;"), 12, "Version = 2;");
    m_Folder.WriteBytes(kFileName, file);
    CServerConfig config;
    // The load fails, yet m_Version keeps the 2 it read. That is what makes the Save below leave
    // off the ExeFileName line.
    ASSERT_FALSE(config.Load());
    FillFromFullFile(config);
    ASSERT_TRUE(config.Save());
    // The Version line of this expected text still reads 3, because withoutExe is cut from
    // kFullFile.
    const std::string withoutExe = kFullFile.substr(0, kFullFile.find("ExeFileName"));
    EXPECT_EQ(m_Folder.ReadBytes(kFileName), withoutExe);

    CServerConfig reloaded;
    // The saved file lacks its last line, so the reload stops there and returns false. Version 3
    // and every earlier field still came through.
    EXPECT_FALSE(reloaded.Load());
    EXPECT_EQ(reloaded.m_Version, 3);
    EXPECT_EQ(reloaded.m_UserAccount, "operator");
    EXPECT_EQ(reloaded.m_UserPassword, "115E7BABBA154BFB");
    EXPECT_EQ(reloaded.m_ExeFileName, "ZyraSrv");
}

// A load cut after line k keeps the file's values of lines 2..k, the defaults
// after them, and the password held before the load until its line is read.
TEST_F(ServerConfigTest, CutFileKeepsWhatWasReadBeforeTheCut)
{
    // Offsets just past each "\n" in kFullFile; its ten lines give ten entries.
    std::vector<std::size_t> lineEnds;
    for (std::size_t at = kFullFile.find('\n'); at != std::string::npos; at = kFullFile.find('\n', at + 1))
        lineEnds.push_back(at + 1);
    ASSERT_EQ(lineEnds.size(), 10u);

    for (std::size_t cLines = 0; cLines < 10; ++cLines) {
        for (const bool bPartialLine : {false, true}) {
            SCOPED_TRACE(testing::Message() << cLines << " lines, partial next line: " << bPartialLine);
            const std::size_t cbKept = (cLines == 0 ? 0 : lineEnds[cLines - 1]) + (bPartialLine ? 5 : 0);
            m_Folder.WriteBytes(kFileName, kFullFile.substr(0, cbKept));
            CServerConfig config;
            config.m_UserPassword = "PREVIOUS";
            EXPECT_FALSE(config.Load());
            CServerConfig expected;
            expected.m_UserPassword = "PREVIOUS";
            FillFromFullFile(expected);
            CServerConfig defaults;
            defaults.m_UserPassword = "PREVIOUS";
            auto pick = [&](std::size_t line) -> const CServerConfig& { return cLines >= line ? expected : defaults; };
            // Version is 3 even when cLines is 0 or 1, because the default version is also 3.
            EXPECT_EQ(config.m_Version, 3);
            EXPECT_EQ(config.m_IsoImageName, pick(3).m_IsoImageName);
            EXPECT_EQ(config.m_Port, pick(4).m_Port);
            EXPECT_EQ(config.m_IpAddress, pick(5).m_IpAddress);
            EXPECT_EQ(config.m_Service, pick(6).m_Service);
            EXPECT_EQ(config.m_LogOnType, pick(7).m_LogOnType);
            EXPECT_EQ(config.m_UserAccount, pick(8).m_UserAccount);
            EXPECT_EQ(config.m_UserPassword, pick(9).m_UserPassword);
            EXPECT_EQ(config.m_ExeFileName, defaults.m_ExeFileName);
        }
    }
}

// Each line must sit in its set place. Swapping Port and IP Address, or putting a blank line or a
// comment line before Port, stops the load there: IsoImageName has been read, while Port and IP
// Address are still defaults.
TEST_F(ServerConfigTest, LinesOutOfOrderOrBlankStopTheLoad)
{
    const std::string portLine = "Port = \"6000\";\n";
    const std::string ipLine = "IP Address = \"192.0.2.7\";\n";
    std::string swapped = kFullFile;
    swapped.replace(swapped.find(portLine), portLine.size() + ipLine.size(), ipLine + portLine);
    std::string blank = kFullFile;
    blank.insert(blank.find(portLine), "\n");
    std::string comment = kFullFile;
    comment.insert(comment.find(portLine), "; comment\n");
    for (const std::string& file : {swapped, blank, comment}) {
        m_Folder.WriteBytes(kFileName, file);
        CServerConfig config;
        EXPECT_FALSE(config.Load());
        EXPECT_EQ(config.m_IsoImageName, "/srv/images/install disc.iso");
        EXPECT_EQ(config.m_Port, "5901");
        EXPECT_EQ(config.m_IpAddress, "");
    }
}

// An empty password and six characters both store 16 hex digits, seven characters store 32, and
// fifteen store 48, so the stored length grows in steps of 16. The stored text appears in the file
// as is and loads back to the plain text.
TEST_F(ServerConfigTest, StoredPasswordLengthFollowsThePasswordLength)
{
    struct Case
    {
        const char* pszPlain;
        std::size_t cDigits;
    };
    for (const Case& c : {Case{"", 16}, Case{"123456", 16}, Case{"1234567", 32}, Case{"123456789012345", 48}}) {
        SCOPED_TRACE(c.pszPlain);
        CServerConfig config;
        config.SetUserPassword(c.pszPlain);
        EXPECT_EQ(config.m_UserPassword.length(), c.cDigits);
        ASSERT_TRUE(config.Save());
        const std::string saved = m_Folder.ReadBytes(kFileName);
        const std::string stored = config.m_UserPassword.utf8_string();
        EXPECT_NE(saved.find("UserPassword = \"" + stored + "\";\n"), std::string::npos);

        CServerConfig loaded;
        ASSERT_TRUE(loaded.Load());
        EXPECT_EQ(loaded.GetUserPassword(), c.pszPlain);
    }
}

// Fourteen digits is not one of the lengths SetUserPassword produces. GetUserPassword returns ""
// for it and leaves m_PasswordText empty as well.
TEST_F(ServerConfigTest, UndecryptablePasswordReadsAsEmpty)
{
    CServerConfig config;
    config.m_UserPassword = "110998F956387D";
    EXPECT_EQ(config.GetUserPassword(), "");
    EXPECT_EQ(config.m_PasswordText, "");
}

// Save and Load do log messages, as the non-empty check shows, yet no message contains the text
// CryptoPassPhrase returns.
TEST_F(ServerConfigTest, PassPhraseNeverReachesTheLog)
{
    const std::optional<std::string> passPhrase = CryptoPassPhrase();
    ASSERT_TRUE(passPhrase.has_value());
    CCapturedLog log;
    CServerConfig config;
    config.SetUserPassword("hunter22");
    ASSERT_TRUE(config.Save());
    CServerConfig loaded;
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.GetUserPassword(), "hunter22");
    EXPECT_FALSE(log.Messages().empty());
    EXPECT_FALSE(log.AnyContains(*passPhrase));
}

// The new file is longer than kFullFile, so a limit of half kFullFile's size makes the save fail
// part way through. Afterwards the old file must be intact, with no other entry beside it.
TEST_F(ServerConfigTest, FailedSaveLeavesThePreviousFileByteForByte)
{
    m_Folder.WriteBytes(kFileName, kFullFile);
    CServerConfig config;
    config.m_IsoImageName = "/a/path/long/enough/that/the/file/grows/past/the/limit.iso";
    {
        // Keeps the errors the failed save logs out of the test output.
        wxLogNull quiet;
        CFileSizeLimit limit(kFullFile.size() / 2);
        EXPECT_FALSE(config.Save());
    }
    EXPECT_EQ(m_Folder.ReadBytes(kFileName), kFullFile);
    EXPECT_EQ(m_Folder.Entries(), std::vector<std::string>{kFileName});
}

// Save must fail here without creating the missing "absent" folder or anything else.
TEST_F(ServerConfigTest, SaveIntoAMissingFolderFailsAndCreatesNothing)
{
    CServerConfig config;
    config.m_ConfigFilePath = wxString(m_Folder.PathOf("absent/" + kFileName));
    wxLogNull quiet;
    EXPECT_FALSE(config.Save());
    EXPECT_TRUE(m_Folder.Entries().empty());
}

TEST_F(ServerConfigTest, NewFileGetsTheUsualPermissionBits)
{
    // umask can only be read by setting it, so the value is set and put straight back.
    const mode_t umaskInForce = umask(022);
    umask(umaskInForce);
    CServerConfig config;
    ASSERT_TRUE(config.Save());
    const auto bits = std::filesystem::status(m_Folder.PathOf(kFileName)).permissions();
    // A new file has mode 0666 masked by the umask; under a umask of 022 that gives 0644.
    EXPECT_EQ(static_cast<mode_t>(bits), 0666 & ~umaskInForce);
}

// Save cuts the old file to what it writes: a file 301 bytes longer than kFullFile ends up exactly
// kFullFile.
TEST_F(ServerConfigTest, SaveReplacesALongerFileWhole)
{
    m_Folder.WriteBytes(kFileName, kFullFile + std::string(300, 'x') + "\n");
    CServerConfig config;
    FillFromFullFile(config);
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(m_Folder.ReadBytes(kFileName), kFullFile);
}
