// The log-file writer that error reports use in the server: entries go through the
// printer object's log stream, under the log file's named mutex.
#pragma once

namespace vrk::sdk {

// Installs the writer for the process (once; later calls change nothing).
void installPrinterLogWriter();

}  // namespace vrk::sdk
