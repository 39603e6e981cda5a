// Composes and sends one e-mailed report through the mail component. Failures are
// silent: a report that cannot be mailed changes nothing for the caller.
#pragma once

#include <string>

#include "sdk/win/ReportingOptions.h"

namespace vrk::sdk {

// attachLog: whether this call may attach the printer's log file (it still needs
// the attach-log option on and a printer name).
void sendEMailReport(const ReportingOptions& options, const std::wstring& printerName,
                     const std::wstring& subject, const std::wstring& body, bool attachLog);

// The SMTP port; 0 (the default) is the "smtp" service's port. Tests point it at
// their own server.
void setSmtpPort(unsigned short port);

}  // namespace vrk::sdk
