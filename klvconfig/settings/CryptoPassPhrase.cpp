/*
 * Picks the pass phrase in force: the build's default when no file exists at the given path,
 * otherwise that file's first line, read whole into memory. Any open, size or read failure gives
 * no value at all.
 */
#include "CryptoPassPhrase.h"

#include <wx/file.h>

namespace {

// The first line of the file without its terminator, or nothing on a read error.
std::optional<std::string> ReadFirstLine(const wxString& path)
{
    wxFile file;
    if (!file.Open(path, wxFile::read))
        return std::nullopt;
    const wxFileOffset cbFile = file.Length();
    if (cbFile == wxInvalidOffset)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(cbFile), '\0');
    if (file.Read(text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return std::nullopt;
    // With no CR or LF in the file, the whole file is the line.
    return text.substr(0, text.find_first_of("\r\n"));
}

} // namespace

std::optional<std::string> CryptoPassPhraseFrom(const wxString& overrideFile)
{
    if (!wxFile::Exists(overrideFile))
        return std::string(KLV_CRYPTO_PASSPHRASE);
    return ReadFirstLine(overrideFile);
}

std::optional<std::string> CryptoPassPhrase()
{
    return CryptoPassPhraseFrom(wxS(KLV_CRYPTO_PASSPHRASE_FILE));
}
