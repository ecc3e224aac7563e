/*
 * Tests password encryption into upper-case hex text and decryption back. The reference vectors
 * must keep decrypting, stored length grows in whole blocks, and odd or damaged stored forms fail.
 * A wrong or overlong pass phrase must never give the password back. The one-argument forms must
 * use the pass phrase in force without logging it. Every failing call leaves its text empty.
 */
#include "CapturedLog.h"
#include "CryptoPassPhrase.h"
#include "PasswordCrypt.h"
#include "WxStringPrinter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// The pass phrase under which the reference vectors' stored forms were produced.
const std::string kReferencePhrase = "Qm4!vRt8@Lpz&Wn2^Ye6~Bc3=Xs9u";

// True for an empty text as well, since all_of holds on no characters.
bool IsUpperHex(const wxString& text)
{
    const std::string bytes = text.utf8_string();
    return std::all_of(bytes.begin(), bytes.end(),
                       [](unsigned char ch) { return std::isdigit(ch) || (ch >= 'A' && ch <= 'F'); });
}

struct ReferenceVector
{
    const char* pszPlain;
    const char* pszStored;
};

} // namespace

// Stored forms written by earlier installations must keep reading back.
TEST(PasswordCrypt, ReferenceVectorsEncryptAndDecrypt)
{
    for (const ReferenceVector& vector : {ReferenceVector{"secret", "115E7BABBA154BFB"},
                                          ReferenceVector{"", "9AAF4A2111874E9F"}}) {
        SCOPED_TRACE(vector.pszPlain);
        wxString text = wxString::FromUTF8(vector.pszPlain);
        ASSERT_TRUE(EncryptPassword(text, kReferencePhrase));
        EXPECT_EQ(text, vector.pszStored);
        ASSERT_TRUE(DecryptPassword(text, kReferencePhrase));
        EXPECT_EQ(text, wxString::FromUTF8(vector.pszPlain));
    }
}

// From the rows: 16 hex digits per 8-byte block, 6 bytes at most in one block, 7 to 14 in two and
// 15 in three.
TEST(PasswordCrypt, RoundTripsWithStoredLengthPerBlock)
{
    struct Case
    {
        std::size_t cbPlain;
        std::size_t cDigits;
    };
    for (const Case& c : {Case{0, 16}, Case{6, 16}, Case{7, 32}, Case{14, 32}, Case{15, 48}}) {
        SCOPED_TRACE(c.cbPlain);
        const wxString plain(std::string("pa$s w0rd!xyz.-").substr(0, c.cbPlain));
        wxString text = plain;
        ASSERT_TRUE(EncryptPassword(text, kReferencePhrase));
        EXPECT_EQ(text.length(), c.cDigits);
        EXPECT_TRUE(IsUpperHex(text)) << text;
        ASSERT_TRUE(DecryptPassword(text, kReferencePhrase));
        EXPECT_EQ(text, plain);
    }
}

TEST(PasswordCrypt, NonAsciiPasswordKeepsItsBytes)
{
    const wxString plain = wxString::FromUTF8("p\xC3\xA4ss\xE2\x82\xAC");
    wxString text = plain;
    ASSERT_TRUE(EncryptPassword(text, kReferencePhrase));
    EXPECT_EQ(text.length(), 32u); // 9 bytes of UTF-8 and the zero byte
    ASSERT_TRUE(DecryptPassword(text, kReferencePhrase));
    EXPECT_EQ(text, plain);
}

// Hex digits are accepted in either case, and a single digit left over after the last pair is
// dropped before decrypting.
TEST(PasswordCrypt, DecryptAcceptsLowerCaseAndIgnoresAnUnpairedLastDigit)
{
    for (const char* pszStored : {"110998f956387d17", "115E7BABBA154BFBA", "110998f956387D171"}) {
        SCOPED_TRACE(pszStored);
        wxString text = pszStored;
        ASSERT_TRUE(DecryptPassword(text, kReferencePhrase));
        EXPECT_EQ(text, "secret");
    }
}

// Each of these stored forms fails to decrypt, including an empty one, lengths short of or past a
// whole block, and a non-hex digit. Failure clears the text.
TEST(PasswordCrypt, UndecryptableStoredFormsReadAsEmpty)
{
    for (const char* pszStored : {"", "110998F956387D", "115E7BABBA154BFB11", "ZZ0998F956387D17",
                                  "115E7BABBA154BFB115E7BABBA154BFB"}) {
        SCOPED_TRACE(pszStored);
        wxString text = pszStored;
        EXPECT_FALSE(DecryptPassword(text, kReferencePhrase));
        EXPECT_TRUE(text.empty()) << text;
    }
}

// Decryption under another phrase may report success or failure, but it never yields the original
// password; on failure the text is empty.
TEST(PasswordCrypt, WrongPassPhraseNeverGivesThePasswordBack)
{
    for (const char* pszPhrase : {"", "Qm4!vRt8@Lpz&Wn2^Ye6~Bc3=Xs9U", "another phrase"}) {
        SCOPED_TRACE(pszPhrase);
        wxString text = "115E7BABBA154BFB";
        const bool bDecrypted = DecryptPassword(text, pszPhrase);
        EXPECT_NE(text, "secret");
        if (!bDecrypted) {
            EXPECT_TRUE(text.empty());
        }
    }
}

// 199 bytes is the longest phrase that works. From 200 bytes on, both directions fail and clear
// the text.
TEST(PasswordCrypt, PassPhraseOf200BytesOrMoreFails)
{
    const std::string longest(199, 'k');
    wxString text = "secret";
    ASSERT_TRUE(EncryptPassword(text, longest));
    ASSERT_TRUE(DecryptPassword(text, longest));
    EXPECT_EQ(text, "secret");

    for (std::size_t cb : {200u, 201u, 500u}) {
        SCOPED_TRACE(cb);
        const std::string tooLong(cb, 'k');
        text = "secret";
        EXPECT_FALSE(EncryptPassword(text, tooLong));
        EXPECT_TRUE(text.empty());
        text = "115E7BABBA154BFB";
        EXPECT_FALSE(DecryptPassword(text, tooLong));
        EXPECT_TRUE(text.empty());
    }
}

// The one-argument forms must encrypt exactly as the explicit CryptoPassPhrase() phrase does, and
// no log message may contain that phrase.
TEST(PasswordCrypt, SettingFormsUseThePassPhraseInForce)
{
    const std::optional<std::string> passPhrase = CryptoPassPhrase();
    ASSERT_TRUE(passPhrase.has_value());
    CCapturedLog log;
    wxString viaSetting = "operator pw";
    wxString viaPhrase = "operator pw";
    ASSERT_TRUE(EncryptPassword(viaSetting));
    ASSERT_TRUE(EncryptPassword(viaPhrase, *passPhrase));
    EXPECT_EQ(viaSetting, viaPhrase);
    ASSERT_TRUE(DecryptPassword(viaSetting));
    EXPECT_EQ(viaSetting, "operator pw");
    EXPECT_FALSE(log.AnyContains(*passPhrase));
}

// The previous content of out is replaced, and zero bytes give an empty string with true.
TEST(PasswordCrypt, BinToHexWritesTwoUpperCaseDigitsPerByte)
{
    const unsigned char abBytes[] = {0x00, 0x0A, 0xFF, 0x7F, 0xC3};
    wxString out = "previous";
    EXPECT_TRUE(BinToHex(out, abBytes, sizeof abBytes));
    EXPECT_EQ(out, "000AFF7FC3");
    EXPECT_TRUE(BinToHex(out, abBytes, 0));
    EXPECT_EQ(out, "");
}
