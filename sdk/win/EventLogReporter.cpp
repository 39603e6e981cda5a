#include "sdk/win/EventLogReporter.h"

#include <mutex>

namespace vrk::sdk {

namespace {

std::mutex g_observerMutex;
EventLogObserver g_observer;

class EventSource {
  public:
    explicit EventSource(const std::string& name)
        : m_handle(RegisterEventSourceA(nullptr, name.c_str())) {}
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;
    ~EventSource() {
        if (m_handle) DeregisterEventSource(m_handle);
    }
    HANDLE get() const { return m_handle; }

  private:
    HANDLE m_handle;
};

}  // namespace

void setEventLogObserver(EventLogObserver observer) {
    std::lock_guard<std::mutex> guard(g_observerMutex);
    g_observer = std::move(observer);
}

void EventLogReporter::Report(WORD category, DWORD eventId, const std::vector<std::string>& texts,
                              const std::vector<uint8_t>& data, WORD type) {
    EventSource source(m_sourceName);
    if (!source.get()) return;
    std::vector<LPCSTR> strings;
    for (const auto& text : texts) strings.push_back(text.c_str());
    ReportEventA(source.get(), type, category, eventId, nullptr, static_cast<WORD>(strings.size()),
                 static_cast<DWORD>(data.size()), strings.empty() ? nullptr : strings.data(),
                 data.empty() ? nullptr : const_cast<uint8_t*>(data.data()));
    std::lock_guard<std::mutex> guard(g_observerMutex);
    if (g_observer) g_observer(EventLogEntry{m_sourceName, type, category, eventId, texts});
}

}  // namespace vrk::sdk
