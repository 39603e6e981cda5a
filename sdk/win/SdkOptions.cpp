/*
 * Loads and saves printer options as registry values through OptionsKey, a short-lived wrapper
 * around one open key. A load opens the key for reading and converts what it finds into a struct
 * that starts with its defaults; a save also asks for write access and narrows wide texts first.
 * The two multi-string functions turn the raw bytes of the address list into separate texts and
 * back. The load and save functions catch exceptions themselves and only trace them, so a load cut
 * short returns the fields filled in up to then.
 */
#include "sdk/win/SdkOptions.h"

#include <windows.h>

#include <limits>

#include "vrk/win/Owners.h"
#include "vrk/win/TextConversion.h"
#include "vrk/win/Trace.h"

namespace vrk::sdk {

namespace {

// Keeps the key open for the length of one load or save. When the key could not be opened m_key
// stays empty, and each read or write tests for that before it touches the registry.
class OptionsKey {
  public:
    explicit OptionsKey(REGSAM access) {
        // RegCreateKeyExA opens an existing key and creates a missing one, so even a load can
        // bring the key into being.
        if (RegCreateKeyExA(HKEY_USERS, kOptionsKey, 0, nullptr, 0, access, nullptr, m_key.put(),
                            nullptr) != ERROR_SUCCESS) {
            m_key.release();  // a failed create leaves no key to close
        }
    }
    OptionsKey(const OptionsKey&) = delete;
    OptionsKey& operator=(const OptionsKey&) = delete;

