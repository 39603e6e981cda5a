// Names of kernel objects and files derived from a printer's name or device path.
// Those texts come from the device, the registry or the caller and may hold
// anything, so every name built here passes through safeObjectName; lists, the
// registry mapping and texts shown to people keep the raw name.
#pragma once

#include <string>
#include <string_view>

namespace vrk {

// Control characters and \ / : * ? " < > | become '_': the result is one file-name
// component (".." can no longer climb out of the logging folder) and one kernel
// object name (the object manager would read a backslash as a namespace).
std::string safeObjectName(std::string_view name);

// "<<<M380-Mutex-" + the device path less its first four characters, cut to 243
// characters, + ">>>". An empty path gives "<<<M380-Mutex->>>".
std::string reservationMutexName(std::string_view devicePath);

// "M380-AtomicOperation-" + the printer name ("M380-AtomicOperation-" alone while
// no printer is open).
std::string atomicOperationMutexName(std::string_view printerName);

// folder + "\M380-" + name + ".log".
std::string printerLogFilePath(std::string_view folder, std::string_view printerName);

// "<<<log[" + the file's path + "]>>>", in a form every writer of the file in
// every process derives alike: case folded, separators made forward slashes, and
// a digest of the path when it would not fit a kernel object name.
std::string logFileMutexName(std::string_view logFilePath);

}  // namespace vrk
