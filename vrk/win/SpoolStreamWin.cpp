// The spool stream's write into the Windows print spooler.
#include <windows.h>
#include <winspool.h>

#include "vrk/SpoolStream.h"

namespace vrk {

namespace {

// WritePrinter takes a non-const buffer, hence the cast; taken starts at 0 so that written is
// defined even if the call fails without setting it.
bool writePrinter(void* printer, const char* data, uint32_t count, uint32_t& written) {
    DWORD taken = 0;
    const BOOL ok = WritePrinter(static_cast<HANDLE>(printer), const_cast<char*>(data),
                                 static_cast<DWORD>(count), &taken);
    written = static_cast<uint32_t>(taken);
    return ok != FALSE;
}

}  // namespace

// Passes on the handle's address, not its value, with writePrinter as the write function.
_SpoolStreambuf::_SpoolStreambuf(void* const* printerHandle)
    : _SpoolStreambuf(printerHandle, writePrinter) {}

_SpoolStream::_SpoolStream(void* const* printerHandle)
    : _SpoolStream(printerHandle, writePrinter) {}

}  // namespace vrk
