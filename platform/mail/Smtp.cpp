/*
 * Sends one or more mails over a TCP connection, in step with the server's replies. Connect opens
 * the socket, waits for the greeting and says HELO; SendMessage then builds the whole text and
 * sends sender, recipients and data through command, which pairs each text with one reply. A
 * failed exchange ends in quit, which empties m_socket, and that empty socket is how later calls
 * know there is no session. m_deadline, set once in Connect, limits all waits in sendText and
 * readReply until the session ends.
 */
#include "platform/mail/Smtp.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

// The flag tells an unreadable file from an empty one, since both give an empty string. Binary
// mode keeps line ends and other bytes as they are.
std::string fileContents(const std::string& path, bool& ok) {
    std::ifstream file(path, std::ios::binary);
    ok = file.is_open();
    return ok ? std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())
              : std::string();
}

}  // namespace

CSmtpMessage::CSmtpMessage() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    TIME_ZONE_INFORMATION zone;
    const DWORD kind = GetTimeZoneInformation(&zone);
    // Bias alone leaves out the seasonal part. One hour east of UTC it is -60; a DaylightBias of
    // -60 makes it -120, which is written as +0200.
    LONG bias = zone.Bias;
    if (kind == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (kind == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    std::tm tm{};
    // SYSTEMTIME holds the full year and counts months from 1, std::tm counts from 1900 and from
    // 0. Both count weekdays from Sunday as 0.
    tm.tm_year = local.wYear - 1900;
    tm.tm_mon = local.wMonth - 1;
    tm.tm_mday = local.wDay;
    tm.tm_wday = local.wDayOfWeek;
    tm.tm_hour = local.wHour;
    tm.tm_min = local.wMinute;
    tm.tm_sec = local.wSecond;
    // The bias is UTC minus local time; the header wants local minus UTC.
    m_sDate = vrk::mail::mailDate(tm, static_cast<int>(-bias));
}

std::vector<CSmtpAddress> CSmtpMessage::usableRecipients() const {
    std::vector<CSmtpAddress> out;
    // An empty m_To is dropped here as unusable, so a message may rely on m_Recipients alone.
    // Duplicates are kept.
    if (vrk::mail::isUsableAddress(m_To.m_sAddress)) out.push_back(m_To);
    for (const auto& recipient : m_Recipients) {
        if (vrk::mail::isUsableAddress(recipient.m_sAddress)) out.push_back(recipient);
    }
    return out;
}

bool CSmtp::Connect(const char* server, unsigned short port) {
    // An earlier session is closed first, while m_deadline is still its own; the new limit starts
    // only afterwards.
    Disconnect();
    if (server == nullptr || *server == '\0') return false;
    m_deadline = GetTickCount64() + m_timeouts.totalMs;
    if (port == 0) {
        const servent* service = getservbyname("smtp", "tcp");
        // The service table holds the port in network byte order.
        port = service ? ntohs(static_cast<u_short>(service->s_port)) : 25;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(server, service.c_str(), &hints, &found) != 0) return false;
    // Tries the addresses in the order given and stops at the first that connects. Each gets the
    // connect limit afresh, but never more than what is left of the total.
    for (addrinfo* at = found; at != nullptr && !m_socket; at = at->ai_next) {
        vrk::Socket s(socket(at->ai_family, at->ai_socktype, at->ai_protocol));
        if (!s) continue;
        // Non-blocking connect, so that the wait for it has a limit.
        u_long nonBlocking = 1;
        // The socket stays non-blocking afterwards, which is why sendText and readReply wait in
        // select before each transfer.
        ioctlsocket(s.get(), FIONBIO, &nonBlocking);
        bool connected = connect(s.get(), at->ai_addr, static_cast<int>(at->ai_addrlen)) == 0;
        if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s.get(), &writable);
            // WinSock reports a failed connect in this set, not in the writable one. Without it a
            // refused connection would wait out the whole limit.
            FD_SET(s.get(), &failed);
            const DWORD waitMs = remainingMs(m_timeouts.connectMs);
            timeval limit{static_cast<long>(waitMs / 1000),
                          static_cast<long>(waitMs % 1000) * 1000};
            connected =
                select(0, nullptr, &writable, &failed, &limit) == 1 && FD_ISSET(s.get(), &writable);
        }
        if (connected) m_socket = std::move(s);
    }
    freeaddrinfo(found);
    if (!m_socket) return false;
    // Bytes left from an earlier session would otherwise be taken for this server's greeting.
    m_pending.clear();
    if (readReply() != 220) {
        quit();
        return false;
    }
    char host[256] = "localhost";
    gethostname(host, sizeof(host));
    // No quit is needed here on failure, as command has already closed the session.
    if (!command("HELO " + vrk::mail::oneLine(host) + "\r\n", {250})) return false;
    return true;
}

