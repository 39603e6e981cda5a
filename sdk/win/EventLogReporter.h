// Writes entries into the Windows event log under one source: the source is
// registered for each report and deregistered at once.
//
// Wine's event log only prints entries on a debug channel, so tests watch the
// entries through an observer; the real ReportEvent call is made all the same.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vrk::sdk {

struct EventLogEntry {
    std::string source;
    WORD type = 0;
    WORD category = 0;
    DWORD eventId = 0;
    std::vector<std::string> texts;
};

using EventLogObserver = std::function<void(const EventLogEntry&)>;
// Process-wide; an empty function removes the observer.
void setEventLogObserver(EventLogObserver observer);

class EventLogReporter {
  public:
    explicit EventLogReporter(std::string sourceName) : m_sourceName(std::move(sourceName)) {}

    // Nothing is written when the source cannot be registered.
    void Report(WORD category, DWORD eventId, const std::vector<std::string>& texts,
                const std::vector<uint8_t>& data, WORD type);
    void ReportString(WORD category, DWORD eventId, const std::string& text, WORD type) {
        Report(category, eventId, {text}, {}, type);
    }
    const std::string& sourceName() const { return m_sourceName; }

  private:
    std::string m_sourceName;
};

}  // namespace vrk::sdk
