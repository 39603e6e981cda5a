// A small SMTP server on 127.0.0.1 for tests: it accepts one client at a time on a
// thread of its own, answers the dialogue and records what it was sent. A test can
// make it refuse one command or fall silent at one, to drive the client's error paths.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vrk/win/Owners.h"

namespace vrk::mail {

struct ReceivedMail {
    std::string heloArgument;
    std::string mailFrom;             // the address inside MAIL FROM:<...>
    std::vector<std::string> rcptTo;  // addresses inside RCPT TO:<...>
    std::string data;                 // DATA section as received (dot-stuffing undone)
    bool completed = false;           // the closing "." was received and accepted
};

class SmtpTestServer {
  public:
    SmtpTestServer();
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    unsigned short port() const { return m_port; }

    // The reply to the first command that starts with `verb` (e.g. "RCPT") becomes
    // `reply`; an empty reply means the server stays silent there.
    void failAt(const std::string& verb, const std::string& reply);

    // Waits until `count` sessions have ended (QUIT or closed connection).
    bool waitForSessions(size_t count, DWORD timeoutMs = 20000);
    std::vector<ReceivedMail> mails();
    std::vector<std::string> commands();  // every command line of every session
    size_t sessions();

  private:
    void run();
    void serve(uintptr_t client);

    vrk::WinsockSession m_winsock;
    vrk::Socket m_listener;
    unsigned short m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ReceivedMail> m_mails;
    std::vector<std::string> m_commands;
    size_t m_sessions = 0;
    std::string m_failVerb;
    std::string m_failReply;
    bool m_stopping = false;
};

}  // namespace vrk::mail
