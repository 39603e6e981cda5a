/*
 * Runs CSmtp over loopback against a small test server that records commands and mails. One test
 * follows a full delivery; the others make the dialogue fail by a refused recipient, by silence,
 * by unusable addresses, or by no server at all. failAt sets the server's answer to a chosen
 * command before the client connects. Most tests share reportMessage, which mixes good recipients
 * with one that must be skipped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/mail/Base64.h"
#include "platform/mail/Smtp.h"
#include "platform/mail/tests/support/SmtpTestServer.h"

namespace vrk::mail {
namespace {

CSmtpMessage reportMessage() {
    CSmtpMessage message;
    message.m_From = {"ret@example.com", "ret@example.com"};
    message.m_To = {"a@example.com", "a@example.com"};
    // The first entry holds '>' and a line break, so usableRecipients drops it and two recipients
    // remain with m_To.
    message.m_Recipients = {{"bad", "x@y>\r\nRCPT TO:<evil@example.com"},
                            {"b@example.com", "b@example.com"}};
    message.m_sSubject = "Printer: P1";
    message.m_BodyParts.push_back({"line one\n.\nlast line"});
    return message;
}

class Smtp : public testing::Test {
  protected:
    // Members are built in this order and destroyed in reverse, so the socket library is started
    // before the server exists and outlives it.
    vrk::WinsockSession winsock;
    SmtpTestServer server;
};

TEST_F(Smtp, SendsEnvelopeHeadersBodyAndAttachment) {
    const std::string logPath = "smtp_test_attachment.log";
    // The explicit length takes in the two bytes after the line end. Neither is printable text, so
    // a lossy path would show.
    const std::string logBytes("log line\r\n\x01\xFF", 12);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // SendMessage reads it.
    std::ofstream(logPath, std::ios::binary) << logBytes;
    CSmtpMessage message = reportMessage();
    message.m_Attachments.push_back({logPath, "M380-P1.log", "", "iso-8859-1"});

    CSmtp smtp;
    ASSERT_TRUE(smtp.Connect("127.0.0.1", server.port()));
    ASSERT_TRUE(smtp.SendMessage(message));
    // Sends the QUIT that is checked below, and ends the session the next line waits for.
    smtp.Disconnect();
    ASSERT_TRUE(server.waitForSessions(1));

    const auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    const ReceivedMail& mail = mails[0];
    EXPECT_TRUE(mail.completed);
    EXPECT_EQ(mail.mailFrom, "ret@example.com");
    // The unusable address is skipped, never smuggled into a command.
    EXPECT_EQ(mail.rcptTo, (std::vector<std::string>{"a@example.com", "b@example.com"}));
    EXPECT_NE(mail.data.find("Subject: Printer: P1\r\n"), std::string::npos);
    // A single dot is expected: toWireText doubled it for the wire, and the receiving side takes
    // the extra one off.
    EXPECT_NE(mail.data.find("line one\r\n.\r\nlast line\r\n"), std::string::npos);
    const size_t attachment = mail.data.find("filename=\"M380-P1.log\"\r\n\r\n");
    ASSERT_NE(attachment, std::string::npos);
    // 26 is the length of the text searched for: 22 characters and two line ends.
    const size_t start = attachment + 26;
    const auto decoded =
        CBase64::Decode(mail.data.substr(start, mail.data.find("\r\n--", start) - start));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), logBytes);
    EXPECT_EQ(server.commands().back(), "QUIT");
    std::remove(logPath.c_str());
}

TEST_F(Smtp, RefusedRecipientEndsWithQuit) {
    server.failAt("RCPT", "550 no such user");
    CSmtp smtp;
    ASSERT_TRUE(smtp.Connect("127.0.0.1", server.port()));
    EXPECT_FALSE(smtp.SendMessage(reportMessage()));
    ASSERT_TRUE(server.waitForSessions(1));
    const auto commands = server.commands();
    ASSERT_GE(commands.size(), 2u);
    // The first recipient is the last command before QUIT, so neither the second recipient nor
    // DATA was tried.
    EXPECT_EQ(commands[commands.size() - 2], "RCPT TO:<a@example.com>");
    EXPECT_EQ(commands.back(), "QUIT");
    EXPECT_TRUE(server.mails().empty() || !server.mails()[0].completed);
}

// The server stays silent after DATA and holds the connection for over a minute;
// the whole session may last ten. Only the reply limit can end the wait, so the
// call returning at all is the rule shown, however slow the machine.
TEST_F(Smtp, SilentServerIsGivenUpAfterTheReplyLimit) {
    server.failAt("DATA", "");
    CSmtp smtp(CSmtp::Timeouts{2000, 300, 600000});
    ASSERT_TRUE(smtp.Connect("127.0.0.1", server.port()));
    EXPECT_FALSE(smtp.SendMessage(reportMessage()));
    // It gave up waiting for the answer to DATA, not earlier.
    const auto commands = server.commands();
    // Searches the whole list instead of looking at its end, because quit still sends a QUIT after
    // the missing reply.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "DATA"), commands.end());
}

TEST_F(Smtp, NothingIsSentWithoutUsableSenderOrRecipient) {
    CSmtpMessage noRecipient = reportMessage();
    noRecipient.m_To = {"", ""};
    noRecipient.m_Recipients = {{"x", "<x@y>"}};
    CSmtpMessage noSender = reportMessage();
    noSender.m_From = {"", "a\r\nb"};
    for (const CSmtpMessage* message : {&noRecipient, &noSender}) {
        CSmtp smtp;
        // The connection must succeed, so that the false below can only come from SendMessage.
        ASSERT_TRUE(smtp.Connect("127.0.0.1", server.port()));
        EXPECT_FALSE(smtp.SendMessage(*message));
    }
    // HELO and QUIT are allowed here; a line starting with MAIL would mean the address check came
    // too late.
    for (const auto& command : server.commands()) {
        EXPECT_NE(command.rfind("MAIL", 0), 0u) << command;
    }
}

TEST(SmtpConnect, FailsWithoutServer) {
    // This test has no fixture, so it starts the socket library itself and runs no server.
    vrk::WinsockSession winsock;
    // A port that was just free: bound, read back and released again.
    sockaddr_in address{};
    {
        const vrk::Socket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, which lets the system pick a free one; getsockname then
        // reads it back.
        bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
        int length = sizeof(address);
        getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
    }

    CSmtp smtp(CSmtp::Timeouts{2000, 1000, 3000});
    // An empty name is refused before any lookup, whereas the next call really tries to connect to
    // a port without a listener.
    EXPECT_FALSE(smtp.Connect("", ntohs(address.sin_port)));
    EXPECT_FALSE(smtp.Connect("127.0.0.1", ntohs(address.sin_port)));
}

}  // namespace
}  // namespace vrk::mail
