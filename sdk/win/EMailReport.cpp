/*
 * Turns the reporting options and one report into a mail message and sends it over SMTP within the
 * call. The message is composed in full first, then checked for a server, a sender and a
 * recipient, and only then is Winsock started and the connection made. No result comes back,
 * whichever step ends the attempt.
 */
#include "sdk/win/EMailReport.h"

#include <atomic>

#include "platform/mail/Smtp.h"
#include "sdk/DerivedNames.h"
#include "sdk/core/PrinterNames.h"
#include "vrk/win/TextConversion.h"
#include "vrk/win/Trace.h"

namespace vrk::sdk {

namespace {
// Atomic because the port can be set on one thread while another is sending a report.
std::atomic<unsigned short> g_smtpPort{0};
}

void setSmtpPort(unsigned short port) {
    g_smtpPort = port;
}

void sendEMailReport(const ReportingOptions& options, const std::wstring& printerName,
                     const std::wstring& subject, const std::wstring& body, bool attachLog) {
    try {
        const std::string server = narrow(options.mailServer);
        const std::string sender = narrow(options.returnAddress);
        CSmtpMessage message;
        message.m_sSubject = mail::oneLine(narrow(subject));
        message.m_From = {sender, sender};
        bool first = true;
        for (const auto& address : options.toAddresses) {
            const std::string to = narrow(address);
            // The first address becomes the To entry and the others go into the recipient list:
            // with three addresses, one lands in m_To and two in m_Recipients.
            if (first) {
                message.m_To = {to, to};
                first = false;
            } else {
                message.m_Recipients.push_back({to, to});
            }
        }
        message.m_BodyParts.push_back({narrow(body), "text/plain", "iso-8859-1"});
        if (attachLog && options.attachLog && !printerName.empty()) {
            message.m_Attachments.push_back(
                {printerLogFilePath(narrow(options.loggingFolder), narrow(printerName)),
                 logFileShownName(narrow(printerName)), "", "iso-8859-1"});
        }
        // Without a server, a sender or one usable recipient there is nothing to send.
        if (server.empty() || !mail::isUsableAddress(sender) ||
            message.usableRecipients().empty()) {
            return;
        }
        // Declared before the SMTP client so that it is destroyed after it, which keeps Winsock
        // started as long as the client exists.
        vrk::WinsockSession winsock;
        if (!winsock.started()) return;
        CSmtp smtp;
        if (smtp.Connect(server.c_str(), g_smtpPort)) {
            smtp.SendMessage(message);
            smtp.Disconnect();
        }
    } catch (...) {
        VRK_TRACE("TWPM380 mailing a report: an exception swallowed");
        // A report that cannot be mailed is not the caller's error.
    }
}

}  // namespace vrk::sdk
