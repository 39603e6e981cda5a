// The in-house library's one error type: passed down calls as an error sink and
// thrown by value where the caller cannot go on.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "vrk/SourceLine.h"

namespace vrk {

class Error : public std::exception {
  public:
    enum Severity : uint32_t { kSevRetry = 0, kSevUser = 1, kSevFatal = 2 };

    Error() noexcept;
    Error(const char* filename, uint32_t line, const char* component, uint32_t errorID,
          uint32_t severity, const char* description) noexcept;
    Error(const char* component, uint32_t errorID, uint32_t severity,
          const char* description) noexcept;
    // For raising an error where it arises: the line recorded is the caller's. g++
    // takes a constructor call's last line for it, so such a raise stays on one line
    // (set() takes the first line of its call).
    Error(const char* filename, const char* component, uint32_t errorID, uint32_t severity,
          const char* description, SourceLine where = SourceLine::current()) noexcept;
    Error(const Error& other) noexcept;
    Error& operator=(const Error& other) noexcept;
    virtual ~Error();

    // Slot order of the virtual operations is part of the type's contract.
    const char* what() const noexcept override;
    virtual void clear() noexcept;
    virtual uint32_t errorID() const noexcept { return m_errorID; }
    virtual bool isError() const noexcept { return m_errorID != 0; }
    virtual bool isOK() const noexcept { return m_errorID == 0; }
    virtual bool operator==(const Error& other) const noexcept;
    virtual bool operator!=(const Error& other) const noexcept;

    // Any text may be null (absent). Absent file/component/description leave the
    // current value in place; errorID and severity always change.
    void set(const char* filename, uint32_t line, const char* component, uint32_t errorID,
             uint32_t severity, const char* description) noexcept;
    // The same, with the caller's line as the one recorded.
    void set(const char* filename, const char* component, uint32_t errorID, uint32_t severity,
             const char* description, SourceLine where = SourceLine::current()) noexcept;

    // Null means absent; an empty text is a present but empty one.
    const char* filename() const noexcept { return m_filename; }
    uint32_t line() const noexcept { return m_line; }
    const char* firstFilename() const noexcept { return m_firstFilename; }
    uint32_t firstLine() const noexcept { return m_firstLine; }
    const char* component() const noexcept { return m_component; }
    uint32_t severity() const noexcept { return m_severity; }
    const char* description() const noexcept { return m_description; }

    // The fixed multi-line report used wherever an error is written out as text.
    std::string reportText() const;

  private:
    void copyFrom(const Error& other) noexcept;

    char* m_filename = nullptr;
    uint32_t m_line = 0;
    char* m_firstFilename = nullptr;  // may alias m_filename
    uint32_t m_firstLine = 0;
    char* m_component = nullptr;
    uint32_t m_errorID = 0;
    uint32_t m_severity = kSevFatal;
    char* m_description = nullptr;
};

// "kSevRetry", "kSevUser", "kSevFatal"; any other value gives "".
const char* severityName(uint32_t severity) noexcept;

// The last error reported through the QWP client on this thread. One per thread:
// printers and ports run QWP calls concurrently, and a shared object with heap
// texts would be a data race. A reference, so that no thread-local object needs a
// dynamically initialised destructor (mingw's emutls crashes at thread exit on one).
extern thread_local Error& defaultError;

namespace detail {
// This thread's default error, made on first use and freed when the thread ends.
Error& threadDefaultError();
}  // namespace detail

}  // namespace vrk
