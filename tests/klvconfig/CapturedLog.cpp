/*
 * Captures every toolkit log message as UTF-8 text for the lifetime of the object, so tests can
 * search what was logged.
 */
#include "CapturedLog.h"

#include <algorithm>

CCapturedLog::CCapturedLog()
    : m_pPrevious(wxLog::SetActiveTarget(this))
{
}

CCapturedLog::~CCapturedLog()
{
    // Restores whatever target was active at construction, so nested captures unwind in order.
    wxLog::SetActiveTarget(m_pPrevious);
}

bool CCapturedLog::AnyContains(const std::string& text) const
{
    return std::any_of(m_Messages.begin(), m_Messages.end(),
                       [&](const std::string& message) { return message.find(text) != std::string::npos; });
}

void CCapturedLog::DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&)
{
    m_Messages.push_back(msg.utf8_string());
}
