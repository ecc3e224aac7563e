/*
 * Tests the configuration reader: how it splits a file into lines, how delimiters cut the front of
 * the line buffer, how it recognises the header, and how it parses quoted string and integer
 * parameters. Each case writes its bytes to a temporary file and reopens the fixture's reader on
 * it. SCOPED_TRACE names the failing row. The last test installs a CCapturedLog to check the
 * reader's debug traces.
 */
#include "CapturedLog.h"
#include "ConfigFileReader.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// A reader opened on a file holding the given bytes.
class ConfigFileReaderTest : public testing::Test
{
protected:
    // The same file is rewritten and the same reader reopened, so each call starts reading from
    // the new file's first byte; EXPECT rather than ASSERT still returns the reader if Open fails.
    CConfigFileReader& ReaderOn(const std::string& bytes)
    {
        m_Folder.WriteBytes("lines", bytes);
        EXPECT_TRUE(m_Reader.Open(wxString(m_Folder.PathOf("lines"))));
        return m_Reader;
    }

    // Lines are collected until the reader reports none left, so an unterminated last line never
    // appears in the result.
    std::vector<std::string> AllLines(const std::string& bytes)
    {
        CConfigFileReader& reader = ReaderOn(bytes);
        std::vector<std::string> lines;
        while (reader.ReadLineInLocBuffer())
            lines.push_back(reader.CurrentLine());
        return lines;
    }

    CTestFolder m_Folder;
    CConfigFileReader m_Reader;
};

using Lines = std::vector<std::string>;

struct LineCase
{
    const char* pszName;
    std::string bytes;
    Lines lines;
};

} // namespace

