/*
 * Builds the text of a mail from its parts, as pure string work without sockets or shared state.
 * composeMessage writes the headers, then each text part and each file between boundary lines, and
 * cleans values on the way: quotedName for what stands in quotes, oneLine for other header text,
 * toWireText for plain bodies. A body that plain lines cannot carry goes through CBase64 instead.
 * CSmtp sends the result after DATA and adds the closing dot itself.
 */
#include "platform/mail/MailFormat.h"

#include <cstdio>

#include "platform/mail/Base64.h"

namespace vrk::mail {

namespace {

bool isControl(char c) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control character
    // without this cast.
    const auto unit = static_cast<unsigned char>(c);
    return unit < 0x20 || unit == 0x7F;
}

// Chooses between 7bit and base64 for a text part. The line limit of 900 stays under the 998
// characters SMTP allows, with room for a stuffed dot.
bool isPlainAscii(std::string_view text) {
    size_t lineLength = 0;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return false;
        lineLength = (c == '\n' || c == '\r') ? 0 : lineLength + 1;
        if (lineLength > 900) return false;
    }
    return true;
}

// A display name inside quotes: no quote, backslash or control character.
std::string quotedName(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (!isControl(c) && c != '"' && c != '\\') out.push_back(c);
    }
    return out;
}

std::string addressHeader(const MailAddress& address) {
    const std::string name = quotedName(address.name);
    if (name.empty()) return "<" + address.address + ">";
    return "\"" + name + "\" <" + address.address + ">";
}

std::string contentType(const std::string& type, const std::string& charset) {
    std::string out = "Content-Type: " + oneLine(type);
    if (!charset.empty()) out += "; charset=\"" + quotedName(charset) + "\"";
    return out;
}

}  // namespace

bool isUsableAddress(std::string_view address) {
    if (address.empty()) return false;
    for (char c : address) {
        if (c == '\r' || c == '\n' || c == '\0' || c == '<' || c == '>') return false;
    }
    return true;
}

std::string oneLine(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (!isControl(c)) out.push_back(c);
    }
    return out;
}

std::string toWireText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // Steps over the LF of a CR LF pair, which would otherwise come out as two line ends.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        // Only a dot at the start of a line is doubled: "a.b" stays, while ".\n" becomes "..\r\n".
        if (lineStart && c == '.') out.push_back('.');
        out.push_back(c);
        lineStart = false;
    }
    return out;
}

std::string mailDate(const std::tm& local, int offsetMinutes) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The sign is printed on its own, so hours and minutes come from the magnitude: -330 gives
    // 330, then "-0530".
    const int offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    // The double modulo keeps both table indexes in range for negative values too: a weekday of -1
    // becomes 6, "Sat".
    std::snprintf(text, sizeof(text), "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d",
                  kDays[(local.tm_wday % 7 + 7) % 7], local.tm_mday,
                  kMonths[(local.tm_mon % 12 + 12) % 12], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, offsetMinutes < 0 ? '-' : '+', offset / 60,
                  offset % 60);
    return text;
}

// The boundary is written as given, so it must hold no quote or line break and must not occur in a
// text part. The sender's address is not checked here; CSmtp::SendMessage does that before
// calling.
std::string composeMessage(const MailContent& content, const std::string& boundary) {
    std::string head;
    head += "From: " + addressHeader(content.from) + "\r\n";
    std::string to;
    for (const auto& recipient : content.to) {
        // Skipping before the separator is written leaves no stray comma. The space after the line
        // break marks the next line as a continuation of the same header.
        if (!isUsableAddress(recipient.address)) continue;
        if (!to.empty()) to += ",\r\n ";
        to += addressHeader(recipient);
    }
    head += "To: " + to + "\r\n";
    head += "Subject: " + oneLine(content.subject) + "\r\n";
    head += "Date: " + oneLine(content.date) + "\r\n";
    head += "MIME-Version: 1.0\r\n";
    head += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    head += "This is a multi-part message in MIME format.\r\n";

    std::string body;
    for (const auto& part : content.parts) {
        body += "--" + boundary + "\r\n";
        body += contentType(part.mimeType, part.charset) + "\r\n";
        if (isPlainAscii(part.text)) {
            body += "Content-Transfer-Encoding: 7bit\r\n\r\n";
            // The added CR LF belongs to the boundary line that follows, not to the text.
            body += toWireText(part.text) + "\r\n";
        } else {
            body += "Content-Transfer-Encoding: base64\r\n\r\n";
            body += CBase64::Encode(part.text) + "\r\n";
        }
    }
    for (const auto& file : content.files) {
        const std::string name = quotedName(file.shownName);
        body += "--" + boundary + "\r\n";
        body += contentType(file.mimeType.empty() ? "application/octet-stream" : file.mimeType,
                            file.charset) +
                "; name=\"" + name + "\"\r\n";
        body += "Content-Transfer-Encoding: base64\r\n";
        body += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
        body += CBase64::Encode(file.content.data(), file.content.size()) + "\r\n";
    }
    // The trailing "--" marks the end of the last part. The CR LF after it lets the client's
    // closing dot stand on a line of its own.
    body += "--" + boundary + "--\r\n";
    // The 7bit parts are already dot-stuffed; base64 lines never start with '.'.
    return head + body;
}

}  // namespace vrk::mail