// After a success the session stays open for another message, within the same total limit. After a
// failed command it is closed, and further calls return false until Connect succeeds again.
bool CSmtp::SendMessage(const CSmtpMessage& message) {
    if (!m_socket) return false;
    const std::vector<CSmtpAddress> recipients = message.usableRecipients();
    // This check comes before any command, so a refusal here leaves the session open and usable.
    if (!vrk::mail::isUsableAddress(message.m_From.m_sAddress) || recipients.empty()) return false;

    vrk::mail::MailContent content;
    content.from = {message.m_From.m_sName, message.m_From.m_sAddress};
    for (const auto& recipient : recipients) {
        content.to.push_back({recipient.m_sName, recipient.m_sAddress});
    }
    content.subject = message.m_sSubject;
    content.date = message.m_sDate;
    for (const auto& part : message.m_BodyParts) {
        content.parts.push_back({part.m_sText, part.m_sMimeType, part.m_sCharset});
    }
    for (const auto& attachment : message.m_Attachments) {
        bool ok = false;
        const std::string bytes = fileContents(attachment.m_sFilePath, ok);
        // A file that cannot be read is left out; the report itself still goes.
        if (!ok) continue;
        content.files.push_back({attachment.m_sShownName, attachment.m_sMimeType,
                                 attachment.m_sCharset,
                                 std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    // Tick count and process id vary the boundary between messages. The "=_" in it cannot occur in
    // Base64 text, so an encoded body never contains it. The result is 28 characters long and fits
    // the buffer.
    char boundary[64];
    snprintf(boundary, sizeof(boundary), "----=_Part_%08lX_%08lX",
             static_cast<unsigned long>(GetTickCount()),
             static_cast<unsigned long>(GetCurrentProcessId()));
    const std::string data = vrk::mail::composeMessage(content, boundary);

    if (!command("MAIL FROM:<" + message.m_From.m_sAddress + ">\r\n", {250})) return false;
    // One refused recipient fails the whole message, before any of its text is sent. Code 251 also
    // counts as accepted: the server will forward the mail.
    for (const auto& recipient : recipients) {
        if (!command("RCPT TO:<" + recipient.m_sAddress + ">\r\n", {250, 251})) return false;
    }
    if (!command("DATA\r\n", {354})) return false;
    // The composed text ends in CR LF, so this dot stands alone on its line and ends the data.
    // Only the 250 that follows means the server has taken the mail.
    if (!command(data + ".\r\n", {250})) return false;
    return true;
}

void CSmtp::Disconnect() {
    if (!m_socket) return;
    quit();
}

void CSmtp::quit() {
    if (!m_socket) return;
    // The server's answer to QUIT changes nothing; it is read only so the server
    // sees an orderly end, and within the same limits.
    if (sendText("QUIT\r\n")) readReply();
    shutdown(m_socket.get(), SD_BOTH);
    m_socket.reset();
}

// Returns false only after the session has been closed, so callers can simply return. A reply of
// -1 from readReply matches no expected code and ends the same way.
bool CSmtp::command(const std::string& text, std::initializer_list<int> expected) {
    if (!sendText(text)) {
        quit();
        return false;
    }
    const int code = readReply();
    for (int wanted : expected) {
        if (code == wanted) return true;
    }
    quit();
    return false;
}

DWORD CSmtp::remainingMs(DWORD limit) const {
    const ULONGLONG now = GetTickCount64();
    // Guards the unsigned subtraction below, which would wrap to a huge value once the deadline
    // has passed. With 5000 ms left a limit of 30000 gives 5000; with 45000 left it gives 30000.
    if (now >= m_deadline) return 0;
    const ULONGLONG left = m_deadline - now;
    return left < limit ? static_cast<DWORD>(left) : limit;
}

bool CSmtp::sendText(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(m_socket.get(), &writable);
        const DWORD waitMs = remainingMs(m_timeouts.replyMs);
        timeval limit{static_cast<long>(waitMs / 1000), static_cast<long>(waitMs % 1000) * 1000};
        // A zero wait would make select a mere poll, and a socket that is ready could carry on
        // sending past the deadline.
        if (waitMs == 0 || select(0, nullptr, &writable, nullptr, &limit) != 1) return false;
        // The cap keeps the length within the int that send takes. send may accept less than
        // asked, so the position moves by its result.
        const int chunk = static_cast<int>(std::min<size_t>(text.size() - sent, 64 * 1024));
        const int n = send(m_socket.get(), text.data() + sent, chunk, 0);
        if (n == SOCKET_ERROR) {
            // The socket can still refuse after select reported it writable; the loop then waits
            // again.
            if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

int CSmtp::readReply() {
    // Fixed once for the whole reply, so a server sending a few bytes at a time cannot prolong it.
    const ULONGLONG replyDeadline = GetTickCount64() + m_timeouts.replyMs;
    for (;;) {
        // Complete lines first: "250-..." continues a reply, "250 ..." ends it.
        size_t end;
        while ((end = m_pending.find("\r\n")) != std::string::npos) {
            const std::string line = m_pending.substr(0, end);
            // Only this line is removed. Whatever came after it stays in m_pending for the next
            // round or the next call.
            m_pending.erase(0, end + 2);
            if (line.size() < 3 || !isdigit(static_cast<unsigned char>(line[0])) ||
                !isdigit(static_cast<unsigned char>(line[1])) ||
                !isdigit(static_cast<unsigned char>(line[2]))) {
                return -1;
            }
            // A bare code without text also ends a reply. For "250-a" and "250 b" the loop passes
            // the first line and returns 250 from the second.
            if (line.size() == 3 || line[3] == ' ') return std::stoi(line.substr(0, 3));
            if (line[3] != '-') return -1;
        }
        // Only an unfinished line is left at this point, so this bounds the memory a server can
        // fill without ever ending a line.
        if (m_pending.size() > 64 * 1024) return -1;
        const ULONGLONG now = GetTickCount64();
        if (now >= replyDeadline) return -1;
        const DWORD waitMs =
            remainingMs(static_cast<DWORD>(std::min<ULONGLONG>(replyDeadline - now, MAXDWORD)));
        if (waitMs == 0) return -1;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_socket.get(), &readable);
        timeval limit{static_cast<long>(waitMs / 1000), static_cast<long>(waitMs % 1000) * 1000};
        if (select(0, &readable, nullptr, nullptr, &limit) != 1) return -1;
        char buffer[1024];
        const int n = recv(m_socket.get(), buffer, sizeof(buffer), 0);
        // Zero means the server closed its side; an incomplete reply is then as useless as an
        // error.
        if (n <= 0) return -1;
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}
