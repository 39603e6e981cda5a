/*
 * Writes a text report in steps that wait for the printer without blocking. Save opens the file
 * and posts the first step; RunStep writes a section and AskFor requests the next read, whose
 * reply makes OnReadReply post the following step. m_running marks a report in progress and keeps
 * a second Save out, while m_awaited names the one read whose reply counts. A timer bounds each
 * wait. Failed writes, failed reads and time-outs end in Fail, exceptions in EndAfterAThrow.
 */
#include "rules/ServiceReport.h"

#include <cwchar>
#include <cwctype>
#include <utility>

#include "rules/MessagePane.h"

namespace {

// The reason a read that got no answer gives, in the file and the pane: the SDK's own
// text for a printer that does not answer.
constexpr int kNoAnswerText = 7099;

// Controls of the main dialog whose texts the report writes.
constexpr int kPrinterSerialLabel = 1004;
constexpr int kPrinterList = 1003;
constexpr int kPrinterStateLabel = 1005;
constexpr int kPrinterState = 1006;
constexpr int kLogToFile = 1008;
// Paired by index with kMediaLabels, so both arrays need the same length and order.
constexpr int kMediaFields[] = {1013, 1014, 1015, 1016};
constexpr int kMediaLabels[] = {IDS_REPORT_RIBBON_TYPE, IDS_REPORT_RIBBON_REMAINING,
                                IDS_REPORT_PAPER_WIDTH, IDS_REPORT_PAPER_REMAINING};

// The status panel's groups: label control, value control.
struct PanelLine {
    int label;
    int value;
};
// Built once, at the first call. The order here is the order in the file, and WriteStatusPanel
// puts an empty line after each group.
const std::vector<std::vector<PanelLine>>& PanelGroups() {
    static const std::vector<std::vector<PanelLine>> groups = {
        // Alarms
        {{1054, 1033},
         {1055, 1041},
         {1056, 1042},
         {1057, 1043},
         {1058, 1044},
         {1059, 1045},
         {1238, 1239},
         {1240, 1241},
         {1242, 1243},
         {1244, 1245},
         {1246, 1247}},
        // Sensors
        {{1060, 1046},
         {1061, 1052},
         {1062, 1047},
         {1063, 1048},
         {1064, 1049},
         {1065, 1050},
         {1066, 1051},
         {1067, 1053}},
        // Positions
        {{1068, 1069}, {1071, 1070}},
        // Head temperature
        {{1073, 1072}, {1075, 1074}},
    };
    return groups;
}

std::wstring TimeText(const wchar_t* format, const std::tm& time) {
    wchar_t buffer[128] = {};
    // wcsftime returns 0 when the text does not fit, and the buffer's contents are then not to be
    // relied on.
    if (std::wcsftime(buffer, std::size(buffer), format, &time) == 0) return {};
    return buffer;
}

bool EndsWithNoCase(const std::wstring& text, const std::wstring& end) {
    // Without this test the index below would wrap around for a text shorter than the ending.
    if (text.size() < end.size()) return false;
    for (size_t i = 0; i < end.size(); ++i)
        if (std::towlower(text[text.size() - end.size() + i]) != std::towlower(end[i]))
            return false;
    return true;
}

}  // namespace

bool ReportWriter::WriteText(int mode, std::wstring label, std::wstring value, bool clean) {
    return WrapReportText([this](const std::wstring& line) { return m_sink.WriteLine(line); }, mode,
                          std::move(label), std::move(value), clean);
}

bool ReportWriter::WriteField(int mode, int labelId, int valueId) {
    return WriteText(mode, LoadText(labelId), LoadText(valueId));
}

bool ReportWriter::WriteControls(int mode, int labelControlId, int valueControlId) {
    return WriteText(mode, ControlText(labelControlId), ControlText(valueControlId));
}

