// A plain SMTP client over WinSock (RFC 5321, no authentication) with MIME
// messages: sender, recipients, subject, text parts and file attachments.
//
// Every wait is bounded: the connection, each reply and the whole dialogue. Each
// reply code is checked; at the first unexpected one the client says QUIT and the
// send fails.
#pragma once

// winsock2.h brings windows.h, after itself as it must be.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>
#include <vector>

#include "platform/mail/MailFormat.h"
#include "vrk/win/Owners.h"

struct CSmtpAddress {
    std::string m_sName;
    std::string m_sAddress;
};

struct CSmtpBodyPart {
    std::string m_sText;
    std::string m_sMimeType = "text/plain";
    std::string m_sCharset = "iso-8859-1";
};

// The file is read when the message is sent.
struct CSmtpAttachment {
    std::string m_sFilePath;
    std::string m_sShownName;
    std::string m_sMimeType;  // empty: the component decides
    std::string m_sCharset;
};

class CSmtpMessage {
  public:
    // Records the local time and its offset from UTC (daylight or standard).
    CSmtpMessage();

    CSmtpAddress m_From;
    CSmtpAddress m_To;                       // the primary recipient
    std::vector<CSmtpAddress> m_Recipients;  // further "To" recipients, in order
    std::string m_sSubject;
    std::vector<CSmtpBodyPart> m_BodyParts;
    std::vector<CSmtpAttachment> m_Attachments;
    std::string m_sDate;

    // Every recipient that can stand in a command, primary first.
    std::vector<CSmtpAddress> usableRecipients() const;
};

class CSmtp {
  public:
    struct Timeouts {
        DWORD connectMs = 10000;
        DWORD replyMs = 30000;
        DWORD totalMs = 60000;
    };

    CSmtp() = default;
    explicit CSmtp(Timeouts timeouts) : m_timeouts(timeouts) {}
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;
    ~CSmtp() { Disconnect(); }

    // Port 0: the "smtp" service's port from the service table, else 25. Needs a
    // started socket library (vrk::WinsockSession).
    bool Connect(const char* server, unsigned short port = 0);
    // Sends nothing when the sender or every recipient is unusable.
    bool SendMessage(const CSmtpMessage& message);
    void Disconnect();

  private:
    bool sendText(const std::string& text);
    // The code of the next complete reply (last line of a multi-line one), or -1.
    int readReply();
    bool command(const std::string& text, std::initializer_list<int> expected);
    void quit();
    DWORD remainingMs(DWORD limit) const;

    Timeouts m_timeouts;
    vrk::Socket m_socket;
    ULONGLONG m_deadline = 0;
    std::string m_pending;  // received bytes not yet consumed as reply lines
};
