// CARV_Crypto: the cipher work of one password encryption or decryption.
//
// Init derives the RC2 key from a pass phrase exactly as the stored password
// form requires (MD5 of the phrase, first 5 digest bytes and 11 zero bytes,
// 40 effective key bits, zero IV, PKCS#5 padding). The object owns a library
// context of its own, so the process's default crypto setup never changes.
// Each operation makes its own object on the stack; no key outlives it.
// Not copyable. One thread at a time.
#pragma once

#include <openssl/types.h>

#include <string>
#include <vector>

class CARV_Crypto
{
public:
    CARV_Crypto() = default;
    virtual ~CARV_Crypto();
    CARV_Crypto(const CARV_Crypto&) = delete;
    CARV_Crypto& operator=(const CARV_Crypto&) = delete;

    // Nonzero when the key is ready. A pass phrase of 200 bytes or more fails.
    int Init(const std::string& passPhrase);

    // REQUIRES: Init succeeded. Padding is added by Encrypt and checked and
    // removed by Decrypt; false when the cipher refuses the data.
    bool Encrypt(const std::vector<unsigned char>& plain, std::vector<unsigned char>& cipher);
    bool Decrypt(const std::vector<unsigned char>& cipher, std::vector<unsigned char>& plain);

private:
    bool AcquireProvider();
    bool DeriveKey(const unsigned char* pDigest);
    bool Run(int encrypt, const std::vector<unsigned char>& in, std::vector<unsigned char>& out);
    int FailWithTrace();
    void Release();

    EVP_MD* m_hHash = nullptr;        // MD5 of the library context
    EVP_CIPHER_CTX* m_hKey = nullptr; // RC2-CBC context holding the derived key
    OSSL_LIB_CTX* m_hProv = nullptr;  // our own context with its two providers
    OSSL_PROVIDER* m_pDefaultProvider = nullptr;
    OSSL_PROVIDER* m_pLegacyProvider = nullptr;
};