// "%s-%s 100%%" with A and B gives "A-B 100%". Inserted arguments are not scanned again, so a
// percent sign inside one stays as it is. A percent sign at the end, or before another character,
// is copied unchanged.
std::wstring FormatReportText(const std::wstring& format, const std::vector<std::wstring>& args) {
    std::wstring text;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size()) {
            if (format[i + 1] == L's') {
                // A "%s" without an argument left is dropped from the text.
                if (next < args.size()) text += args[next];
                ++next;
                ++i;
                continue;
            }
            if (format[i + 1] == L'%') {
                text += L'%';
                ++i;
                continue;
            }
        }
        text += format[i];
    }
    return text;
}

std::wstring SanitizeFileNamePart(const std::wstring& text) {
    std::wstring clean = text;
    // Replaced one for one, so the length stays the same: "12/3:4" becomes "12_3_4".
    for (wchar_t& c : clean)
        if (c < 0x20 || c == 0x7F ||
            std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos)
            c = L'_';
    return clean;
}

std::wstring ProposedReportFileName(const std::wstring& format, const std::wstring& serial,
                                    const std::tm& now) {
    // Only the serial is cleaned; the format's own characters reach the file name as they are.
    return FormatReportText(format, {SanitizeFileNamePart(serial), TimeText(L"%Y", now),
                                     TimeText(L"%m", now), TimeText(L"%d", now)});
}

std::wstring WithReportExtension(const std::wstring& path) {
    // "a.TXT" stays as it is, "a.log" becomes "a.log.txt".
    return EndsWithNoCase(path, L".txt") ? path : path + L".txt";
}

// Each return before m_running is set leaves no timer, wait cursor or open file behind.
void ServiceReport::Save() {
    if (m_running) return;
    m_host.ShowMessage(L"", MSGKIND_CLEAR);
    std::wstring serial = m_host.SelectedPrinter();
    if (serial.empty()) {
        m_host.ShowMessage(m_host.LoadText(IDS_NO_PRINTER_SELECTED), MSGKIND_ALERT);
        return;
    }
    if (m_host.IsServiceMode()) {
        const SerialConfirmation confirmation = m_host.ConfirmSerialNumber(serial);
        if (confirmation.outcome == SerialConfirmation::Cancelled) return;
        if (confirmation.outcome == SerialConfirmation::Changed) {
            // The printer now carries the new number: the list, the remembered
            // printer and the report all name it.
            serial = confirmation.newSerial;
            m_host.ReplaceSelectedPrinter(serial);
        }
    }

    const std::wstring extension = m_host.LoadText(IDS_REPORT_EXTENSION);
    ReportFileDialog dialog;
    dialog.defaultExtension = extension;
    dialog.filter = FormatReportText(m_host.LoadText(IDS_REPORT_FILTER), {extension, extension});
    dialog.title = m_host.LoadText(IDS_REPORT_DIALOG_TITLE);
    dialog.initialPath =
        m_host.GetReportFolderSetting() + L"\\" +
        ProposedReportFileName(m_host.LoadText(IDS_REPORT_FILE_NAME), serial, m_host.LocalTime());
    const std::optional<std::wstring> chosen = m_host.ChooseReportFile(dialog);
    // No value ends the command at once; an empty path ends it after the repaint.
    if (!chosen) return;
    m_host.RepaintForReport();
    if (chosen->empty()) return;

    // The extension comes first, so that the name in the messages is that of the file opened.
    // "C:\Reports\a" gives the folder "C:\Reports" and the name "a.txt"; a path without a slash
    // leaves the folder empty. Both are set before the file is opened because the error message
    // below needs them.
    const std::wstring path = WithReportExtension(*chosen);
    const size_t slash = path.find_last_of(L"\\/");
    m_folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    m_fileName = slash == std::wstring::npos ? path : path.substr(slash + 1);
    m_file = m_host.OpenReportFile(path);
    if (!m_file) {
        m_host.ShowMessage(FolderAndFileText(IDS_REPORT_WRITE_ERROR), MSGKIND_ERROR);
        return;
    }
    // Set before the host calls below, so that a throw from one of them finds a running report and
    // takes the failure path. The other two are reset because the object can save more than one
    // report.
    m_running = true;
    m_workstationAttempted = false;
    m_awaited.reset();
    try {
        m_host.ShowMessage(m_host.LoadText(IDS_REPORT_SAVING), MSGKIND_INFO);
        m_host.SetReportWaitCursor(true);
        // Started before the step is posted, so a step that never arrives also ends in the
        // time-out.
        m_host.StartStepTimer();
        m_host.PostReportStep(kReportStepHeader);
    } catch (...) {
        EndAfterAThrow();
    }
}

