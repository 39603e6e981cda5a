// The SDK's process-wide reporting settings: e-mail and logging. Every object of
// the server reads the same values; a copy is taken under a lock, so a report
// never sees half of a change another thread makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vrk::sdk {

struct ReportingOptions {
    bool sendEMail = false;
    bool attachLog = false;
    std::wstring mailServer;
    std::wstring returnAddress;
    std::vector<std::wstring> toAddresses;
    bool logging = false;
    std::wstring loggingFolder;
    uint32_t loggingMaxKB = 0;
};

ReportingOptions reportingOptions();
void setReportingOptions(const ReportingOptions& options);
void setEMailOptions(const std::wstring& mailServer, const std::wstring& returnAddress,
                     const std::vector<std::wstring>& toAddresses, bool send, bool attachLog);
void setLoggingOptions(bool logging, const std::wstring& folder, uint32_t maxKB);

}  // namespace vrk::sdk
