// The service password kept as a salted digest: published SHA-256 vectors for the
// hash underneath, and the stored value as the program and an administrator use it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ServicePassword.h"

namespace {

// Writes each byte as two lower-case digits, high half first: 0xe3 gives digits[14] and digits[3],
// so "e3". The expected digests must be in lower case as well, because they are compared as text.
std::string Hex(const Sha256Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

TEST(Sha256Test, PublishedVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The lengths reach different padding paths. SHA-256 adds at least 9 bytes and works in blocks
    // of 64: the 56-byte input needs 65 and so spills into a second block, while the million bytes
    // fill exactly 15625 blocks and leave the padding a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        const auto digest = ComputeSha256(c.input.data(), c.input.size());
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(Hex(*digest), c.digest) << "input of " << c.input.size() << " bytes";
    }
}

// A Settings key of this test process only.
class ServicePasswordTest : public ::testing::Test {
  protected:
    // Only builds the path and writes nothing, so each test begins without a stored password. The
    // process id keeps test runs going on at the same time out of each other's key.
    void SetUp() override {
        m_key = CString((L"Software\\Ostrel\\diagtool-tests\\" +
                         std::to_wstring(GetCurrentProcessId()) + L"\\Settings\\")
                            .c_str());
    }
    // Deletes the process id's key, one level above Settings, and everything under it. The result
    // is ignored, since a test that stored nothing may have left no key to delete.
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Ostrel\\diagtool-tests\\" +
                                           std::to_wstring(GetCurrentProcessId()))
                                              .c_str());
    }

    // Reads the value straight from the registry, past the functions under test. A missing value,
    // one of another type or one over 256 bytes gives an empty vector, so callers check the size
    // before they index into it.
    std::vector<uint8_t> StoredBytes() const {
        std::vector<uint8_t> data(256);
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, m_key, kServicePasswordValue, RRF_RT_ANY, &type,
                         data.data(), &size) != ERROR_SUCCESS ||
            type != REG_BINARY)
            return {};
        data.resize(size);
        return data;
    }

    CString m_key;
};

// An empty entry must be refused as well: no password set does not mean that an empty one is
// accepted.
TEST_F(ServicePasswordTest, WithoutTheSettingEveryEntryIsRefused) {
    EXPECT_FALSE(IsServicePasswordSet(m_key));
    for (const wchar_t* entry : {L"", L"abc1234", L"password"})
        EXPECT_FALSE(CheckServicePassword(m_key, CString(entry)));
}

TEST_F(ServicePasswordTest, TheLowerCasedEntryMustMatchExactly) {
    ASSERT_TRUE(SetServicePassword(m_key, CString(L"abc1234")));
    ASSERT_TRUE(IsServicePasswordSet(m_key));
    struct Case {
        const wchar_t* entry;
        bool accepted;
    };
    // The dialog lower-cases the entry before it asks; the check takes it as given.
    const Case cases[] = {{L"abc1234", true}, {L"abc1234 ", false}, {L" abc1234", false},
                          {L"abc123", false}, {L"abc12345", false}, {L"ABC1234", false},
                          {L"", false}};
    // The near misses are one character short, one too long, padded with a space on either side,
    // or in another case, so a prefix match or a trimmed comparison would be caught.
    for (const Case& c : cases)
        EXPECT_EQ(CheckServicePassword(m_key, CString(c.entry)), c.accepted)
            << "entry \"" << std::string(c.entry, c.entry + wcslen(c.entry)) << "\"";
}

TEST_F(ServicePasswordTest, SettingLowerCasesThePassword) {
    ASSERT_TRUE(SetServicePassword(m_key, CString(L"AbC1234")));
    EXPECT_TRUE(CheckServicePassword(m_key, CString(L"abc1234")));
}