void ServiceReport::OnRefreshStatus(int step) {
    if (!m_running || !m_file) return;
    // From here on a late reply to an earlier read no longer matches and is ignored.
    m_awaited.reset();
    try {
        m_host.StopStepTimer();
        RunStep(step);
    } catch (...) {
        EndAfterAThrow();
    }
}

void ServiceReport::OnStepTimeout() {
    if (!m_running) return;
    m_awaited.reset();
    try {
        m_host.StopStepTimer();
        // Shown before Fail, which copies the pane's text into the file as the reason.
        m_host.ShowMessage(m_host.LoadText(kNoAnswerText), MSGKIND_ERROR);
        Fail();
    } catch (...) {
        EndAfterAThrow();
    }
}

void ServiceReport::EndAfterAThrow() noexcept {
    // Tries the full failure path once. When the throw came out of Fail itself, m_failing is still
    // set and only the plain clean-up below runs.
    if (m_running && !m_failing) {
        try {
            Fail();
            return;
        } catch (...) {
        }
    }
    // The state is cleared before the host is called again, so the report counts as ended whatever
    // those calls do.
    m_running = false;
    m_failing = false;
    m_awaited.reset();
    try {
        m_host.StopStepTimer();
        if (m_file) m_host.CloseReportFile(std::move(m_file));
    } catch (...) {
    }
    // Drops the file when stopping the timer threw and the close above was not reached.
    m_file.reset();
    // A try block of its own, so that a throw while closing does not keep the wait cursor on.
    try {
        m_host.SetReportWaitCursor(false);
    } catch (...) {
    }
}

void ServiceReport::RunStep(int step) {
    switch (step) {
        case kReportStepHeader:
            // Stored in the first step, so a folder is remembered only once a report file has been
            // opened in it.
            m_host.SetReportFolderSetting(m_folder);
            if (!WriteHeader()) return Fail();
            return AskFor(ReportRead::PrinterStatus);
        case kReportStepPrinterState:
            if (!WritePrinterState()) return Fail();
            return AskFor(ReportRead::MediaStatus);
        case kReportStepMedia:
            if (!WriteMedia()) return Fail();
            return AskFor(ReportRead::SensorStatus);
        case kReportStepStatusPanel: {
            if (!WriteStatusPanel()) return Fail();
            // Refers to the open file, so it must not be used once the file is closed below.
            ReportWriter sections = Writer();
            if (!m_host.WriteReportSections(sections)) return Fail();
            if (!WriteWorkstation()) return Fail();
            // Success is told only for a file that has its end marker and is stored.
            const bool ended = WriteEnd();
            // The move leaves m_file empty, which keeps Finish from closing the file a second
            // time.
            const bool stored = m_host.CloseReportFile(std::move(m_file));
            m_host.ShowMessage(L"", MSGKIND_CLEAR);
            m_host.ShowMessage(
                FolderAndFileText(ended && stored ? IDS_REPORT_SAVED : IDS_REPORT_WRITE_ERROR),
                ended && stored ? MSGKIND_SUCCESS : MSGKIND_ERROR);
            return Finish();
        }
        // kReportStepFailed arrives here, as does any unknown step number.
        default:
            return Fail();
    }
}

