/*
 * Derives a cipher key from a pass phrase and enciphers or deciphers whole byte vectors inside a
 * library context the object creates and owns. Init builds the context with its two providers,
 * fetches MD5, hashes the phrase and passes the digest to DeriveKey, which leaves a keyed RC2-CBC
 * context in m_hKey. Encrypt and Decrypt both go through Run, which restarts that context. A setup
 * failure goes through FailWithTrace, which logs the library error and calls Release, so a failed
 * object holds nothing and Init can be tried again.
 */
#include "ARV_Crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <wx/log.h>

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t cbPassPhraseLimit = 200;
constexpr std::size_t cbKey = 16;
constexpr std::size_t cbKeyFromDigest = 5; // the rest of the key is zero salt
constexpr int cEffectiveKeyBits = 40;
constexpr std::array<unsigned char, 8> abZeroIv{};

} // namespace

CARV_Crypto::~CARV_Crypto()
{
    Release();
}

int CARV_Crypto::Init(const std::string& passPhrase)
{
    // A second Init on a ready object keeps the existing key and ignores the new phrase.
    if (m_hKey != nullptr && m_hProv != nullptr && m_hHash != nullptr)
        return 1;
    if (!AcquireProvider())
        return FailWithTrace();
    m_hHash = EVP_MD_fetch(m_hProv, "MD5", nullptr);
    if (m_hHash == nullptr)
        return FailWithTrace();
    // The limit is checked only after MD5 is fetched, so a rejected phrase tears down the context
    // just built; nothing is traced because the library reported no error.
    if (passPhrase.size() >= cbPassPhraseLimit) {
        Release();
        return 0;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> abDigest{};
    const bool bDerived =
        EVP_Digest(passPhrase.data(), passPhrase.size(), abDigest.data(), nullptr, m_hHash, nullptr) == 1
        && DeriveKey(abDigest.data());
    // The digest is wiped whether or not derivation succeeded.
    OPENSSL_cleanse(abDigest.data(), abDigest.size());
    return bDerived ? 1 : FailWithTrace();
}

bool CARV_Crypto::AcquireProvider()
{
    m_hProv = OSSL_LIB_CTX_new();
    if (m_hProv == nullptr)
        return false;
    m_pDefaultProvider = OSSL_PROVIDER_load(m_hProv, "default");
    m_pLegacyProvider = OSSL_PROVIDER_load(m_hProv, "legacy");
    return m_pDefaultProvider != nullptr && m_pLegacyProvider != nullptr;
}

// The key length and effective bits must be set before the key itself, because
// RC2 expands its key schedule as soon as the key is given.
bool CARV_Crypto::DeriveKey(const unsigned char* pDigest)
{
    EVP_CIPHER* pCipher = EVP_CIPHER_fetch(m_hProv, "RC2-CBC", nullptr);
    m_hKey = EVP_CIPHER_CTX_new();
    std::array<unsigned char, cbKey> abKey{};
    std::copy(pDigest, pDigest + cbKeyFromDigest, abKey.begin());
    const bool bKeyed = pCipher != nullptr && m_hKey != nullptr
        && EVP_CipherInit_ex2(m_hKey, pCipher, nullptr, nullptr, 1, nullptr) == 1
        && EVP_CIPHER_CTX_set_key_length(m_hKey, cbKey) == 1
        && EVP_CIPHER_CTX_ctrl(m_hKey, EVP_CTRL_SET_RC2_KEY_BITS, cEffectiveKeyBits, nullptr) == 1
        && EVP_CipherInit_ex2(m_hKey, nullptr, abKey.data(), abZeroIv.data(), 1, nullptr) == 1;
    OPENSSL_cleanse(abKey.data(), abKey.size());
    EVP_CIPHER_free(pCipher);
    return bKeyed;
}

bool CARV_Crypto::Encrypt(const std::vector<unsigned char>& plain, std::vector<unsigned char>& cipher)
{
    return Run(1, plain, cipher);
}

bool CARV_Crypto::Decrypt(const std::vector<unsigned char>& cipher, std::vector<unsigned char>& plain)
{
    return Run(0, cipher, plain);
}

// Restarts the keyed context in the wanted direction with a zero IV, so each
// message is enciphered on its own.
bool CARV_Crypto::Run(int encrypt, const std::vector<unsigned char>& in, std::vector<unsigned char>& out)
{
    // Padding can add up to one block, so the output has room for one extra block. With RC2's
    // 8-byte block, a 13-byte plaintext gives 8 bytes from the update and 8 from the final step;
    // deciphering those 16 bytes gives 8 plus 5.
    out.assign(in.size() + EVP_MAX_BLOCK_LENGTH, 0);
    int cbUpdate = 0;
    int cbFinal = 0;
    const bool bDone = m_hKey != nullptr
        && EVP_CipherInit_ex2(m_hKey, nullptr, nullptr, abZeroIv.data(), encrypt, nullptr) == 1
        && EVP_CipherUpdate(m_hKey, out.data(), &cbUpdate, in.data(), static_cast<int>(in.size())) == 1
        && EVP_CipherFinal_ex(m_hKey, out.data() + cbUpdate, &cbFinal) == 1;
    // Queued library errors are dropped on either outcome, so refused data leaves nothing behind
    // and is reported only by the false return.
    ERR_clear_error();
    if (!bDone) {
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return false;
    }
    out.resize(static_cast<std::size_t>(cbUpdate + cbFinal));
    return true;
}

int CARV_Crypto::FailWithTrace()
{
    std::array<char, 256> szError{};
    ERR_error_string_n(ERR_peek_last_error(), szError.data(), szError.size());
    ERR_clear_error();
    wxLogDebug(wxS("Cryptography API:\n%s"), szError.data());
    Release();
    return 0;
}

void CARV_Crypto::Release()
{
    EVP_CIPHER_CTX_free(m_hKey);
    m_hKey = nullptr;
    EVP_MD_free(m_hHash);
    m_hHash = nullptr;
    // The providers are unloaded before the context they were loaded into is freed, and every
    // pointer is reset so Release can run again from the destructor after a failed Init.
    for (OSSL_PROVIDER** ppProvider : {&m_pLegacyProvider, &m_pDefaultProvider}) {
        if (*ppProvider != nullptr)
            OSSL_PROVIDER_unload(*ppProvider);
        *ppProvider = nullptr;
    }
    OSSL_LIB_CTX_free(m_hProv);
    m_hProv = nullptr;
}