TEST_F(ServicePasswordTest, StoresSaltAndDigestNeverTheText) {
    ASSERT_TRUE(SetServicePassword(m_key, CString(L"abc1234")));
    const std::vector<uint8_t> first = StoredBytes();
    // Must stop the test on failure, because the iterator arithmetic below relies on the salt and
    // the digest both being there.
    ASSERT_EQ(first.size(), kServicePasswordSaltBytes + sizeof(Sha256Digest));
    const std::string bytes(first.begin(), first.end());
    const std::wstring wide = L"abc1234";
    EXPECT_EQ(bytes.find("abc1234"), std::string::npos);
    // The second search looks for the text as it lies in memory, two bytes for each character, so
    // 14 bytes for "abc1234". The narrow search alone would miss it, because of the zero byte
    // after each letter.
    EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)),
              std::string::npos);

    // The digest is SHA-256 of the salt and the text as UTF-16LE.
    std::vector<uint8_t> salted(first.begin(), first.begin() + kServicePasswordSaltBytes);
    const auto* text = reinterpret_cast<const uint8_t*>(wide.data());
    salted.insert(salted.end(), text, text + wide.size() * sizeof(wchar_t));
    const auto digest = ComputeSha256(salted.data(), salted.size());
    ASSERT_TRUE(digest.has_value());
    EXPECT_TRUE(
        std::equal(digest->begin(), digest->end(), first.begin() + kServicePasswordSaltBytes));

    // Each setting draws a new salt.
    ASSERT_TRUE(SetServicePassword(m_key, CString(L"abc1234")));
    // The same password stored twice must give different bytes, and the check must still accept it
    // with the new salt.
    EXPECT_NE(StoredBytes(), first);
    EXPECT_TRUE(CheckServicePassword(m_key, CString(L"abc1234")));
}

TEST_F(ServicePasswordTest, AValueOfAnotherSizeOrTypeCountsAsNoSetting) {
    ASSERT_TRUE(SetServicePassword(m_key, CString(L"abc1234")));
    std::vector<uint8_t> stored = StoredBytes();
    // One byte short but still REG_BINARY, so here the size alone has to rule the value out. The
    // second half does the same for the type, with the password itself stored as REG_SZ.
    stored.pop_back();
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, m_key, kServicePasswordValue, REG_BINARY,
                              stored.data(), static_cast<DWORD>(stored.size())),
              ERROR_SUCCESS);
    EXPECT_FALSE(CheckServicePassword(m_key, CString(L"abc1234")));
    const wchar_t text[] = L"abc1234";
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, m_key, kServicePasswordValue, REG_SZ, text, sizeof text),
        ERROR_SUCCESS);
    EXPECT_FALSE(IsServicePasswordSet(m_key));
    EXPECT_FALSE(CheckServicePassword(m_key, CString(L"abc1234")));
}

TEST_F(ServicePasswordTest, CommandLineSwitchesSetAndClearIt) {
    struct Case {
        const wchar_t* line;
        std::optional<bool> outcome;
        bool setAfterwards;
    };
    // The rows run in order on one key, so each starts from the state the row before left. No
    // switch gives nullopt, a set switch without a password gives false and stores nothing, and
    // the second clear in a row still reports true. Either switch character and any letter case
    // are taken.
    const Case cases[] = {
        {L"diagtool.exe", std::nullopt, false},
        {L"diagtool.exe /SetServicePassword", false, false},
        {L"diagtool.exe /SetServicePassword \"Se cret\"", true, true},
        {L"diagtool.exe -clearservicepassword", true, false},
        {L"diagtool.exe -setservicepassword abc1234", true, true},
        {L"diagtool.exe /ClearServicePassword", true, false},
        {L"diagtool.exe /ClearServicePassword", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunServicePasswordCommand(m_key, c.line), c.outcome)
            << std::string(c.line, c.line + wcslen(c.line));
        EXPECT_EQ(IsServicePasswordSet(m_key), c.setAfterwards);
    }
    // The last row cleared the password, so it is set again here. The quoted argument must keep
    // its space and is stored in lower case: "Se cret" is then matched by "se cret".
    ASSERT_TRUE(RunServicePasswordCommand(m_key, L"diagtool.exe /SetServicePassword \"Se cret\""));
    EXPECT_TRUE(CheckServicePassword(m_key, CString(L"se cret")));
}

}  // namespace
