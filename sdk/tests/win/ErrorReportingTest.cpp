/*
 * Follows an error from a COM method body to each place it is reported. Reporter runs a body
 * through comMethod; what the body throws or reports becomes an HRESULT and COM error information,
 * and depending on options and flags also event log entries, a log line and a mail. The fixture
 * catches these with an observer, a recording log writer and a local SMTP server. Options,
 * observer, writer and port are set through free functions and outlive a test, so SetUp replaces
 * them and TearDown puts them back.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "SdkTestSupport.h"
#include "platform/mail/Base64.h"
#include "platform/mail/tests/support/SmtpTestServer.h"
#include "sdk/win/EMailReport.h"
#include "sdk/win/ErrorReporting.h"
#include "sdk/win/LogFileWriter.h"
#include "sdk/win/ReportingOptions.h"

namespace vrk::sdk::test {
namespace {

// The arguments of one writeEntry call, copied so they can be checked after the call has returned.
struct LogEntry {
    std::string path;
    std::string tag;
    uint32_t optionSet;
    uint32_t maxSizeKB;
    std::string text;
};

// Takes the place of the log writer, so the tests check what would be logged without a file being
// written.
class RecordingLog : public LogFileWriter {
  public:
    void writeEntry(const std::string& path, const char* tag, uint32_t optionSet,
                    uint32_t maxSizeKB, const std::string& text) override {
        entries.push_back({path, tag, optionSet, maxSizeKB, text});
    }
    std::vector<LogEntry> entries;
};

// A printing COM class as far as reporting goes: it runs bodies as COM methods.
class Reporter : public ErrorReporting {
  public:
    Reporter() : ErrorReporting("Ostrel Photo Printer M380", &CLSID_Printer, &IID_IPrinter) {}
    // While the body runs, comMethod holds the name as the operation name, which becomes the
    // prefix of the error text.
    template <class Body>
    HRESULT method(const char* name, Body body) {
        return comMethod(name, body);
    }
};

// A QWP error counts as a protocol error, and its status becomes the low 16 bits of the HRESULT.
// The description given here must not turn up in a report.
vrk::Error protocolError(uint32_t status) {
    return vrk::Error("QWP", status, vrk::Error::kSevFatal, "device said no");
}

class Reporting : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // Taken before the first change, so TearDown can restore what was there.
        saved = reportingOptions();
        setEventLogObserver([this](const EventLogEntry& entry) {
            // Guards the list should entries arrive from more than one thread.
            std::lock_guard<std::mutex> guard(mutex);
            events.push_back(entry);
        });
        setLogFileWriter(&log);
        // Directs mail to the port the local test server listens on.
        setSmtpPort(server.port());
        ReportingOptions options;
        options.mailServer = L"127.0.0.1";
        options.returnAddress = L"sdk@example.com";
        options.toAddresses = {L"first@example.com", L"second@example.com", L"third@example.com"};
        options.loggingFolder = L"C:\\logs";
        options.loggingMaxKB = 64;
        setReportingOptions(options);
        // The name shows up in the mail subject and body and in the log file's name.
        reporter.setPrinterName(L"M410 #1");
    }
    void TearDown() override {
        // The observer captures this fixture and the writer is one of its members, so both must be
        // detached before the fixture is destroyed.
        setEventLogObserver({});
        setLogFileWriter(nullptr);
        setSmtpPort(0);
        setReportingOptions(saved);
        CoUninitialize();
    }
    // Changes a copy of the current options and stores it whole, so fields left alone keep their
    // values. The parameter is a plain function pointer: lambdas passed here can't capture.
    void set(void (*change)(ReportingOptions&)) {
        ReportingOptions options = reportingOptions();
        change(options);
        setReportingOptions(options);
    }
    // A mail goes out before the report returns, and the server takes one session
    // at a time: a test mail sent now is the first the server receives unless
    // something before it sent one.
    void expectNoMailBeforeATestMail() {
        reporter.TestEMail();
        ASSERT_TRUE(server.waitForSessions(1));
        const auto mails = server.mails();
        ASSERT_FALSE(mails.empty());
        EXPECT_NE(mails[0].data.find("Subject: Ostrel Photo Printer M380 - Test\r\n"),
                  std::string::npos)
            << mails[0].data;
    }

    ReportingOptions saved;
    std::mutex mutex;
    std::vector<EventLogEntry> events;
    RecordingLog log;
    mail::SmtpTestServer server;
    Reporter reporter;
};

TEST_F(Reporting, ProtocolErrorIsReportedEverywhereAndMailedWithTheLog) {
    set([](ReportingOptions& o) {
        o.sendEMail = true;
        o.attachLog = true;
        o.logging = true;
    });
    // The log file the mail attaches.
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    const std::wstring folder = std::wstring(dir) + L"sdk_mail_logs";
    CreateDirectoryW(folder.c_str(), nullptr);
    // Must equal the name the reporter derives from the printer name "M410 #1", or the mail finds
    // no log to attach.
    const std::wstring logFile = folder + L"\\M380-M410 #1.log";
    {
        // The file is opened without sharing, so this block has to close it before the mail can
        // read it.
        const vrk::UniqueHandle file(
            CreateFileW(logFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        // 25 is the length of the line with its CR and LF, without the terminator.
        WriteFile(file.get(), "TWP 05:00:00 - log line\r\n", 25, &written, nullptr);
    }
    // The folder is a local variable, which a lambda for set() could not capture, so the options
    // are changed by hand.
    ReportingOptions options = reportingOptions();
    options.loggingFolder = folder;
    setReportingOptions(options);

    // 0x2001 is added to 0x80040000, giving 0x80042001.
    const HRESULT hr = reporter.method("OpenJob", []() -> HRESULT { throw protocolError(0x2001); });
    const std::string text = "OpenJob Failed! - Check Ribbon (Ribbon is out or jammed).\r\n";
    EXPECT_EQ(hr, static_cast<HRESULT>(0x80042001));
    std::wstring source;
    GUID guid{};
    EXPECT_EQ(errorDescription(&source, &guid), std::wstring(text.begin(), text.end()));
    EXPECT_EQ(source, L"TWPM380.Printer.1");
    EXPECT_TRUE(IsEqualGUID(guid, IID_IPrinter));
    // The operation name is cleared once the method ends, so it can't prefix a later error.
    EXPECT_STREQ(reporter.operationName(), "");

    // A protocol error makes two entries with the same text: one whose ID is 0xC0000000 plus the
    // code, then the general one that other errors get as well.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].eventId, 0xC0002001u);
    EXPECT_EQ(events[1].eventId, 0xC0000001u);
    for (const auto& event : events) {
        EXPECT_EQ(event.source, "Ostrel Photo Printer M380");
        EXPECT_EQ(event.type, EVENTLOG_ERROR_TYPE);
        EXPECT_EQ(event.texts, std::vector<std::string>{text});
    }
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].path, std::string(logFile.begin(), logFile.end()));
    EXPECT_EQ(log.entries[0].tag, "TWP");
    EXPECT_EQ(log.entries[0].optionSet, 0x15u);
    EXPECT_EQ(log.entries[0].maxSizeKB, 64u);
    EXPECT_EQ(log.entries[0].text, text);

    ASSERT_TRUE(server.waitForSessions(1));
    const auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    const auto& mail = mails[0];
    EXPECT_TRUE(mail.completed);
    EXPECT_EQ(mail.mailFrom, "sdk@example.com");
    EXPECT_EQ(mail.rcptTo, (std::vector<std::string>{"first@example.com", "second@example.com",
                                                     "third@example.com"}));
    EXPECT_NE(mail.data.find("Subject: Printer: M410 #1\r\n"), std::string::npos);
    // The recipients share one To header; the lines after the first begin with a space, which
    // marks them as its continuation.
    EXPECT_NE(mail.data.find("To: \"first@example.com\" <first@example.com>,\r\n"
                             " \"second@example.com\" <second@example.com>,\r\n"
                             " \"third@example.com\" <third@example.com>\r\n"),
              std::string::npos);
    EXPECT_NE(mail.data.find("\r\nDate: "), std::string::npos);
    EXPECT_NE(mail.data.find("charset=\"iso-8859-1\""), std::string::npos);
    EXPECT_NE(mail.data.find("\r\n\r\nOstrel Photo Printer M380 \r\nPrinter: M410 #1\r\n"
                             "Error: 0x2001\r\nDescription: " +
                             text + "\r\n"),
              std::string::npos);
    const std::string attachment = "filename=\"M380-M410 #1.log\"\r\n\r\n";
    const size_t name = mail.data.find(attachment);
    ASSERT_NE(name, std::string::npos);
    // The blank line after the file name ends the part's headers, so the Base64 text starts here
    // and runs up to the next boundary, which begins with "--" on a new line.
    const size_t start = name + attachment.size();
    const auto attached =
        CBase64::Decode(mail.data.substr(start, mail.data.find("\r\n--", start) - start));
    ASSERT_TRUE(attached.has_value());
    EXPECT_EQ(std::string(attached->begin(), attached->end()), "TWP 05:00:00 - log line\r\n");
    // The file goes first, because RemoveDirectoryW removes only an empty folder.
    DeleteFileW(logFile.c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST_F(Reporting, StatusQueryFlagsSuppressEventLogAndMailWithoutTouchingOptions) {
    set([](ReportingOptions& o) {
        o.sendEMail = true;
        o.logging = true;
    });
    const HRESULT hr = reporter.method("GetPrinterStatus", [this]() -> HRESULT {
        // Both flags are off for this one report: no event and no mail, although the options ask
        // for mail. The log line is still written.
        return reporter.ReportError(protocolError(0x0503), ReportFlags{false, false});
    });
    EXPECT_EQ(hr, static_cast<HRESULT>(0x80040503));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(log.entries.size(), 1u);
    EXPECT_TRUE(reportingOptions().sendEMail);
    EXPECT_EQ(errorDescription(), L"GetPrinterStatus Failed! - The printer is off-line.\r\n");
    expectNoMailBeforeATestMail();
}

TEST_F(Reporting, NonProtocolErrorsAndArgumentErrors) {
    set([](ReportingOptions& o) { o.sendEMail = true; });
    // Logging off: no log line; the event log gets the text entry only.
    EXPECT_EQ(reporter.method("BeginJob",
                              []() -> HRESULT {
                                  // ID 3 of this component becomes 0x9403, so the method returns
                                  // 0x80049403.
                                  throw vrk::Error("TallwindLexantoJobBuilder", 3,
                                                   vrk::Error::kSevFatal, nullptr);
                              }),
              static_cast<HRESULT>(0x80049403));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, 0xC0000001u);
    EXPECT_TRUE(log.entries.empty());

    // An accessor has no operation name.
    EXPECT_EQ(reporter.ReportHResult(E_INVALIDARG), E_INVALIDARG);
    EXPECT_EQ(errorDescription(), L"Win32 error.");
    // Inside a method the same report gains the operation prefix, while the HRESULT passes through
    // unchanged.
    EXPECT_EQ(reporter.method("Open", [this] { return reporter.ReportHResult(E_POINTER); }),
              E_POINTER);
    EXPECT_EQ(errorDescription(), L"Open Failed!\nWin32 error.");

    // Nothing but an HRESULT crosses the COM boundary.
    EXPECT_EQ(reporter.method("Close", []() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(reporter.method("Close", []() -> HRESULT { throw std::runtime_error("x"); }),
              E_UNEXPECTED);
    EXPECT_EQ(errorDescription(), L"Close Failed!\nWin32 error.");
    EXPECT_STREQ(reporter.operationName(), "");
    // Mail was switched on throughout, so a test mail arriving first shows that none of these
    // errors sent one.
    expectNoMailBeforeATestMail();
}

TEST_F(Reporting, TestMailGoesWithoutAttachmentAndLeavesTheOptions) {
    set([](ReportingOptions& o) { o.attachLog = true; });
    reporter.TestEMail();
    ASSERT_TRUE(server.waitForSessions(1));
    const auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].data.find("Subject: Ostrel Photo Printer M380 - Test\r\n"),
              std::string::npos);
    EXPECT_NE(mails[0].data.find("This is a test email for the Ostrel Photo Printer M380"),
              std::string::npos);
    // The log is left out although attachLog is set, and the option must still be set afterwards.
    EXPECT_EQ(mails[0].data.find("filename="), std::string::npos);
    EXPECT_TRUE(reportingOptions().attachLog);
}

TEST_F(Reporting, UnusableMailOptionsSendNothing) {
    reporter.setPrinterName(L"P\r\nBcc: x@example.com");
    set([](ReportingOptions& o) {
        o.sendEMail = true;
        // None of these can be a recipient: one is empty, one carries a line break with an SMTP
        // command, one has angle brackets. With no address left, no mail goes out.
        o.toAddresses = {L"", L"a@b\r\nRCPT TO:<evil@example.com>", L"<x@y>"};
    });
    reporter.method("OpenJob", []() -> HRESULT { throw protocolError(0x2001); });
    set([](ReportingOptions& o) {
        o.toAddresses = {L"ok@example.com"};
        // Now the recipient is usable but the sender is empty, which stops the test mail as well.
        o.returnAddress = L"";
    });
    reporter.TestEMail();

    // A usable list: the printer name cannot add header lines.
    set([](ReportingOptions& o) { o.returnAddress = L"sdk@example.com"; });
    // This test mail must be the first the server sees, which proves that both attempts above sent
    // nothing.
    expectNoMailBeforeATestMail();
    reporter.method("OpenJob", []() -> HRESULT { throw protocolError(0x2001); });
    // Session one was the test mail, so the error's mail is the second.
    ASSERT_TRUE(server.waitForSessions(2));
    const auto mails = server.mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_NE(mails[1].data.find("Subject: Printer: PBcc: x@example.com\r\n"), std::string::npos);
    // The headers end at the first blank line; cutting there keeps the body out of the search for
    // a Bcc line.
    const std::string headers = mails[1].data.substr(0, mails[1].data.find("\r\n\r\n"));
    EXPECT_EQ(headers.find("\r\nBcc:"), std::string::npos);
}

}  // namespace
}  // namespace vrk::sdk::test
