// The SDK's options in the registry of the default user, read and written as the
// Printer object does it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "SdkTestSupport.h"
#include "sdk/win/SdkOptions.h"

namespace vrk::sdk::test {
namespace {

using vrk::ComPtr;
using vrk::Variant;

// Gives each test an empty options key and an open handle to it. The helpers write and read raw
// values through that handle, so the SDK's loading and saving are checked against the registry
// itself and not only against each other. Options the machine already held under this key are
// lost.
class SdkOptions : public testing::Test {
  protected:
    void SetUp() override {
        // The result is ignored, since the key need not exist yet.
        RegDeleteTreeA(HKEY_USERS, kOptionsKey);
        ASSERT_EQ(RegCreateKeyExA(HKEY_USERS, kOptionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  key.put(), nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // The handle is closed first because Windows removes a deleted key only once its last
        // handle is closed.
        key.close();
        RegDeleteTreeA(HKEY_USERS, kOptionsKey);
    }
    void setDword(const char* name, DWORD value) {
        RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
    }
    // Stores exactly the bytes given, so a caller must include any terminating zeros and can also
    // leave them out or write a size that does not suit the type.
    void setRaw(const char* name, DWORD type, const std::string& data) {
        RegSetValueExA(key.get(), name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
    }
    DWORD dword(const char* name) {
        // A missing value leaves the start value in place, so it reads as 0xFFFFFFFF and cannot
        // pass for a stored 0.
        DWORD value = 0xFFFFFFFF, size = sizeof value;
        RegQueryValueExA(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        return value;
    }

    vrk::RegKey key;
};

TEST_F(SdkOptions, MissingKeyGivesTheDefaults) {
    // SetUp has created the key, so it has to go again before the defaults for a missing key can
    // be seen.
    key.close();
    ASSERT_EQ(RegDeleteTreeA(HKEY_USERS, kOptionsKey), ERROR_SUCCESS);
    const UsbTimeouts timeouts = loadTimeouts();
    // The defaults are in milliseconds, while stored timeouts are in seconds: the next test stores
    // 3 and reads 3000.
    EXPECT_EQ(timeouts.readMs, 25000u);
    EXPECT_EQ(timeouts.writeMs, 5000u);
    const ReportingOptions options = loadReportingOptions();
    EXPECT_FALSE(options.logging);
    EXPECT_FALSE(options.sendEMail);
    EXPECT_FALSE(options.attachLog);
    EXPECT_EQ(options.loggingMaxKB, 0u);
    EXPECT_TRUE(options.loggingFolder.empty());
    EXPECT_TRUE(options.mailServer.empty());
    EXPECT_TRUE(options.toAddresses.empty());
}

TEST_F(SdkOptions, StoredValuesAreReadByTheirRules) {
    setDword("ReadTimeout", 3);
    setDword("WriteTimeout", 0xFFFFFFFF);  // too long for milliseconds: as long as possible
    setDword("Logging", 2);                // only 1 is on
    setDword("EMailAttachLog", 1);
    setRaw("LoggingMax", REG_BINARY, std::string("\x10\x00\x00\x00\x00", 5));  // over 4 bytes
    setRaw("EMailServer", REG_SZ, std::string(300, 'x') + '\0');  // over the 260-byte limit
    // The explicit length of 15 takes in the terminating zero after the 14 characters; the loaded
    // text must come back without it.
    setRaw("EMailReturnAddress", REG_SZ, std::string("me@example.com\0", 15));
    // Two strings with a zero each, then the zero that ends the list. Without the length,
    // std::string would stop at the first zero and hold only "a".
    setRaw("EMailToAddresses", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
    const UsbTimeouts timeouts = loadTimeouts();
    EXPECT_EQ(timeouts.readMs, 3000u);
    EXPECT_EQ(timeouts.writeMs, 0xFFFFFFFFu);
    const ReportingOptions options = loadReportingOptions();
    EXPECT_FALSE(options.logging);
    EXPECT_TRUE(options.attachLog);
    // An oversized value is dropped, not cut: the first four bytes alone would have given 16.
    EXPECT_EQ(options.loggingMaxKB, 0u);
    // Here too the 301 bytes give an empty text rather than a shortened one.
    EXPECT_TRUE(options.mailServer.empty());
    EXPECT_EQ(options.returnAddress, L"me@example.com");
    EXPECT_EQ(options.toAddresses, (std::vector<std::wstring>{L"a", L"b"}));
}

TEST_F(SdkOptions, ALongToAddressListIsSavedWhole) {
    ReportingOptions options;
    // Forty addresses of 20 to 22 characters come to several hundred characters, far more than the
    // 260 bytes that limit a single text such as the mail server.
    for (int i = 0; i < 40; ++i) {
        options.toAddresses.push_back(L"service-" + std::to_wstring(i) + L"@example.com");
    }
    saveEMailOptions(options);
    EXPECT_EQ(loadReportingOptions().toAddresses, options.toAddresses);
    // Saving an empty list must replace the stored one; otherwise the forty addresses would still
    // be loaded.
    options.toAddresses.clear();
    saveEMailOptions(options);
    EXPECT_TRUE(loadReportingOptions().toAddresses.empty());
}

TEST_F(SdkOptions, PrinterMethodsSaveAndAnswerTheOptions) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        // The inner block releases the printer and the variants before CoUninitialize runs.
        ComPtr<IPrinter> printer;
        // Creates the object through its registration, so the server must be registered when this
        // test runs.
        ASSERT_EQ(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                                   printer.putVoid()),
                  S_OK);
        vrk::Bstr folder(L"C:\\logs");
        // Only VARIANT_TRUE (-1) is on.
        EXPECT_EQ(printer->SetLoggingOptions(folder.get(), 64, 1), S_OK);
        EXPECT_EQ(dword("Logging"), 0u);
        EXPECT_EQ(dword("LoggingMax"), 64u);
        Variant dir, max, log;
        EXPECT_EQ(printer->GetLoggingOptions(&dir, &max, &log), S_OK);
        // The flag comes back as a VT_I2 holding 0 or -1, not as a VT_BOOL.
        EXPECT_EQ(V_VT(log.get()), VT_I2);
        EXPECT_EQ(V_I2(log.get()), 0);
        EXPECT_EQ(std::wstring(V_BSTR(dir.get())), L"C:\\logs");

        EXPECT_EQ(printer->SetLoggingOptions(folder.get(), 64, VARIANT_TRUE), S_OK);
        EXPECT_EQ(dword("Logging"), 1u);
        EXPECT_EQ(printer->GetLoggingOptions(&dir, &max, &log), S_OK);
        EXPECT_EQ(V_I2(log.get()), -1);
        EXPECT_EQ(printer->SetLoggingOptions(folder.get(), 0, VARIANT_FALSE), S_OK);

        // A to-address list in a form not accepted is the empty list.
        Variant notAList;
        // A single number is no list, yet the call succeeds and still saves the other settings.
        V_VT(notAList.get()) = VT_I4;
        vrk::Bstr server(L"mail.example.com"), from(L"sdk@example.com");
        EXPECT_EQ(printer->SetEMailOptions(server.get(), from.get(), *notAList.get(), VARIANT_FALSE,
                                           VARIANT_TRUE),
                  S_OK);
        Variant mailServer, returnAddress, to, send, attach;
        EXPECT_EQ(printer->GetEMailOptions(&mailServer, &returnAddress, &to, &send, &attach), S_OK);
        EXPECT_EQ(std::wstring(V_BSTR(mailServer.get())), L"mail.example.com");
        // An empty list is answered as VT_EMPTY, not as an array without elements, so a client
        // must check the type before it reads one.
        EXPECT_EQ(V_VT(to.get()), VT_EMPTY);
        // The two flags were given different values, so a mix-up between sending and attaching
        // would show.
        EXPECT_EQ(V_I2(send.get()), 0);
        EXPECT_EQ(V_I2(attach.get()), -1);
        EXPECT_EQ(dword("EMailAttachLog"), 1u);
        EXPECT_TRUE(loadReportingOptions().toAddresses.empty());
        printer->SetEMailOptions(nullptr, nullptr, *notAList.get(), VARIANT_FALSE, VARIANT_FALSE);
    }
    CoUninitialize();
}

}  // namespace
}  // namespace vrk::sdk::test