// A reply counts once: the awaited read is cleared at the first match, so a duplicate, or a reply
// to a read somebody else asked for, returns false and leaves the report alone.
bool ServiceReport::OnReadReply(ReportRead read, bool failed) {
    if (!m_running || m_awaited != read) return false;
    m_awaited.reset();
    const int next = read == ReportRead::PrinterStatus ? kReportStepPrinterState
                     : read == ReportRead::MediaStatus ? kReportStepMedia
                                                       : kReportStepStatusPanel;
    // The timer started in AskFor is left running and so covers the way of this posted step as
    // well; OnRefreshStatus stops it.
    m_host.PostReportStep(failed ? kReportStepFailed : next);
    return true;
}

void ServiceReport::AskFor(ReportRead read) {
    // Set before the request, so that a reply delivered during the call would be recognised.
    m_awaited = read;
    if (!m_host.RequestRead(read)) {
        // Nobody will answer: end the report now rather than wait for ever.
        m_awaited.reset();
        Fail();
        return;
    }
    // Nor for a reply that never comes: the report is a wait, and holds the program's
    // input while it runs.
    m_host.StartStepTimer();
}

// Needs an open file. The writer keeps a reference to it and to this object, so each section makes
// its own and lets it go at the end.
ReportWriter ServiceReport::Writer() {
    return ReportWriter(
        *m_file, [this](int id) { return m_host.LoadText(id); },
        [this](int id) { return m_host.ControlText(id); });
}

std::wstring ServiceReport::FolderAndFileText(int formatId) const {
    return FormatReportText(m_host.LoadText(formatId), {m_folder, m_fileName});
}

bool ServiceReport::WriteHeader() {
    ReportWriter w = Writer();
    const ReportComponents c = m_host.Components();
    const std::tm now = m_host.LocalTime();
    const std::wstring rule = w.LoadText(IDS_REPORT_RULE);
    const std::wstring versionFormat = w.LoadText(IDS_REPORT_VERSION);
    // The chain stops at the first line that cannot be written, and the caller then takes the
    // failure path.
    bool ok =
        w.WriteText(kReportOneLine,
                    FormatReportText(w.LoadText(IDS_REPORT_CREATED_BY), {c.applicationName}),
                    L"") &&
        w.WriteText(kReportBlankLine, L"", L"") &&
        // Unclean, so the time keeps its colons.
        w.WriteText(kReportOneLine,
                    FormatReportText(w.LoadText(IDS_REPORT_SAVED_ON),
                                     {TimeText(L"%A, %B %d, %Y", now), TimeText(L"%H:%M:%S", now)}),
                    L"", false) &&
        w.WriteText(kReportBlankLine, L"", L"") && w.WriteText(kReportOneLine, rule, L"") &&
        w.WriteText(kReportField, FormatReportText(versionFormat, {c.programName}),
                    c.programVersion) &&
        w.WriteText(kReportField, FormatReportText(versionFormat, {c.sdkFileName}), c.sdkVersion) &&
        w.WriteText(kReportField, FormatReportText(versionFormat, {c.converterFileName}),
                    c.converterVersion) &&
        w.WriteText(kReportBlankLine, L"", L"") && w.WriteText(kReportOneLine, rule, L"") &&
        w.WriteControls(kReportField, kPrinterSerialLabel, kPrinterList) &&
        w.WriteText(kReportBlankLine, L"", L"");
    if (!ok) return false;
    // The heading stands beside the first entry only; an empty list writes no heading at all.
    bool first = true;
    for (const std::wstring& entry : m_host.PrinterListEntries()) {
        if (!w.WriteText(kReportField, first ? w.LoadText(IDS_REPORT_OTHER_PRINTERS) : L"", entry))
            return false;
        first = false;
    }
    return w.WriteText(kReportBlankLine, L"", L"");
}

bool ServiceReport::WritePrinterState() {
    ReportWriter w = Writer();
    return w.WriteControls(kReportField, kPrinterStateLabel, kPrinterState) &&
           w.WriteText(kReportField, w.ControlText(kLogToFile),
                       w.LoadText(m_host.IsLogToFileChecked() ? IDS_REPORT_ENABLED
                                                              : IDS_REPORT_DISABLED)) &&
           w.WriteText(kReportField, w.LoadText(IDS_REPORT_LOGGING_LOCATION),
                       m_host.LoggingFolder()) &&
           w.WriteText(kReportBlankLine, L"", L"");
}

