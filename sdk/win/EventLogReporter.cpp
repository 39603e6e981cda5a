/*
 * Writes one entry per Report call to the Windows event log, then shows the same entry to the
 * observer if one is set. The observer is process-wide and guarded by a mutex; it sees nothing
 * when the source cannot be registered.
 */
#include "sdk/win/EventLogReporter.h"

#include <mutex>

#include "vrk/win/Owners.h"

namespace vrk::sdk {

namespace {

std::mutex g_observerMutex;
EventLogObserver g_observer;

}  // namespace

void setEventLogObserver(EventLogObserver observer) {
    std::lock_guard<std::mutex> guard(g_observerMutex);
    g_observer = std::move(observer);
}

void EventLogReporter::Report(WORD category, DWORD eventId, const std::vector<std::string>& texts,
                              const std::vector<uint8_t>& data, WORD type) {
    const vrk::EventSourceHandle source(RegisterEventSourceA(nullptr, m_sourceName.c_str()));
    if (!source) return;
    std::vector<LPCSTR> strings;
    for (const auto& text : texts) strings.push_back(text.c_str());
    ReportEventA(source.get(), type, category, eventId, nullptr, static_cast<WORD>(strings.size()),
                 static_cast<DWORD>(data.size()), strings.empty() ? nullptr : strings.data(),
                 data.empty() ? nullptr : const_cast<uint8_t*>(data.data()));
    // The observer runs with the mutex held, so it must not itself report or replace the observer,
    // which would lock the mutex again.
    std::lock_guard<std::mutex> guard(g_observerMutex);
    if (g_observer) g_observer(EventLogEntry{m_sourceName, type, category, eventId, texts});
}

}  // namespace vrk::sdk
