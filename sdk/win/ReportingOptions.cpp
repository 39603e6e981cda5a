/*
 * Keeps one set of reporting settings behind a mutex; readers get a full copy, and writers replace
 * everything or one group of fields.
 */
#include "sdk/win/ReportingOptions.h"

#include <mutex>

namespace vrk::sdk {

namespace {

std::mutex g_mutex;

// Hands out a bare reference, so the caller must hold g_mutex for as long as it uses it.
ReportingOptions& stored() {
    static ReportingOptions options;
    return options;
}

}  // namespace

ReportingOptions reportingOptions() {
    std::lock_guard<std::mutex> guard(g_mutex);
    // The copy is made before the guard is destroyed, so it happens under the lock.
    return stored();
}

void setReportingOptions(const ReportingOptions& options) {
    std::lock_guard<std::mutex> guard(g_mutex);
    stored() = options;
}

void setEMailOptions(const std::wstring& mailServer, const std::wstring& returnAddress,
                     const std::vector<std::wstring>& toAddresses, bool send, bool attachLog) {
    std::lock_guard<std::mutex> guard(g_mutex);
    ReportingOptions& options = stored();
    options.mailServer = mailServer;
    options.returnAddress = returnAddress;
    options.toAddresses = toAddresses;
    options.sendEMail = send;
    options.attachLog = attachLog;
}

void setLoggingOptions(bool logging, const std::wstring& folder, uint32_t maxKB) {
    std::lock_guard<std::mutex> guard(g_mutex);
    ReportingOptions& options = stored();
    options.logging = logging;
    options.loggingFolder = folder;
    options.loggingMaxKB = maxKB;
}

}  // namespace vrk::sdk
