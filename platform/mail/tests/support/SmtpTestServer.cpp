// clang-format off
// WinSock first: it must come before windows.h, which the header brings.
#include <winsock2.h>
#include "platform/mail/tests/support/SmtpTestServer.h"
// clang-format on

#include <chrono>

namespace vrk::mail {

namespace {

// Succeeds only if a single send takes the whole text. A short count and the -1 of a failed send
// both differ from the length, so both give false.
bool sendAll(SOCKET s, const std::string& text) {
    return send(s, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
}

// One CR LF line, or false when the client went away or the server is stopping.
bool readLine(SOCKET s, std::string& pending, std::string& line) {
    // The buffer is searched before recv, because one recv may bring several lines or half of one.
    // With "QUIT\r\nNO" pending, the line is "QUIT" and "NO" stays for the next call.
    for (;;) {
        const size_t end = pending.find("\r\n");
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 2);
            return true;
        }
        char buffer[4096];
        const int n = recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

// Takes the text from the first '<' to the last '>'. "MAIL FROM:<a@b> SIZE=9" gives "a@b"; both
// "<>" and a line without brackets give an empty string.
std::string insideBrackets(const std::string& line) {
    const size_t open = line.find('<'), close = line.rfind('>');
    return open != std::string::npos && close != std::string::npos && close > open
               ? line.substr(open + 1, close - open - 1)
               : std::string();
}

// The comparison is case-sensitive, and a text shorter than the prefix does not match. An empty
// prefix matches every text, so serve checks that m_failVerb is not empty first.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

SmtpTestServer::SmtpTestServer() {
    m_listener.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const SOCKET listener = m_listener.get();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname then reads back the number that port()
    // returns.
    address.sin_port = 0;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener, 4);
    int length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, since run reads m_listener at once. The socket already listens, so a client
    // may connect before the thread reaches accept.
    m_thread = std::thread([this] { run(); });
}

SmtpTestServer::~SmtpTestServer() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
    }
    // Closed, the listener ends the accept the server's thread waits in.
    m_listener.reset();
    // The thread uses the mutex and the lists, so it must end before the members are destroyed;
    // destroying a joinable std::thread would also terminate the process.
    if (m_thread.joinable()) m_thread.join();
}

// One rule is held at a time, and a second call replaces it. Verb and reply change under one lock,
// so the server's thread cannot pair a new verb with an old reply.
void SmtpTestServer::failAt(const std::string& verb, const std::string& reply) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_failVerb = verb;
    m_failReply = reply;
}

// The count runs from construction, not from this call: after one finished session, waiting for
// the next one takes 2. False means the time ran out.
bool SmtpTestServer::waitForSessions(size_t count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_sessions >= count; });
}

std::vector<ReceivedMail> SmtpTestServer::mails() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_mails;
}

std::vector<std::string> SmtpTestServer::commands() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_commands;
}

size_t SmtpTestServer::sessions() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_sessions;
}

void SmtpTestServer::run() {
    // The value once: the destructor empties the owner while this thread waits.
    const SOCKET listener = m_listener.get();
    for (;;) {
        vrk::Socket client(accept(listener, nullptr, nullptr));
        if (!client) return;  // the listener was closed
        serve(client.get());
        // The connection is released and its mail stored before the session is counted, so a test
        // woken by waitForSessions finds both done.
        client.reset();
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_sessions;
        m_changed.notify_all();
    }
}

// One ReceivedMail covers the whole connection: each RCPT TO adds an address, while a repeated
// MAIL FROM replaces the sender.
void SmtpTestServer::serve(uintptr_t socket) {
    const SOCKET client = static_cast<SOCKET>(socket);
    // A silent server must not keep the test waiting forever for a client that gave up.
    DWORD receiveLimit = 70000;
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receiveLimit),
               sizeof(receiveLimit));
    std::string pending, line;
    ReceivedMail mail;
    bool haveMail = false;
    if (!sendAll(client, "220 test.local ESMTP ready\r\n")) return;
    while (readLine(client, pending, line)) {
        std::string reply;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_commands.push_back(line);
            if (!m_failVerb.empty() && startsWith(line, m_failVerb)) {
                reply = m_failReply;
                // The rule works once, so a client that repeats the command gets the normal
                // answer.
                m_failVerb.clear();
                if (reply.empty()) {
                    // Silent: read on until the client hangs up.
                    while (readLine(client, pending, line)) m_commands.push_back(line);
                    return;
                }
            }
        }
        if (!reply.empty()) {
            if (!sendAll(client, reply + "\r\n")) return;
            // A refused command leaves no trace in the mail: a refused RCPT TO is in commands()
            // but not in rcptTo.
            continue;
        }
        if (startsWith(line, "HELO") || startsWith(line, "EHLO")) {
            mail.heloArgument = line.size() > 5 ? line.substr(5) : "";
            reply = "250 test.local";
        } else if (startsWith(line, "MAIL FROM:")) {
            mail.mailFrom = insideBrackets(line);
            haveMail = true;
            reply = "250 OK";
        } else if (startsWith(line, "RCPT TO:")) {
            mail.rcptTo.push_back(insideBrackets(line));
            reply = "250 OK";
        } else if (line == "DATA") {
            if (!sendAll(client, "354 End data with <CR><LF>.<CR><LF>\r\n")) return;
            std::string dataLine;
            // Message lines are read here, apart from the command loop, so a text line such as
            // "QUIT" is neither logged as a command nor matched against the failure rule.
            while (readLine(client, pending, dataLine)) {
                if (dataLine == ".") {
                    mail.completed = true;
                    break;
                }
                // Undoes dot-stuffing: "..x" becomes ".x". It must follow the test for a lone ".",
                // which ends the message.
                if (startsWith(dataLine, ".")) dataLine.erase(0, 1);
                mail.data += dataLine + "\r\n";
            }
            if (!mail.completed) break;
            reply = "250 queued";
        } else if (line == "QUIT") {
            sendAll(client, "221 bye\r\n");
            break;
        } else {
            reply = "502 not implemented";
        }
        if (!sendAll(client, reply + "\r\n")) break;
    }
    // A mail cut off after an accepted MAIL FROM is stored too, with completed still false if the
    // final "." never came.
    if (haveMail) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_mails.push_back(mail);
    }
}

}  // namespace vrk::mail
