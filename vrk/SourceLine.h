// The line an error records as the place it was raised. A raise helper takes it as
// its last parameter, defaulted to SourceLine::current(), so the recorded line is
// that of the helper's caller and nobody passes __LINE__ by hand. Only the line is
// taken: errors record each source by its own short name, never the compiler's path.
#pragma once

#include <cstdint>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace vrk {

class SourceLine {
  public:
#if defined(__cpp_lib_source_location)
    static constexpr SourceLine current(
        std::source_location where = std::source_location::current()) noexcept {
        return SourceLine(where.line());
    }
#else
    // The standard library of clang 14 has no std::source_location; the builtin
    // beneath it gives the same line.
    static constexpr SourceLine current(uint32_t line = __builtin_LINE()) noexcept {
        return SourceLine(line);
    }
#endif

    // A line fixed by what the error must record rather than by where the code stands.
    constexpr explicit SourceLine(uint32_t line) noexcept : m_line(line) {}

    constexpr uint32_t line() const noexcept {
        return m_line;
    }

  private:
    uint32_t m_line;
};

}  // namespace vrk
