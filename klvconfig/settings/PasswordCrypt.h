// The stored form of the service password and the conversions to and from it.
//
// The stored form is the password's bytes and one zero byte, encrypted by
// CARV_Crypto, written as upper-case hexadecimal. The one-argument forms use
// the CryptoPassPhrase setting; the others take the pass phrase to use.
// No function here shows or logs anything. GUI thread only.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>

// Replaces the plain text by its stored form; on failure text becomes empty
// and the result is false.
bool EncryptPassword(wxString& text);
bool EncryptPassword(wxString& text, const std::string& passPhrase);

// Replaces the stored form by the plain text (up to its first zero byte); on
// failure (wrong length or pass phrase, bad padding) text becomes empty and the
// result is false. An odd last digit is ignored; lower case reads as upper.
bool DecryptPassword(wxString& text);
bool DecryptPassword(wxString& text, const std::string& passPhrase);

// out = two upper-case hexadecimal digits per byte, without separators.
bool BinToHex(wxString& out, const unsigned char* pBytes, std::size_t cBytes);
