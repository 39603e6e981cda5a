/*
 * Checks the text functions by themselves, without a connection: address checks, line ends and
 * dot-stuffing, the date, and then a whole message. The last test feeds composeMessage a subject
 * and a recipient with line breaks in them, and looks for exact pieces of the result.
 */
#include <gtest/gtest.h>

#include "platform/mail/Base64.h"
#include "platform/mail/MailFormat.h"

namespace vrk::mail {
namespace {

TEST(MailFormat, AddressesThatWouldEscapeACommandAreNotUsable) {
    EXPECT_TRUE(isUsableAddress("ops@example.com"));
    for (const char* bad : {"", "a@b\r\nRCPT TO:<x@y>", "a@b\n", "<a@b>", "a>b"}) {
        EXPECT_FALSE(isUsableAddress(bad)) << bad;
    }
    // The length is given because a plain literal would stop at the NUL and leave "a", which is
    // usable.
    EXPECT_FALSE(isUsableAddress(std::string_view("a\0b", 3)));
}

TEST(MailFormat, BodyLinesAreCrLfAndDotStuffed) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\nb", "a\r\nb"}, {"a\r\nb\rc", "a\r\nb\r\nc"},
        {".\n", "..\r\n"},  {"x\r\n.\r\ny", "x\r\n..\r\ny"},
        {"a.b", "a.b"},
    };
    for (const auto& c : cases) EXPECT_EQ(toWireText(c.in), c.out) << c.in;
}

TEST(MailFormat, DateCarriesTheOffset) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026.
    local.tm_year = 126;
    local.tm_mon = 11;
    local.tm_mday = 14;
    local.tm_wday = 1;
    local.tm_hour = 5;
    local.tm_min = 4;
    local.tm_sec = 3;
    EXPECT_EQ(mailDate(local, 60), "Mon, 14 Dec 2026 05:04:03 +0100");
    EXPECT_EQ(mailDate(local, -330), "Mon, 14 Dec 2026 05:04:03 -0530");
}

TEST(MailFormat, MessageHasOneLineHeadersTextPartAndBase64Attachment) {
    MailContent content;
    content.from = {"ret@example.com", "ret@example.com"};
    content.to = {{"a@example.com", "a@example.com"},
                  {"bad", "bad\r\nBcc: x@y"},
                  {"b@example.com", "b@example.com"}};
    // oneLine drops the CR LF and joins the two halves, so "Bcc:" stays as harmless text inside
    // the subject.
    content.subject = "Printer: X\r\nBcc: evil@example.com";
    content.date = "Mon, 14 Dec 2026 05:04:03 +0000";
    content.parts.push_back({"line 1\n.\nline 3", "text/plain", "iso-8859-1"});
    // The empty type takes the default branch, and the zero byte shows that the content is handled
    // by length.
    content.files.push_back({"M380-X.log", "", "iso-8859-1", {'l', 'o', 'g', 0, 0xFF}});
    const std::string message = composeMessage(content, "BOUNDARY");

    EXPECT_NE(message.find("Subject: Printer: XBcc: evil@example.com\r\n"), std::string::npos);
    EXPECT_NE(message.find("To: \"a@example.com\" <a@example.com>,\r\n \"b@example.com\" "
                           "<b@example.com>\r\n"),
              std::string::npos);
    // Covers the subject and the bad recipient at once, as either could have started such a line.
    EXPECT_EQ(message.find("\r\nBcc:"), std::string::npos);
    EXPECT_NE(message.find("charset=\"iso-8859-1\""), std::string::npos);
    // The blank line in front ends the part's headers, so this also shows that the text begins
    // right after them.
    EXPECT_NE(message.find("\r\n\r\nline 1\r\n..\r\nline 3\r\n"), std::string::npos);
    EXPECT_NE(message.find("filename=\"M380-X.log\"\r\n\r\n" +
                           CBase64::Encode(std::string_view("log\0\xFF", 5), 76) + "\r\n"),
              std::string::npos);
    // The closing dot is left to CSmtp::SendMessage, so no line may consist of a single dot yet.
    EXPECT_EQ(message.find("\r\n.\r\n"), std::string::npos);
    // 14 is the length of the closing line: twelve characters and CR LF.
    EXPECT_EQ(message.substr(message.size() - 14), "--BOUNDARY--\r\n");
}

}  // namespace
}  // namespace vrk::mail
