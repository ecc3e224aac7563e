/*
 * Converts the password between plain text and its hexadecimal stored form. Encryption appends a
 * zero byte to the text's file bytes, encrypts with CARV_Crypto and hex-encodes the result;
 * decryption reverses these steps and cuts at the first zero. The one-argument forms fetch the
 * pass phrase through WithCryptoPassPhrase first.
 */
#include "PasswordCrypt.h"

#include "ARV_Crypto.h"
#include "CryptoPassPhrase.h"
#include "FileText.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

std::vector<unsigned char> BytesWithZero(const wxString& text)
{
    const std::string bytes = FileBytesFromText(text);
    std::vector<unsigned char> abPlain(bytes.begin(), bytes.end());
    abPlain.push_back(0);
    return abPlain;
}

// Each pair is read like strtol reads base 16 and cut to 8 bits, so a pair
// that is not hexadecimal gives what it gave in files written before.
std::vector<unsigned char> BytesFromHex(const std::string& digits)
{
    // Half the digit count, rounded down: "ABCDE" gives two bytes, AB and CD, and the trailing E
    // is dropped.
    std::vector<unsigned char> abBytes(digits.size() / 2);
    for (std::size_t i = 0; i < abBytes.size(); ++i) {
        const char szPair[3] = {digits[2 * i], digits[2 * i + 1], '\0'};
        abBytes[i] = static_cast<unsigned char>(std::strtol(szPair, nullptr, 16));
    }
    return abBytes;
}

template <typename Convert>
bool WithCryptoPassPhrase(wxString& text, Convert convert)
{
    const std::optional<std::string> passPhrase = CryptoPassPhrase();
    // An unreadable override file gives no pass phrase; text is cleared so this failure looks like
    // any other.
    if (!passPhrase) {
        text.clear();
        return false;
    }
    return convert(text, *passPhrase);
}

} // namespace

bool EncryptPassword(wxString& text, const std::string& passPhrase)
{
    const std::vector<unsigned char> abPlain = BytesWithZero(text);
    // Cleared before the cipher runs, so every failure below leaves text empty.
    text.clear();
    CARV_Crypto crypto;
    std::vector<unsigned char> abCipher;
    if (!crypto.Init(passPhrase) || !crypto.Encrypt(abPlain, abCipher))
        return false;
    return BinToHex(text, abCipher.data(), abCipher.size());
}

bool DecryptPassword(wxString& text, const std::string& passPhrase)
{
    const std::vector<unsigned char> abCipher = BytesFromHex(FileBytesFromText(text));
    text.clear();
    CARV_Crypto crypto;
    std::vector<unsigned char> abPlain;
    if (!crypto.Init(passPhrase) || !crypto.Decrypt(abCipher, abPlain))
        return false;
    // The zero appended by BytesWithZero marks the end; with no zero the whole plain text is kept.
    const auto itZero = std::find(abPlain.begin(), abPlain.end(), 0);
    text = TextFromFileBytes(std::string(abPlain.begin(), itZero));
    return true;
}

bool EncryptPassword(wxString& text)
{
    return WithCryptoPassPhrase(text, [](wxString& t, const std::string& p) { return EncryptPassword(t, p); });
}

bool DecryptPassword(wxString& text)
{
    return WithCryptoPassPhrase(text, [](wxString& t, const std::string& p) { return DecryptPassword(t, p); });
}

bool BinToHex(wxString& out, const unsigned char* pBytes, std::size_t cBytes)
{
    static const char szDigits[] = "0123456789ABCDEF";
    out.clear();
    for (std::size_t i = 0; i < cBytes; ++i) {
        // High nibble first: byte 3Ch gives "3C".
        out += szDigits[pBytes[i] >> 4];
        out += szDigits[pBytes[i] & 0x0F];
    }
    return true;
}
