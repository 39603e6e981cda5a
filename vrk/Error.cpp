/*
 * Implements the error object that carries an ID, severity, component, description and two source
 * locations: the latest and the first. It owns copies of its texts, and since it must not throw, a
 * failed allocation leaves a text null. The constructors go through set() or copyFrom(), clear()
 * frees what they stored, and reportText() lays it out for reading.
 */
#include "vrk/Error.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace vrk {

namespace {

// An allocation failure leaves the field without text; nothing may throw here.
char* copyText(const char* text) noexcept {
    // A null text stays null, which set() takes to mean "keep the old one".
    if (text == nullptr) return nullptr;
    size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

// Resetting the pointer makes a second release harmless, as deleting null does nothing.
void releaseText(char*& text) noexcept {
    delete[] text;
    text = nullptr;
}

}  // namespace

// Each platform keeps the slot its own way (posix/ and win/ThreadError*.cpp).
thread_local Error& defaultError = detail::threadDefaultError();

const char* severityName(uint32_t severity) noexcept {
    switch (severity) {
        case Error::kSevRetry:
            return "kSevRetry";
        case Error::kSevUser:
            return "kSevUser";
        case Error::kSevFatal:
            return "kSevFatal";
        default:
            return "";
    }
}

Error::Error() noexcept = default;

Error::Error(const char* filename, uint32_t line, const char* component, uint32_t errorID,
             uint32_t severity, const char* description) noexcept {
    set(filename, line, component, errorID, severity, description);
}

Error::Error(const char* component, uint32_t errorID, uint32_t severity,
             const char* description) noexcept {
    set(nullptr, 0, component, errorID, severity, description);
}

Error::Error(const char* filename, const char* component, uint32_t errorID, uint32_t severity,
             const char* description, SourceLine where) noexcept {
    set(filename, where.line(), component, errorID, severity, description);
}

Error::Error(const Error& other) noexcept : std::exception(other) {
    copyFrom(other);
}

Error& Error::operator=(const Error& other) noexcept {
    // Without this test, clear() would free the very texts that are about to be copied.
    if (this == &other) return *this;
    clear();
    copyFrom(other);
    return *this;
}

Error::~Error() {
    clear();
}

const char* Error::what() const noexcept {
    return "vrk::Error";
}

void Error::clear() noexcept {
    // After the first set() both names point to the same text, so one pointer is dropped here to
    // avoid freeing it twice.
    if (m_firstFilename == m_filename) m_firstFilename = nullptr;
    releaseText(m_filename);
    releaseText(m_firstFilename);
    releaseText(m_component);
    releaseText(m_description);
    m_line = 0;
    m_firstLine = 0;
    m_errorID = 0;
    m_severity = kSevFatal;
}

// Compares component, severity and ID, but not location or description. A missing component equals
// an empty one.
bool Error::operator==(const Error& other) const noexcept {
    const char* mine = m_component != nullptr ? m_component : "";
    const char* theirs = other.m_component != nullptr ? other.m_component : "";
    return std::strcmp(mine, theirs) == 0 && m_severity == other.m_severity &&
           m_errorID == other.m_errorID;
}

bool Error::operator!=(const Error& other) const noexcept {
    return !(*this == other);
}

// Updates the latest location but keeps the first. After set("a", 10, ...) and set("b", 20, ...)
// the file is b at 20 and the first is a at 10. Null texts leave the stored ones alone, while the
// ID, severity and line are always replaced.
void Error::set(const char* filename, uint32_t line, const char* component, uint32_t errorID,
                uint32_t severity, const char* description) noexcept {
    if (filename != nullptr) {
        // Copied before the old text is released, so the argument may be this object's own file
        // name.
        char* copy = copyText(filename);
        // A text shared with m_firstFilename must survive, because that pointer still needs it.
        if (m_filename != m_firstFilename) releaseText(m_filename);
        m_filename = copy;
        if (m_firstFilename == nullptr) m_firstFilename = copy;
    }
    m_line = line;
    // 0 counts as not set yet.
    if (m_firstLine == 0) m_firstLine = line;
    if (component != nullptr) {
        char* copy = copyText(component);
        releaseText(m_component);
        m_component = copy;
    }
    m_errorID = errorID;
    m_severity = severity;
    if (description != nullptr) {
        char* copy = copyText(description);
        releaseText(m_description);
        m_description = copy;
    }
}

void Error::set(const char* filename, const char* component, uint32_t errorID, uint32_t severity,
                const char* description, SourceLine where) noexcept {
    set(filename, where.line(), component, errorID, severity, description);
}

// Frees nothing, so the target must be new or cleared. Both file names get their own copy, even
// where the source shares one.
void Error::copyFrom(const Error& other) noexcept {
    m_filename = copyText(other.m_filename);
    m_firstFilename = copyText(other.m_firstFilename);
    m_component = copyText(other.m_component);
    m_description = copyText(other.m_description);
    m_line = other.m_line;
    m_firstLine = other.m_firstLine;
    m_severity = other.m_severity;
    m_errorID = other.m_errorID;
}

std::string Error::reportText() const {
    const bool ok = m_errorID == 0;
    // Texts of 256 characters or more are left out rather than cut.
    auto shown = [ok](const char* text) -> const char* {
        if (ok || text == nullptr || std::strlen(text) >= 256) return "";
        return text;
    };
    const char* format =
        "\n\nerrorID = %i\ncomponent = %s\nseverity = %s\nfilename = %s\nline number = "
        "%u\ndescription:\n%s\n\n\n";
    const int id = static_cast<int>(m_errorID);
    const char* severity = ok ? "kSevFatal" : severityName(m_severity);
    const unsigned line = ok ? 0u : m_line;
    // The first call only measures; the second writes the text, with the extra byte for the
    // terminator that std::string already holds room for.
    int length = std::snprintf(nullptr, 0, format, id, shown(m_component), severity,
                               shown(m_filename), line, shown(m_description));
    std::string text(static_cast<size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, id, shown(m_component), severity,
                  shown(m_filename), line, shown(m_description));
    return text;
}

}  // namespace vrk
