// CConfigFileReader: reads the settings file one line at a time and takes the
// current line apart by the positional rules of the format.
//
// Lines end at a CR or LF; a CR LF or LF CR pair is one terminator. A last
// line without a terminator is never delivered. Every operation returns false
// on failure and shows nothing; the caller stops at the first false. Values
// are the file's bytes. Owned by the settings record; GUI thread only.
#pragma once

#include <wx/file.h>

#include <cstdint>
#include <string>

class CConfigFileReader
{
public:
    CConfigFileReader() = default;
    CConfigFileReader(const CConfigFileReader&) = delete;
    CConfigFileReader& operator=(const CConfigFileReader&) = delete;

    bool Open(const wxString& path);
    void Close();

    // Reads the next line into the buffer (20 bytes at a time) and leaves the
    // file just past its terminator. A zero byte ends the text of its read.
    bool ReadLineInLocBuffer();
    // Drops the buffer's front up to and including the first text.
    bool GetDeliminator(const std::string& text);
    // out = the buffer's front before the first text; the buffer keeps the rest.
    bool ReadToDeliminator(std::string& out, const std::string& text);

    // Reads a line holding "<header>" anywhere.
    bool ReadHeader(const std::string& header);
    // Reads a line `key = "value";`; only "=" and the two quotes are required.
    bool ReadStrParam(const std::string& key, std::string& out);
    // Reads a line `key = number;` with exactly one blank after "=" and a
    // number that fits 32 bits; out is unchanged on failure.
    bool ReadIntParam(const std::string& key, std::int32_t& out);

    // The unread rest of the current line.
    const std::string& CurrentLine() const { return CurrentLineBuffer; }

private:
    bool ReadUpToTerminator();
    bool SeekPastTerminator(wxFileOffset posTerminator, char terminator, const char* pAfter, const char* pEnd);
    void TraceBuffer() const;

    wxFile m_File;
    std::string CurrentLineBuffer;
};
