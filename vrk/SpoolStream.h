// Output stream into the print spooler: every block written goes to the spooled
// job of the printer handle in one write call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>

namespace vrk {

// One write into the spooler: writes count bytes for the printer, stores how many
// it took in written and returns whether the call succeeded.
using SpoolWriter =
    std::function<bool(void* printer, const char* data, uint32_t count, uint32_t& written)>;

class _SpoolStreambuf : public std::streambuf {
  public:
    static constexpr size_t kAreaSize = 4096;

    // The spooler's own write (Windows only).
    explicit _SpoolStreambuf(void* const* printerHandle);
    _SpoolStreambuf(void* const* printerHandle, SpoolWriter writer);
    ~_SpoolStreambuf() override;
    _SpoolStreambuf(const _SpoolStreambuf&) = delete;
    _SpoolStreambuf& operator=(const _SpoolStreambuf&) = delete;

    // Drops what is collected; nothing more reaches the spooler.
    void abandon();

  protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type overflow(int_type character) override;
    int sync() override;

  private:
    // Writes the collected bytes; those the spooler did not take stay, in order.
    bool writeCollected();
    // One spooler call per block; false when it failed or took less.
    std::streamsize writeBlock(const char* data, std::streamsize count);

    void* m_printer;
    SpoolWriter m_writer;
    bool m_abandoned = false;
    std::unique_ptr<char[]> m_area;
};

class _SpoolStream : public std::ostream {
  public:
    // The spooler's own write (Windows only).
    explicit _SpoolStream(void* const* printerHandle);
    _SpoolStream(void* const* printerHandle, SpoolWriter writer);
    ~_SpoolStream() override;

    // Gives up the job: what is collected is dropped and nothing more is written.
    void abandon();

  private:
    _SpoolStreambuf m_buffer;
};

}  // namespace vrk
