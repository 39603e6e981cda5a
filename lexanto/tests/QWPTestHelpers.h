// Wire-level helpers for tests of the QWP client: requests as the client must
// frame them, answers as a big-endian printer frames them, and a client that
// records its trace.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lexanto/QWPBase.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace vrk::qwptest {

using Bytes = std::vector<uint8_t>;

inline void putBig32(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// The 16 bytes (and data) the client must write for one command.
inline Bytes request(uint8_t command, uint8_t subCommand, uint8_t p1, uint8_t p2, uint32_t maxRead,
                     const Bytes& data = {}) {
    Bytes out{'Q', 'W', 'P', '1', command, subCommand, p1, p2};
    putBig32(out, maxRead);
    putBig32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// One printer answer: the 20-byte header and its data.
class Response {
  public:
    explicit Response(uint8_t command, uint8_t subCommand = 0, uint8_t p1 = 0, uint8_t p2 = 0)
        : m_echo{command, subCommand, p1, p2} {}

    // severity is the whole byte: low nibble 1 retry, 2 user, 3 fatal.
    Response& status(uint16_t status, uint8_t severity = 0) {
        m_status = status;
        m_severity = severity;
        return *this;
    }
    Response& flags(uint8_t flags) {
        m_flags = flags;
        return *this;
    }
    Response& state(uint8_t printerState) {
        m_printerState = printerState;
        return *this;
    }
    Response& detail(uint8_t first, uint8_t second, uint8_t third) {
        m_detail = {first, second, third};
        return *this;
    }
    Response& data(Bytes data) {
        m_data = std::move(data);
        return *this;
    }
    // The length the header announces, when it is not the data's own.
    Response& announce(uint32_t length) {
        m_announced = length;
        return *this;
    }
    Response& magic(const char (&magic)[5]) {
        std::copy(magic, magic + 4, m_magic.begin());
        return *this;
    }

    Bytes bytes() const {
        Bytes out(m_magic.begin(), m_magic.end());
        out.insert(out.end(), m_echo.begin(), m_echo.end());
        out.insert(out.end(), {m_flags, m_severity, static_cast<uint8_t>(m_status >> 8),
                               static_cast<uint8_t>(m_status), m_printerState, m_detail[0],
                               m_detail[1], m_detail[2]});
        putBig32(out, m_announced.value_or(static_cast<uint32_t>(m_data.size())));
        out.insert(out.end(), m_data.begin(), m_data.end());
        return out;
    }

  private:
    std::array<uint8_t, 4> m_echo;
    uint8_t m_flags = 0;
    uint8_t m_severity = 0;
    uint16_t m_status = 0;
    uint8_t m_printerState = 0;
    std::array<uint8_t, 3> m_detail{};
    Bytes m_data;
    std::optional<uint32_t> m_announced;
    std::array<uint8_t, 4> m_magic{'Q', 'W', 'P', '1'};
};

inline void queue(LoopbackStream& stream, const Response& response) {
    const Bytes bytes = response.bytes();
    stream.queueInput(std::span<const uint8_t>(bytes));
}

inline void queueBytes(LoopbackStream& stream, const Bytes& bytes) {
    stream.queueInput(std::span<const uint8_t>(bytes));
}

// A printer that answers each request with a good echo of it and the given data.
inline LoopbackStream::Responder echoResponder(Bytes data = {}) {
    return [data](std::span<const uint8_t> written, LoopbackStream& stream) {
        if (written.size() < 16) return;
        queue(stream, Response(written[4], written[5], written[6], written[7]).data(data));
    };
}

// A printer that answers the requests as they come, each with the next of the
// given answers (nothing once they are used up).
inline void answerInTurn(LoopbackStream& stream, std::vector<Response> answers) {
    auto left = std::make_shared<std::deque<Response>>(answers.begin(), answers.end());
    stream.setResponder([left](std::span<const uint8_t> written, LoopbackStream& port) {
        if (written.size() < 16 || !std::equal(written.begin(), written.begin() + 4, "QWP1") ||
            left->empty()) {
            return;
        }
        queue(port, left->front());
        left->pop_front();
    });
}

// A client that keeps its trace: each text, and each data dump as "[n bytes]".
template <class Client>
class Traced : public Client {
  public:
    using Client::Client;

    std::vector<std::string> trace;
    std::vector<Bytes> dumps;

    void setOneWrite(bool oneWrite) { this->m_oneWrite = oneWrite ? 1 : 0; }

  protected:
    void traceText(const char* text) override { trace.emplace_back(text); }
    void traceData(const uint8_t* bytes, uint32_t length) override {
        // Appended piece by piece: GCC 12 at -O3 takes "[" + string&& for an
        // overlapping copy (a false -Wrestrict).
        std::string text = "[";
        text += std::to_string(length);
        text += " bytes]";
        trace.push_back(std::move(text));
        dumps.emplace_back(bytes, bytes + length);
    }
};

}  // namespace vrk::qwptest
