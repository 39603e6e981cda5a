/*
 * Connects error reports to LogStream through one static writer, which builds a new stream for
 * each entry.
 */
#include "sdk/win/PrinterLogWriter.h"

#include "sdk/core/win/LogStream.h"
#include "sdk/win/LogFileWriter.h"

namespace vrk::sdk {

namespace {

class LogStreamWriter : public LogFileWriter {
  public:
    void writeEntry(const std::string& path, const char* tag, uint32_t optionSet,
                    uint32_t maxSizeKB, const std::string& text) override {
        vrk::LogStream log(path, tag, optionSet, maxSizeKB);
        log.writeEntry(text.data(), text.size());
    }
};

}  // namespace

void installPrinterLogWriter() {
    static LogStreamWriter writer;
    // The initializer of a local static runs once even with concurrent callers; a writer installed
    // earlier stays in place.
    static const bool installed = [] {
        if (logFileWriter() == nullptr) setLogFileWriter(&writer);
        return true;
    }();
    (void)installed;
}

}  // namespace vrk::sdk