TEST_F(ConfigFileReaderTest, SplitsLinesAtEachTerminator)
{
    // In the cases built on this prefix, a terminator's first byte ends one read and its partner
    // opens the next, so these cases test pairs that straddle a read.
    const std::string first19 = "0123456789ABCDEFGHI"; // the terminator is byte 20 of the first read
    // Longer than two reads, so one line must be assembled from several.
    const std::string long45 = "0123456789012345678901234567890123456789abcde";
    // Read from these rows: LF, CR, CR LF and LF CR each end one line, and a mixed pair counts
    // once. LF CR LF is a pair followed by a single. A zero byte ends the usable text of its read,
    // while later reads still add to the same line.
    const LineCase cases[] = {
        {"LF", "a\nbc\n", {"a", "bc"}},
        {"CR LF", "a\r\nbc\r\n", {"a", "bc"}},
        {"LF CR", "a\n\rbc\n\r", {"a", "bc"}},
        {"lone CR", "a\rbc\r", {"a", "bc"}},
        {"two LFs enclose an empty line", "a\n\nb\n", {"a", "", "b"}},
        {"two CRs enclose an empty line", "a\r\rb\n", {"a", "", "b"}},
        {"LF CR LF is a pair and a single", "a\n\r\nb\n", {"a", "", "b"}},
        {"CR LF split across reads", first19 + "\r\nnext\n", {first19, "next"}},
        {"LF CR split across reads", first19 + "\n\rnext\n", {first19, "next"}},
        {"CR ends a read, no partner", first19 + "\rnext\n", {first19, "next"}},
        {"CR CR split across reads", first19 + "\r\rnext\n", {first19, "", "next"}},
        {"line over several reads", long45 + "\n" + long45 + "\r\n", {long45, long45}},
        {"CR as the last byte of the file", "a\r", {"a"}},
        {"last line without terminator", "a\nlast", {"a"}},
        {"only an unterminated line", "lonely", {}},
        {"empty file", "", {}},
        {"zero byte ends the text of its read", "ab\0cd\nnext\n"s, {"ab", "next"}},
        {"zero byte drops only the rest of its read", "0123\0"s + "xxxxxxxxxxxxxxx" + "tail\n", {"0123tail"}},
        {"zero byte after the terminator is the next line's", "ab\n\0cd\n"s, {"ab", ""}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(AllLines(c.bytes), c.lines);
    }
}

// "key = a=b=c" becomes " a=b=c" after the first cut, then ReadToDeliminator stores " a" and
// leaves "b=c". A failed match returns false and changes neither the buffer nor out. A delimiter
// equal to the whole rest leaves the buffer empty.
TEST_F(ConfigFileReaderTest, DeliminatorsCutTheBufferFront)
{
    CConfigFileReader& reader = ReaderOn("key = a=b=c\n");
    ASSERT_TRUE(reader.ReadLineInLocBuffer());
    EXPECT_TRUE(reader.GetDeliminator("="));
    EXPECT_EQ(reader.CurrentLine(), " a=b=c");
    std::string out = "unchanged";
    EXPECT_TRUE(reader.ReadToDeliminator(out, "="));
    EXPECT_EQ(out, " a");
    EXPECT_EQ(reader.CurrentLine(), "b=c");

    EXPECT_FALSE(reader.GetDeliminator("B"));
    EXPECT_FALSE(reader.ReadToDeliminator(out, "x"));
    EXPECT_EQ(out, " a");
    EXPECT_EQ(reader.CurrentLine(), "b=c");
    EXPECT_TRUE(reader.GetDeliminator("b=c"));
    EXPECT_EQ(reader.CurrentLine(), "");
}

// The rows require the case-sensitive bracketed text on the first line, followed by a terminator.
// A leading byte-order mark and trailing text are accepted, but a preceding empty line fails.
TEST_F(ConfigFileReaderTest, HeaderNeedsTheBracketedTextAnywhereOnItsLine)
{
    struct Case
    {
        std::string bytes;
        bool bRead;
    };
    for (const Case& c : {Case{"<Kelvane configuration file>\n", true},
                          Case{"\xEF\xBB\xBF<Kelvane configuration file> and more\r\n", true},
                          Case{"Kelvane configuration file\n", false},
                          Case{"<kelvane configuration file>\n", false},
                          Case{"<Kelvane configuration file>", false},
                          Case{"\n<Kelvane configuration file>\n", false}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ReaderOn(c.bytes).ReadHeader("Kelvane configuration file"), c.bRead);
    }
}

// The name may sit inside a longer word and is matched case-sensitively. It is followed by '=',
// optional blanks and a quoted value that ends at its first closing quote. Any failure leaves out
// as it was.
TEST_F(ConfigFileReaderTest, StringLinesGiveTheTextBetweenTheQuotes)
{
    struct Case
    {
        const char* pszLine;
        bool bRead;
        const char* pszValue; // what out holds afterwards
    };
    const Case cases[] = {
        {"IsoImageName = \"/srv/images/disc.iso\";\n", true, "/srv/images/disc.iso"},
        {"IsoImageName=\"v\";\n", true, "v"},
        {"IsoImageName = \"\";\n", true, ""},
        {"IsoImageName = \"C:\\iso\\a b.iso\"\r\n", true, "C:\\iso\\a b.iso"},
        {"IsoImageName = \"cut\"here\";\n", true, "cut"},
        {"MyIsoImageNameToo = \"sub\";\n", true, "sub"},
        {"IsoImageName = v;\n", false, "before"},
        {"IsoImageName = \"unclosed;\n", false, "before"},
        {"IsoImageName \"v\";\n", false, "before"},
        {"isoimagename = \"v\";\n", false, "before"},
        {"Port = \"5901\";\n", false, "before"},
        {"\n", false, "before"},
        {"IsoImageName = \"no terminator\";", false, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLine);
        std::string out = "before";
        EXPECT_EQ(ReaderOn(c.pszLine).ReadStrParam("IsoImageName", out), c.bRead);
        EXPECT_EQ(out, c.pszValue);
    }
}

// A row passes only with a blank between '=' and the number, the ';' directly after the digits,
// decimal digits only, and a value within 32 bits; text after the ';' is ignored. Failures leave
// out at 99.
TEST_F(ConfigFileReaderTest, IntegerLinesFollowStrtolWithin32Bits)
{
    struct Case
    {
        const char* pszLine;
        bool bRead;
        std::int32_t value; // what out holds afterwards
    };
    const Case cases[] = {
        {"Version = 3;\n", true, 3},
        {"Version =   3;\n", true, 3},
        {"Version = +7;\n", true, 7},
        {"Version = -2147483648;\n", true, -2147483647 - 1},
        {"Version = 2147483647;\n", true, 2147483647},
        {"Version = 3;trailing\n", true, 3},
        {"OldVersion = 5;\n", true, 5},
        {"Version = 2147483648;\n", false, 99},
        {"Version = -2147483649;\n", false, 99},
        {"Version = 99999999999999999999;\n", false, 99},
        {"Version =3;\n", false, 99},
        {"Version = 3 ;\n", false, 99},
        {"Version = ;\n", false, 99},
        {"Version = 3\n", false, 99},
        {"Version = 0x10;\n", false, 99},
        {"Version = three;\n", false, 99},
        {"version = 3;\n", false, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLine);
        std::int32_t out = 99;
        EXPECT_EQ(ReaderOn(c.pszLine).ReadIntParam("Version", out), c.bRead);
        EXPECT_EQ(out, c.value);
    }
}

// Each parameter read consumes the next line, and the LF CR pair counts as one terminator, so
// Service is found on the third read and nothing is left after it.
TEST_F(ConfigFileReaderTest, EachReadStartsJustPastTheLastTerminator)
{
    CConfigFileReader& reader = ReaderOn("Version = 3;\r\nPort = \"5901\";\n\rService = 1;\n");
    std::int32_t version = 0;
    std::string port;
    std::int32_t service = 0;
    EXPECT_TRUE(reader.ReadIntParam("Version", version));
    EXPECT_TRUE(reader.ReadStrParam("Port", port));
    EXPECT_TRUE(reader.ReadIntParam("Service", service));
    EXPECT_EQ(version, 3);
    EXPECT_EQ(port, "5901");
    EXPECT_EQ(service, 1);
    EXPECT_FALSE(reader.ReadLineInLocBuffer());
}

TEST_F(ConfigFileReaderTest, TracesGoToTheDebugLog)
{
    CConfigFileReader& reader = ReaderOn("Port = \"5901\";\n");
    // Created after ReaderOn, so only the traces of ReadStrParam and the calls it makes are
    // captured, including the line buffer before and after the cut at 'Port'.
    CCapturedLog log;
    std::string port;
    ASSERT_TRUE(reader.ReadStrParam("Port", port));
    for (const char* pszTrace : {"ReadStrParam: 'Port'", "ReadLineInLocBuffer: <Port = \"5901\";>",
                                 "GetDeliminator: 'Port'", "CurrentLineBuffer: 'Port = \"5901\";'",
                                 "CurrentLineBuffer: ' = \"5901\";'"})
        EXPECT_TRUE(log.AnyContains(pszTrace)) << pszTrace;
}
