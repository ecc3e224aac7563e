/*
 * Reads a text file one line at a time into CurrentLineBuffer and picks values out of that line by
 * finding delimiters in it. Each ReadHeader, ReadStrParam or ReadIntParam call reads a fresh line
 * and consumes the buffer from the left, so entries must come one per line, in the order of the
 * calls. A line ends at CR, LF, CR LF or LF CR, each counted as one terminator.
 */
#include "ConfigFileReader.h"

#include "FileText.h"

#include <wx/log.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::size_t cbReadPiece = 20;
constexpr char chCR = '\r';
constexpr char chLF = '\n';

bool IsTerminator(char ch)
{
    return ch == chCR || ch == chLF;
}

char PartnerOf(char terminator)
{
    return terminator == chCR ? chLF : chCR;
}

// strtol rules on the whole token, limited to a 32-bit long.
bool ParseInt32(const std::string& token, std::int32_t& out)
{
    if (token.empty())
        return false;
    char* pEnd = nullptr;
    // errno is cleared so that only this call's ERANGE counts.
    errno = 0;
    const long value = std::strtol(token.c_str(), &pEnd, 10);
    // strtol skips leading spaces and takes a sign, so " -7" passes, but any trailing byte, as in
    // "7 ", fails; on failure out is left unchanged.
    if (pEnd != token.c_str() + token.size() || errno == ERANGE
        || value < std::numeric_limits<std::int32_t>::min()
        || value > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

} // namespace

bool CConfigFileReader::Open(const wxString& path)
{
    // Closing first lets one reader move on to another file, and clearing the buffer keeps no text
    // from the previous file.
    Close();
    CurrentLineBuffer.clear();
    return m_File.Open(path, wxFile::read);
}

void CConfigFileReader::Close()
{
    if (m_File.IsOpened())
        m_File.Close();
}

bool CConfigFileReader::ReadLineInLocBuffer()
{
    CurrentLineBuffer.clear();
    const bool bRead = ReadUpToTerminator();
    wxLogDebug(wxS("ReadLineInLocBuffer: <%s>"), TextFromFileBytes(CurrentLineBuffer));
    return bRead;
}

bool CConfigFileReader::ReadUpToTerminator()
{
    if (!m_File.IsOpened())
        return false;
    for (;;) {
        const wxFileOffset posPiece = m_File.Tell();
        std::array<char, cbReadPiece> abPiece{};
        const ssize_t cbRead = m_File.Read(abPiece.data(), abPiece.size());
        // A last line with no terminator before the end of the file gives false, even though its
        // bytes are already in the buffer.
        if (posPiece == wxInvalidOffset || cbRead <= 0)
            return false;
        const char* pBegin = abPiece.data();
        const char* pEnd = pBegin + cbRead;
        const char* pTerminator = std::find_if(pBegin, pEnd, IsTerminator);
        // A NUL drops the rest of this 20-byte piece up to the terminator, but reading resumes
        // with the next piece.
        const char* pTextEnd = std::find(pBegin, pTerminator, '\0');
        CurrentLineBuffer.append(pBegin, pTextEnd);
        // The piece may have read past the terminator, so the file position is moved back to just
        // after it.
        if (pTerminator != pEnd)
            return SeekPastTerminator(posPiece + (pTerminator - pBegin), *pTerminator, pTerminator + 1, pEnd);
    }
}

// The partner byte of a two-byte terminator may lie in this piece or, when the
// terminator ended the piece, in the next byte of the file.
bool CConfigFileReader::SeekPastTerminator(wxFileOffset posTerminator, char terminator,
                                           const char* pAfter, const char* pEnd)
{
    char next = '\0';
    if (pAfter != pEnd)
        next = *pAfter;
    else if (m_File.Read(&next, 1) != 1)
        next = '\0';
    // In "a\r\nb" the CR is followed by its partner LF and two bytes are skipped; "\n\n" skips
    // one, which leaves an empty line for the next read.
    const wxFileOffset cbTerminator = next == PartnerOf(terminator) ? 2 : 1;
    return m_File.Seek(posTerminator + cbTerminator) != wxInvalidOffset;
}

bool CConfigFileReader::GetDeliminator(const std::string& text)
{
    wxLogDebug(wxS("GetDeliminator: '%s'"), TextFromFileBytes(text));
    TraceBuffer();
    // The match may lie anywhere in the line; everything before it and the match itself are
    // discarded.
    const std::size_t at = CurrentLineBuffer.find(text);
    if (at == std::string::npos)
        return false;
    CurrentLineBuffer.erase(0, at + text.size());
    TraceBuffer();
    return true;
}

bool CConfigFileReader::ReadToDeliminator(std::string& out, const std::string& text)
{
    const std::size_t at = CurrentLineBuffer.find(text);
    if (at == std::string::npos)
        return false;
    out = CurrentLineBuffer.substr(0, at);
    CurrentLineBuffer.erase(0, at + text.size());
    return true;
}

bool CConfigFileReader::ReadHeader(const std::string& header)
{
    return ReadLineInLocBuffer() && GetDeliminator("<" + header + ">");
}

bool CConfigFileReader::ReadStrParam(const std::string& key, std::string& out)
{
    wxLogDebug(wxS("ReadStrParam: '%s'"), TextFromFileBytes(key));
    // For Name = "x", the key, then " =", then the opening quote are consumed, and
    // ReadToDeliminator returns x.
    return ReadLineInLocBuffer() && GetDeliminator(key) && GetDeliminator("=") && GetDeliminator("\"")
        && ReadToDeliminator(out, "\"");
}

bool CConfigFileReader::ReadIntParam(const std::string& key, std::int32_t& out)
{
    std::string token;
    // The equals sign must be followed by exactly one space and the value closed by a semicolon,
    // so "Port= 8080;" yields 8080.
    return ReadLineInLocBuffer() && GetDeliminator(key) && GetDeliminator("= ")
        && ReadToDeliminator(token, ";") && ParseInt32(token, out);
}

void CConfigFileReader::TraceBuffer() const
{
    wxLogDebug(wxS("CurrentLineBuffer: '%s'"), TextFromFileBytes(CurrentLineBuffer));
}
