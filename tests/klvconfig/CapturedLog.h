// CCapturedLog: while it lives, every message sent to the toolkit's log (debug
// traces included) is kept here instead of being shown.
#pragma once

#include <wx/log.h>

#include <string>
#include <vector>

class CCapturedLog : public wxLog
{
public:
    CCapturedLog();
    ~CCapturedLog() override;

    const std::vector<std::string>& Messages() const { return m_Messages; }
    bool AnyContains(const std::string& text) const;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    wxLog* m_pPrevious;
    std::vector<std::string> m_Messages;
};
