/*
 * Tests where the encryption pass phrase comes from: the first line of an override file when one
 * exists, otherwise the phrase built into the program, which is checked by encrypting a known
 * password.
 */
#include "CryptoPassPhrase.h"
#include "PasswordCrypt.h"
#include "WxStringPrinter.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

TEST(CryptoPassPhrase, OverrideFileGivesItsFirstLine)
{
    struct Case
    {
        const char* pszContent;
        const char* pszPhrase;
    };
    CTestFolder folder;
    // The phrase ends at the first CR or LF. A file without a terminator gives its whole text, and
    // an empty file gives an empty phrase, yet still a value.
    for (const Case& c : {Case{"site phrase\n", "site phrase"}, Case{"site phrase\r\nsecond", "site phrase"},
                          Case{"no terminator", "no terminator"}, Case{"", ""}}) {
        SCOPED_TRACE(c.pszContent);
        folder.WriteBytes("passphrase", c.pszContent);
        const std::optional<std::string> passPhrase = CryptoPassPhraseFrom(wxString(folder.PathOf("passphrase")));
        ASSERT_TRUE(passPhrase.has_value());
        EXPECT_EQ(*passPhrase, c.pszPhrase);
    }
}

// Without the override file the build's pass phrase applies; with the default
// build it is the one under which earlier installations wrote their files.
TEST(CryptoPassPhrase, WithoutOverrideFileTheBuildDefaultApplies)
{
#ifndef KLV_DEFAULT_PASSPHRASE_IN_FORCE
    GTEST_SKIP() << "built with a pass phrase of its own";
#endif
    CTestFolder folder;
    const std::optional<std::string> passPhrase = CryptoPassPhraseFrom(wxString(folder.PathOf("absent")));
    ASSERT_TRUE(passPhrase.has_value());
    wxString text = "secret";
    ASSERT_TRUE(EncryptPassword(text, *passPhrase));
    // The same stored form PasswordCryptTest expects for "secret" under its reference phrase.
    EXPECT_EQ(text, "110998F956387D17");
}