    // Writes value only on success, so a caller can preset a default and ignore the result.
    bool readDword(const char* name, uint32_t& value) const {
        if (!m_key) return false;
        DWORD data = 0;
        DWORD size = sizeof data;
        // Four bytes whatever the value's type; a longer value counts as missing.
        if (RegQueryValueExA(m_key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data),
                             &size) != ERROR_SUCCESS ||
            size != sizeof data) {
            return false;
        }
        value = data;
        return true;
    }
    // Only a stored 1 is true: a 2 reads as false, just like a missing value.
    bool readFlag(const char* name) const {
        uint32_t value = 0;
        return readDword(name, value) && value == 1;
    }
    // A text value of at most kOptionTextBytes that ends with its zero, else empty.
    std::string readText(const char* name) const {
        if (!m_key) return {};
        char buffer[kOptionTextBytes] = {};
        DWORD size = sizeof buffer;
        DWORD type = 0;
        // The test for size 0 must come before buffer[size - 1], which would otherwise index
        // outside the buffer.
        if (RegQueryValueExA(m_key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                             &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || buffer[size - 1] != 0) {
            return {};
        }
        return std::string(buffer);
    }
    std::string readMultiText(const char* name) const {
        if (!m_key) return {};
        std::string buffer(kToAddressesReadBytes, '\0');
        DWORD size = kToAddressesReadBytes;
        DWORD type = 0;
        // A list longer than the buffer makes the query fail and so reads as empty, not as a
        // shortened list.
        if (RegQueryValueExA(m_key.get(), name, nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS ||
            type != REG_MULTI_SZ) {
            return {};
        }
        // Cut to the bytes really stored, so that parseMultiString tests the list's own last two
        // bytes and not the unused tail of the buffer.
        buffer.resize(size);
        return buffer;
    }

    void writeDword(const char* name, uint32_t value) const {
        if (!m_key) return;
        const DWORD data = value;
        RegSetValueExA(m_key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                       sizeof data);
    }
    // Longer texts are cut to what a load can read back.
    void writeText(const char* name, std::string text) const {
        if (!m_key) return;
        // A text of 300 bytes is cut to 259; with its zero it then fills the 260 bytes that
        // readText accepts.
        if (text.size() >= kOptionTextBytes) text.resize(kOptionTextBytes - 1);
        RegSetValueExA(m_key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }
    // The data must already carry its zeros, as formatMultiString builds it; its size is passed on
    // unchanged.
    void writeMultiText(const char* name, const std::string& data) const {
        if (!m_key) return;
        RegSetValueExA(m_key.get(), name, 0, REG_MULTI_SZ,
                       reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    }

  private:
    vrk::RegKey m_key;
};

uint32_t secondsToMs(uint32_t seconds) {
    // A time-out too long for 32 bits of milliseconds waits as long as it can.
    const uint64_t ms = uint64_t{seconds} * 1000;
    // For example, 25 gives 25000 and 4294967 gives 4294967000, which still fits; 4294968 would
    // pass 4294967295 and is held there.
    return ms > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                     : static_cast<uint32_t>(ms);
}

}  // namespace

// For the five bytes a 0 b 0 0 the loop takes a at 0, b at 2, then finds an empty text at 4 and
// skips it. An empty text in the middle is skipped too and does not end the list.
std::vector<std::string> parseMultiString(const std::string& data) {
    std::vector<std::string> texts;
    if (data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) return texts;
    size_t p = 0;
    while (p < data.size()) {
        const size_t end = data.find('\0', p);
        if (end == std::string::npos) break;
        if (end > p) texts.push_back(data.substr(p, end - p));
        p = end + 1;
    }
    return texts;
}

// An empty list gives a single zero byte. parseMultiString finds that too short and returns the
// empty list again, so the round trip holds.
std::string formatMultiString(const std::vector<std::string>& texts) {
    std::string data;
    for (const std::string& text : texts) {
        // A text cannot hold its own terminator.
        data.append(text.c_str());
        data.push_back('\0');
    }
    data.push_back('\0');
    return data;
}

UsbTimeouts loadTimeouts() {
    UsbTimeouts timeouts;
    try {
        const OptionsKey key(KEY_READ);
        uint32_t seconds = 0;
        // The registry holds seconds while the struct holds milliseconds; a missing value leaves
        // the struct's default in place.
        if (key.readDword("ReadTimeout", seconds)) timeouts.readMs = secondsToMs(seconds);
        if (key.readDword("WriteTimeout", seconds)) timeouts.writeMs = secondsToMs(seconds);
    } catch (...) {
        VRK_TRACE("TWPM380 reading the time-outs: an exception swallowed");
    }
    return timeouts;
}

ReportingOptions loadReportingOptions() {
    ReportingOptions options;
    try {
        const OptionsKey key(KEY_READ);
        options.logging = key.readFlag("Logging");
        // The result can be ignored because a failed read leaves the default maximum untouched.
        key.readDword("LoggingMax", options.loggingMaxKB);
        options.loggingFolder = widen(key.readText("LoggingDirectory"));
        options.sendEMail = key.readFlag("EMail");
        options.mailServer = widen(key.readText("EMailServer"));
        options.returnAddress = widen(key.readText("EMailReturnAddress"));
        for (const std::string& address : parseMultiString(key.readMultiText("EMailToAddresses"))) {
            options.toAddresses.push_back(widen(address));
        }
        options.attachLog = key.readFlag("EMailAttachLog");
    } catch (...) {
        VRK_TRACE("TWPM380 reading the reporting options: an exception swallowed");
    }
    return options;
}

void saveLoggingOptions(bool logging, const std::wstring& folder, uint32_t maxKB) {
    try {
        const OptionsKey key(KEY_READ | KEY_WRITE);
        key.writeDword("Logging", logging ? 1 : 0);
        key.writeDword("LoggingMax", maxKB);
        key.writeText("LoggingDirectory", narrow(folder));
    } catch (...) {
        VRK_TRACE("TWPM380 writing the logging options: an exception swallowed");
    }
}

void saveEMailOptions(const ReportingOptions& options) {
    try {
        const OptionsKey key(KEY_READ | KEY_WRITE);
        key.writeDword("EMail", options.sendEMail ? 1 : 0);
        key.writeText("EMailServer", narrow(options.mailServer));
        key.writeText("EMailReturnAddress", narrow(options.returnAddress));
        std::vector<std::string> addresses;
        for (const std::wstring& address : options.toAddresses)
            addresses.push_back(narrow(address));
        key.writeMultiText("EMailToAddresses", formatMultiString(addresses));
        key.writeDword("EMailAttachLog", options.attachLog ? 1 : 0);
    } catch (...) {
        VRK_TRACE("TWPM380 writing the e-mail options: an exception swallowed");
    }
}

}  // namespace vrk::sdk
