// Golden report files: the expected bytes with a few tokens for what changes from
// run to run (the date line, the versions of the files, the logging folder, the
// printer's serial), and the check that the date line is one of the seconds of
// the save.
#pragma once

#include <windows.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/TallwindDiagTool.h"
#include "diagtool/tests/support/TestApp.h"
#include "rules/ReportText.h"

inline std::string ReadReportBytes(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A field as the report stores it (ASCII texts).
inline std::string ReportFieldBytes(const std::wstring& label, const std::wstring& value) {
    std::string lines;
    for (const std::wstring& line : ReportTextLines(kReportField, label, value, true))
        lines += std::string(line.begin(), line.end() - 1) + "\r\n";
    return lines;
}

inline std::string ReplaceAll(std::string text, const std::string& token,
                              const std::string& value) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
        text.replace(at, token.size(), value);
        at += value.size();
    }
    return text;
}

// The date line of a report written between the two times, or empty when the
// file's date line is none of those seconds.
inline std::string ReportDateLineWithin(const std::string& file, std::time_t before,
                                        std::time_t after) {
    const size_t at = file.find("Report saved on ");
    if (at == std::string::npos) return {};
    const std::string line = file.substr(at, file.find("\r\n", at) - at);
    for (std::time_t t = before; t <= after; ++t) {
        std::tm local = {};
        localtime_s(&local, &t);
        char day[64], clock[16];
        strftime(day, sizeof day, "%A, %B %d, %Y", &local);
        strftime(clock, sizeof clock, "%H:%M:%S", &local);
        if (line == std::string("Report saved on ") + day + " at " + clock + " ") return line;
    }
    return {};
}

// The golden file (stored with LF) as the report's bytes: CR LF, the date line
// given, the versions and logging folder as the application reports them, and
// the other tokens replaced.
inline std::string ExpandReportGolden(const std::wstring& goldenPath, const std::string& dateLine,
                                      const std::map<std::string, std::string>& tokens) {
    std::string golden;
    for (char c : ReadReportBytes(goldenPath)) {
        if (c == '\n') golden += '\r';
        golden += c;
    }
    AppVersions versions;
    theApp.GetAppVersions(versions);
    wchar_t modulePath[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
    std::wstring program = modulePath;
    program = program.substr(program.find_last_of(L"\\/") + 1);
    program.resize(program.rfind(L'.'));
    golden = ReplaceAll(
        golden, "{versions}\r\n",
        ReportFieldBytes(program + L" version", versions.programVersion.str()) +
            ReportFieldBytes(versions.sdkFileName.str() + L" version", versions.sdkVersion.str()) +
            ReportFieldBytes(versions.converterFileName.str() + L" version",
                             versions.converterVersion.str()));
    golden =
        ReplaceAll(golden, "{logging}\r\n",
                   ReportFieldBytes(L"Logging file location", theApp.GetLoggingFolder().str()));
    golden = ReplaceAll(golden, "{date line}", dateLine);
    for (const auto& [token, value] : tokens) golden = ReplaceAll(golden, token, value);
    return golden;
}
