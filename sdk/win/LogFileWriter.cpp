/*
 * Keeps the process-wide log writer in an atomic pointer, without owning the object.
 */
#include "sdk/win/LogFileWriter.h"

#include <atomic>

namespace vrk::sdk {

namespace {
std::atomic<LogFileWriter*> g_writer{nullptr};
}

void setLogFileWriter(LogFileWriter* writer) {
    g_writer = writer;
}
LogFileWriter* logFileWriter() {
    return g_writer;
}

}  // namespace vrk::sdk
