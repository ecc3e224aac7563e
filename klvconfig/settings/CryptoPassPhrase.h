// The CryptoPassPhrase setting: the pass phrase that keys the stored password.
//
// Its value is the build's default unless a file readable by root only (its
// place fixed at build time) holds another one on its first line. The value is
// a secret: callers hand it to the cipher and never show or log it.
// GUI thread only.
#pragma once

#include <wx/string.h>

#include <optional>
#include <string>

// The pass phrase in force; empty when the override file exists but cannot be
// read, since a silent fall-back would store passwords under the wrong key.
std::optional<std::string> CryptoPassPhrase();

// As CryptoPassPhrase, with the override file at overrideFile.
std::optional<std::string> CryptoPassPhraseFrom(const wxString& overrideFile);
