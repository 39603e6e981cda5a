/*
 * Checks the names built from printer names and paths: which characters are replaced, the fixed
 * text around them, and the length limit of 260. The log mutex tests matter most when the folding
 * changes, since writers in different processes meet on the same mutex through equal names alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/core/PrinterNames.h"

namespace vrk {
namespace {

TEST(PrinterNamesTest, UnsafeCharactersBecomeUnderscores) {
    // Dots are kept, as they do no harm once the separators are gone; the six characters after 'z'
    // each become one underscore.
    EXPECT_EQ(safeObjectName("..\\..\\x/y:z*?\"<>|"), ".._.._x_y_z______");
    EXPECT_EQ(safeObjectName(std::string("a\x01\nb\x7F", 5)), "a__b_");
    EXPECT_EQ(safeObjectName("A1234 M380"), "A1234 M380");
}

TEST(PrinterNamesTest, LogFileStaysInTheLoggingFolder) {
    EXPECT_EQ(printerLogFilePath("C:\\logs", "A1234"), "C:\\logs\\M380-A1234.log");
    EXPECT_EQ(printerLogFilePath("C:\\logs", "..\\..\\windows\\x"),
              "C:\\logs\\M380-.._.._windows_x.log");
}

TEST(PrinterNamesTest, MutexNamesCarryTheSafeName) {
    EXPECT_EQ(atomicOperationMutexName(""), "M380-AtomicOperation-");
    EXPECT_EQ(atomicOperationMutexName("Global\\x"), "M380-AtomicOperation-Global_x");
}

TEST(PrinterNamesTest, ReservationNameFromDevicePath) {
    EXPECT_EQ(reservationMutexName(""), "<<<M380-Mutex->>>");
    EXPECT_EQ(reservationMutexName("\\\\?\\usb#vid_0d16&pid_0410#A1#{28d78fad}"),
              "<<<M380-Mutex-usb#vid_0d16&pid_0410#A1#{28d78fad}>>>");
    // 4 skipped + 243 kept + more: the name is cut to 260 characters.
    const std::string longPath = "\\\\?\\" + std::string(300, 'p');
    // 14 characters of opening, 243 of the path and 3 of the end; the remaining 57 of the 300 are
    // dropped.
    EXPECT_EQ(reservationMutexName(longPath).size(), 260u);
}

TEST(PrinterNamesTest, LogMutexNameIsTheSameForEveryWriterOfOneFile) {
    const std::string name = logFileMutexName("C:\\Logs\\M380-A.log");
    // The same file spelled with different case must give the same name, otherwise two writers
    // would not exclude each other.
    EXPECT_EQ(name, logFileMutexName("c:\\logs\\m380-a.log"));
    EXPECT_EQ(name.find('\\'), std::string::npos);
    EXPECT_NE(name, logFileMutexName("C:\\Logs\\M380-B.log"));
    // Long paths still give distinct names that fit a kernel object name.
    const std::string base = "C:\\" + std::string(400, 'd') + "\\M380-";
    // The path has 414 characters, so the shortened form with the digest is used, and the two
    // paths differ in a single letter.
    const std::string a = logFileMutexName(base + "A.log");
    EXPECT_LE(a.size(), 260u);
    EXPECT_NE(a, logFileMutexName(base + "B.log"));
}

}  // namespace
}  // namespace vrk
