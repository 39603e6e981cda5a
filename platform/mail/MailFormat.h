// The text of one Internet mail (RFC 5322 headers, MIME body, attachments) as the
// SMTP client hands it over after DATA, and the checks on what goes into commands
// and headers. Portable: no sockets here.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vrk::mail {

struct MailAddress {
    std::string name;
    std::string address;
};

struct MailPart {
    std::string text;
    std::string mimeType = "text/plain";
    std::string charset = "iso-8859-1";
};

struct MailFile {
    std::string shownName;
    std::string mimeType;  // empty: application/octet-stream
    std::string charset;
    std::vector<uint8_t> content;
};

struct MailContent {
    MailAddress from;
    std::vector<MailAddress> to;
    std::string subject;
    std::string date;
    std::vector<MailPart> parts;
    std::vector<MailFile> files;
};

// An address that can stand in an SMTP command and a header: not empty, and none
// of CR, LF, NUL, '<' or '>', which would end or escape the command.
bool isUsableAddress(std::string_view address);

// CR, LF and the other control characters removed.
std::string oneLine(std::string_view text);

// Line ends made CR LF (a lone CR or LF counts as one), and a line that starts
// with '.' gets a second one, so no line of the text can end the DATA section.
std::string toWireText(std::string_view text);

// "Mon, 14 Dec 2026 05:40:00 +0100": local time and its offset from UTC in minutes.
std::string mailDate(const std::tm& local, int offsetMinutes);

// Headers and body of the message, ready for DATA (dot-stuffed, CR LF lines, without
// the closing "."). Recipients that are not usable are left out of the To header.
std::string composeMessage(const MailContent& content, const std::string& boundary);

}  // namespace vrk::mail
