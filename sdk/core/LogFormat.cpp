/*
 * Builds the text of the log and appends it to the file. Prefix, dump, banner and event-log
 * functions return finished strings and touch no file; appendLogEntry is the one that does I/O,
 * and it takes a single entry per call. It opens the file, measures it, moves it to the name from
 * logBackupPath if it has grown past the limit, and then writes. No state is kept between calls,
 * so the size is read from the file each time.
 */
#include "sdk/core/LogFormat.h"

#include <cstdio>
#include <fstream>

namespace vrk {

namespace {

constexpr size_t kDumpLineBytes = 16;
constexpr uint64_t kNoRotationLimit = 0x100000000ULL;

std::string formatTime(const char* format, const std::tm& time) {
    char text[64];
    // strftime returns 0 when the result does not fit and leaves the buffer unspecified, so the
    // string is built from the returned length and is then empty.
    const size_t length = std::strftime(text, sizeof text, format, &time);
    return std::string(text, length);
}

}  // namespace

std::string logEntryPrefix(uint32_t flags, std::string_view tag, const std::tm& localTime) {
    std::string prefix;
    if (flags & kLogTagPrefix) {
        // A tag shorter than three characters is taken whole: "QWPX" gives "QWP ", while an empty
        // tag still leaves the blank.
        prefix.append(tag.substr(0, 3));
        prefix.push_back(' ');
    }
    if (flags & kLogDatePrefix) prefix += formatTime("%m/%d/%y ", localTime);
    if (flags & kLogTimePrefix) prefix += formatTime("%H:%M:%S - ", localTime);
    return prefix;
}

std::vector<std::string> hexDumpLines(const uint8_t* bytes, size_t count) {
    std::vector<std::string> lines;
    std::string line, characters;
    char field[16];
    for (size_t offset = 0; offset < count; ++offset) {
        const size_t column = offset % kDumpLineBytes;
        if (column == 0) {
            std::snprintf(field, sizeof field, "(%08X) ", static_cast<unsigned>(offset));
            line = field;
            characters.clear();
        }
        if (column == 8) line.push_back(' ');
        std::snprintf(field, sizeof field, " %2.2X", bytes[offset]);
        line += field;
        const uint8_t byte = bytes[offset];
        characters.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
        if (column == kDumpLineBytes - 1) lines.push_back(line + "   " + characters + "\n");
    }
    // Pads a short last line so that its character column lines up with the full lines. For 20
    // bytes the remainder is 4: positions 4 to 15 get three blanks each, plus the extra gap before
    // position 8. A count of 0 or a multiple of 16 adds nothing here.
    if (count % kDumpLineBytes != 0) {
        for (size_t position = count % kDumpLineBytes; position < kDumpLineBytes; ++position) {
            if (position == 8) line.push_back(' ');
            line += "   ";
            characters.push_back(' ');
        }
        lines.push_back(line + "   " + characters + "\n");
    }
    return lines;
}

std::vector<std::string> bannerEntries(const std::tm& localTime, std::string_view logFilePath) {
    const std::string stars = std::string(50, '*') + "\n";
    std::string middle = formatTime("%m/%d/%y", localTime) + " " +
                         formatTime("%H:%M:%S", localTime) + " - Starting log for " +
                         std::string(logFilePath) + " \n";
    return {stars, middle, stars};
}

std::vector<std::string> eventLogEntries(const uint8_t* data, size_t count) {
    std::vector<std::string> entries;
    size_t lineStart = 0;
    for (size_t i = 0; i < count; ++i) {
        if (data[i] != 0x0D) continue;
        // A CR as the very first byte yields no entry, but an empty line further on has i equal to
        // lineStart and becomes a lone "\n".
        if (i != 0 && i >= lineStart) {
            entries.emplace_back(reinterpret_cast<const char*>(data + lineStart), i - lineStart);
            entries.back().push_back('\n');
        }
        lineStart = i + 2;
        // The byte after the CR (its LF) belongs to this line end.
        ++i;
    }
    // When the data ends in a bare CR, lineStart is count + 1, so this must stay a less-than test
    // and not an inequality, or the length would wrap.
    if (lineStart < count) {
        entries.emplace_back(reinterpret_cast<const char*>(data + lineStart), count - lineStart);
        entries.back().push_back('\n');
    }
    return entries;
}

std::string logBackupPath(std::string_view logFilePath) {
    const size_t kept = logFilePath.size() >= 4 ? logFilePath.size() - 4 : 0;
    return std::string(logFilePath.substr(0, kept)) + ".bak";
}

bool appendLogEntry(const std::string& logFilePath, std::string_view entry, uint64_t sizeLimit) {
    const auto mode = std::ios::out | std::ios::app | std::ios::binary;
    std::ofstream file(logFilePath, mode);
    if (!file.is_open()) return false;
    // A stream opened for append need not report the end of the file before its first write; the
    // seek makes tellp give the size.
    file.seekp(0, std::ios::end);
    const auto size = static_cast<uint64_t>(static_cast<std::streamoff>(file.tellp()));
    // The size is compared before the entry is added, so a file may pass the limit by its last
    // entry. With a limit of 10, a 6-byte file still takes 7 more bytes, and the next call finds
    // 13 and moves it.
    if (sizeLimit < kNoRotationLimit && size > sizeLimit) {
        // Windows does not rename a file that this stream still holds open, nor onto an existing
        // name, hence the close and the removal before the move.
        file.close();
        const std::string backup = logBackupPath(logFilePath);
        std::remove(backup.c_str());
        // A failed move is not noticed: the entry then goes into the old file.
        std::rename(logFilePath.c_str(), backup.c_str());
        file.open(logFilePath, mode);
        if (!file.is_open()) return false;
    }
    file.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    return true;
}

}  // namespace vrk