bool ServiceReport::WriteMedia() {
    ReportWriter w = Writer();
    // Index 2, for example, puts the text of control 1015 beside IDS_REPORT_PAPER_WIDTH.
    for (size_t i = 0; i < std::size(kMediaFields); ++i)
        if (!w.WriteText(kReportField, w.LoadText(kMediaLabels[i]), w.ControlText(kMediaFields[i])))
            return false;
    return w.WriteText(kReportBlankLine, L"", L"");
}

bool ServiceReport::WriteStatusPanel() {
    ReportWriter w = Writer();
    if (!w.WriteText(kReportOneLine, w.LoadText(IDS_REPORT_RULE), L"") ||
        !w.WriteField(kReportField, IDS_REPORT_PRINTER_STATUS, 0) ||
        !w.WriteText(kReportBlankLine, L"", L""))
        return false;
    for (const auto& group : PanelGroups()) {
        for (const PanelLine& line : group)
            if (!w.WriteControls(kReportField, line.label, line.value)) return false;
        if (!w.WriteText(kReportBlankLine, L"", L"")) return false;
    }
    return true;
}

bool ServiceReport::WriteWorkstation() {
    // Set before the first write, so that Fail does not start the section again after it broke off
    // halfway.
    m_workstationAttempted = true;
    ReportWriter w = Writer();
    if (!w.WriteText(kReportOneLine, w.LoadText(IDS_REPORT_RULE), L"") ||
        !w.WriteField(kReportField, IDS_REPORT_WORKSTATION, 0) ||
        !w.WriteText(kReportBlankLine, L"", L""))
        return false;
    const vrk::SystemSummaryTable table = m_host.WorkstationSummary();
    // The rows follow the report's own order, not the table's. The label's string id is the base
    // plus the label index for that row.
    for (int row : vrk::kReportRowOrder) {
        const int labelId = vrk::kSummaryLabelStringBase + vrk::SystemSummaryLabelIndex(row);
        if (!w.WriteText(kReportField, w.LoadText(labelId), table[row].value)) return false;
    }
    return true;
}

bool ServiceReport::WriteEnd() {
    ReportWriter w = Writer();
    // The section before leaves no empty line at its end, so this one separates the end marker.
    return w.WriteText(kReportBlankLine, L"", L"") &&
           w.WriteText(kReportOneLine, w.LoadText(IDS_REPORT_END), L"");
}

// Results of the writes are ignored here: after one failed line the others are still tried, so the
// file gets as much as it can take.
void ServiceReport::Fail() {
    m_failing = true;
    ReportWriter w = Writer();
    // The reason the pane shows goes into the file, then the report's own error.
    w.WriteText(kReportBlankLine, L"", L"");
    // Must come before the messages below, which replace the reason in the pane.
    w.WriteText(kReportOneLine, m_host.MessagePaneText(), L"");
    const std::wstring error = FolderAndFileText(IDS_REPORT_WRITE_ERROR);
    m_host.ShowMessage(L"", MSGKIND_CLEAR);
    m_host.ShowMessage(error, MSGKIND_ERROR);
    w.WriteText(kReportBlankLine, L"", L"");
    w.WriteText(kReportOneLine, error, L"");
    if (!m_workstationAttempted) {
        for (int i = 0; i < 4; ++i) w.WriteText(kReportBlankLine, L"", L"");
        WriteWorkstation();
    }
    WriteEnd();
    Finish();
}

// The common end of success and failure. The file is still open only on the failure path, where
// the error has already been shown and the result of closing changes nothing.
void ServiceReport::Finish() {
    m_awaited.reset();
    m_host.StopStepTimer();
    if (m_file) m_host.CloseReportFile(std::move(m_file));
    m_running = false;
    m_failing = false;
    m_host.SetReportWaitCursor(false);
}
