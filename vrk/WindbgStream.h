// Text stream into the debugger output: whole lines go out one call each, the
// rest when the stream is flushed or destroyed.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

namespace vrk {

// The debugger's own output calls (Windows only).
void outputDebugString(const char* text);
void outputDebugString(const wchar_t* text);

template <typename CharT>
class Windbg_streambuf : public std::basic_streambuf<CharT> {
  public:
    using Base = std::basic_streambuf<CharT>;
    using traits_type = typename Base::traits_type;
    using int_type = typename Base::int_type;
    using String = std::basic_string<CharT>;
    // One debugger call with one zero-terminated text.
    using Output = std::function<void(const CharT* text)>;

    static constexpr size_t kAreaSize = 256;

    Windbg_streambuf() : Windbg_streambuf([](const CharT* text) { outputDebugString(text); }) {}
    explicit Windbg_streambuf(Output output)
        : m_output(std::move(output)), m_area(new CharT[kAreaSize + 1]) {
        this->setp(m_area.get(), m_area.get() + kAreaSize);
    }
    ~Windbg_streambuf() override { sendPending(); }
    Windbg_streambuf(const Windbg_streambuf&) = delete;
    Windbg_streambuf& operator=(const Windbg_streambuf&) = delete;

    // Sends one text to the debugger and returns the count given.
    virtual std::streamsize sendToDebugger(const CharT* text, std::streamsize count) {
        if (m_output) m_output(text);
        return count;
    }

  protected:
    int_type overflow(int_type character) override {
        movePending();
        size_t end;
        while ((end = m_pending.find(kDelimiter)) != String::npos) {
            const String line = m_pending.substr(0, end + 1);
            m_pending.erase(0, end + 1);
            sendToDebugger(line.c_str(), static_cast<std::streamsize>(line.size()));
        }
        if (traits_type::eq_int_type(character, traits_type::eof())) {
            return traits_type::not_eof(character);
        }
        *this->pptr() = traits_type::to_char_type(character);
        this->pbump(1);
        return character;
    }

    int sync() override {
        sendPending();
        return 0;
    }

  private:
    static constexpr CharT kDelimiter = CharT('\n');

    void movePending() {
        m_pending.append(this->pbase(), this->pptr());
        this->setp(m_area.get(), m_area.get() + kAreaSize);
    }

    void sendPending() {
        movePending();
        if (m_pending.empty()) return;
        sendToDebugger(m_pending.c_str(), static_cast<std::streamsize>(m_pending.size()));
        m_pending.clear();
    }

    Output m_output;
    std::unique_ptr<CharT[]> m_area;
    String m_pending;
};

template <typename CharT>
class Windbg_stream : public std::basic_ostream<CharT> {
  public:
    // Writes through the debugger's own output calls (Windows only).
    Windbg_stream() : std::basic_ostream<CharT>(nullptr) { this->rdbuf(&m_buffer); }
    explicit Windbg_stream(typename Windbg_streambuf<CharT>::Output output)
        : std::basic_ostream<CharT>(nullptr), m_buffer(std::move(output)) {
        this->rdbuf(&m_buffer);
    }

  private:
    Windbg_streambuf<CharT> m_buffer;
};

}  // namespace vrk
