#include "FileText.h"

#include <wx/strconv.h>

namespace {

// Maps each byte of an invalid sequence to a private-use character and back.
const wxMBConvUTF8& ByteKeepingUtf8()
{
    static const wxMBConvUTF8 conv(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conv;
}

} // namespace

wxString TextFromFileBytes(const std::string& bytes)
{
    return wxString(bytes.data(), ByteKeepingUtf8(), bytes.size());
}

std::string FileBytesFromText(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.mb_str(ByteKeepingUtf8());
    return std::string(bytes.data(), bytes.length());
}
