// The saved report's steps, file name and file contents, with a main dialog
// played by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "rules/MessagePane.h"
#include "rules/ServiceReport.h"

namespace {

// Plays the main dialog for a ServiceReport and checks the file, the message pane and the state
// left behind. Save asks the dialog for a file and posts a first step; each step handed to
// OnRefreshStatus may write lines, ask for a printer read or post another step, and OnReadReply
// carries the report on. FakeDialog queues the steps and records the calls, while MemoryFile
// collects the lines in a string. Tests call Save first, then either let RunReport play everything
// through or deliver steps by hand to withhold a reply.
const std::map<int, std::wstring>& Texts() {
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid.
    static const std::map<int, std::wstring> texts = [] {
        std::map<int, std::wstring> t = {
            {2100, L"Save Report"},
            {2101, L"*.txt"},
            {2102, L"Text Files (%s)|%s||"},
            {2103, L"%s_Y%sM%sD%s.txt"},
            {2107, L"Printer Status"},
            {2108, L"Workstation Information"},
            {2109, L"Created by %s"},
            {2110, L"Report saved on %s at %s"},
            {2111, std::wstring(79, L'=')},
            {2116, L"- End -"},
            {2119, L"Other printers in list"},
            {2120, L"Ribbon type"},
            {2121, L"Ribbon remaining"},
            {2122, L"Paper width"},
            {2123, L"Paper remaining"},
            {2124, L"Enabled"},
            {2125, L"Disabled"},
            {2126, L"%s version"},
            {2130, L"Logging file location"},
            {5009, L"ERROR: No printer selected."},
            {5010, L"ERROR: Error writing to report file:\r\n%s\\%s"},
            {5100, L"Saving report file..."},
            {5701, L"Save report file succeeded:\r\n%s\\%s"},
            {7099, L"Device not responding."},
        };
        // The summary's labels get string ids counted from a base by their index. Empty labels are
        // left out, which makes no difference to a reader, since LoadText gives an empty text for
        // an unknown id.
        const auto& labels = vrk::SystemSummaryDefaultLabels();
        for (size_t i = 0; i < labels.size(); ++i)
            if (!labels[i].empty())
                t[vrk::kSummaryLabelStringBase + static_cast<int>(i)] = labels[i];
        return t;
    }();
    return texts;
}

// The main dialog's controls as the status reads leave them.
std::map<int, std::wstring> DialogControls() {
    // A label and its value are separate controls with unrelated ids, such as 1054 "Color
    // detection:" and 1033 "OK". The labels keep their ampersands and colons so that the report
    // has something to strip.
    return {
        {1003, L"A123"},
        {1004, L"&Printer serial no:"},
        {1005, L"Printer State"},
        {1006, L"Ready"},
        {1008, L"&Log to file"},
        {1013, L"YMCX 8x12 Glossy"},
        {1014, L"117"},
        {1015, L"8 in"},
        {1016, L"98"},
        {1054, L"Color detection:"},
        {1033, L"OK"},
        {1055, L"Cutter stall:"},
        {1041, L"OK"},
        {1056, L"Ribbon roll:"},
        {1042, L"OK"},
        {1057, L"Paper roll:"},
        {1043, L"OK"},
        {1058, L"Paper path:"},
        {1044, L"Check paper"},
        {1059, L"Door:"},
        {1045, L"Closed"},
        {1238, L"VM range:"},
        {1239, L"OK"},
        {1240, L"Ribbon ADC:"},
        {1241, L"OK"},
        {1242, L"Cam homing:"},
        {1243, L"OK"},
        {1244, L"Barcode code:"},
        {1245, L"OK"},
        {1246, L"Barcode sense:"},
        {1247, L"Error"},
        {1060, L"Ribbon supply:"},
        {1046, L"Stopped"},
        {1061, L"Ribbon takeup:"},
        {1052, L"Moving"},
        {1062, L"Paper lead edge:"},
        {1047, L"Unblocked"},
        {1063, L"Paper supply:"},
        {1048, L"Stopped"},
        {1064, L"Door:"},
        {1049, L"Closed"},
        {1065, L"Cutter left:"},
        {1050, L"Present"},
        {1066, L"Cutter right:"},
        {1051, L"Not present"},
        {1067, L"Cam:"},
        {1053, L"Home/Loading"},
        {1068, L"Ribbon color at sensor:"},
        {1069, L"Cyan"},
        {1071, L"Media:"},
        {1070, L"Parked"},
        {1073, L"Current:"},
        {1072, L"31"},
        {1075, L"Target:"},
        {1074, L"n/a"},
    };
}

// Appends to a string owned by the dialog, so the text can still be read after the report has
// given the file back. The line allowance is a reference too, which lets a test change it after
// the file was opened.
class MemoryFile : public ReportLineSink {
  public:
    explicit MemoryFile(std::wstring& text, int& linesLeft)
        : m_text(text), m_linesLeft(linesLeft) {}
    bool WriteLine(const std::wstring& line) override {
        // Zero means that the disk is full and each further write fails. A negative allowance is
        // never counted down, so it means no limit.
        if (m_linesLeft == 0) return false;
        if (m_linesLeft > 0) --m_linesLeft;
        m_text += line;
        return true;
    }

  private:
    std::wstring& m_text;
    int& m_linesLeft;
};

class FakeDialog : public ServiceReportHost {
  public:
    std::wstring LoadText(int id) const override {
        const auto it = Texts().find(id);
        // An unknown id gives an empty text instead of a failure, so a wrong id shows up as a gap
        // in the compared file.
        return it == Texts().end() ? L"" : it->second;
    }
    std::wstring ControlText(int id) const override {
        const auto it = controls.find(id);
        return it == controls.end() ? L"" : it->second;
    }
    bool IsLogToFileChecked() const override { return logToFile; }
    std::vector<std::wstring> PrinterListEntries() const override { return printers; }
    std::wstring SelectedPrinter() const override { return selected; }
    bool IsServiceMode() const override { return serviceMode; }
    SerialConfirmation ConfirmSerialNumber(const std::wstring& serial) override {
        // Records which serial number was asked about, then gives the answer the test prepared.
        confirmedSerial = serial;
        return confirmation;
    }
    void ReplaceSelectedPrinter(const std::wstring& newSerial) override {
        // The entries are compared with the old selection, so this loop must run before selected
        // is overwritten.
        for (auto& entry : printers)
            if (entry == selected) entry = newSerial;
        selected = newSerial;
        // The report reads the serial number from this control, so it has to change along with the
        // selection.
        controls[1003] = newSerial;
        lastSelectedPrinter = newSerial;
    }
    std::wstring GetReportFolderSetting() const override { return reportFolder; }
    void SetReportFolderSetting(const std::wstring& folder) override { reportFolder = folder; }
    std::optional<std::wstring> ChooseReportFile(const ReportFileDialog& d) override {
        // Keeps a copy of what the report proposed, so that tests can check the path, filter and
        // title even when the choice is a cancel.
        dialog = d;
        return chosenFile;
    }
    void RepaintForReport() override {}
    std::unique_ptr<ReportLineSink> OpenReportFile(const std::wstring& path) override {
        // Noted before the refusal below, so a failed open still shows which path was tried.
        openedPath = path;
        if (!canOpen) return nullptr;
        return std::make_unique<MemoryFile>(file, linesLeft);
    }
    bool CloseReportFile(std::unique_ptr<ReportLineSink> f) override {
        // True only when a real file was handed back. The sink itself is destroyed when this
        // method returns.
        closed = f != nullptr;
        return storedAtClose;
    }
    void SetReportWaitCursor(bool on) override { waitCursor = on; }
    // Queues the step instead of running it, so a step has returned before the next one starts, as
    // with a posted message.
    void PostReportStep(int step) override { steps.push_back(step); }
    void StartStepTimer() override { stepTimer = true; }
    void StopStepTimer() override { stepTimer = false; }
    ReportComponents Components() const override {
        return {L"Ostrel Photo Printer Diagnostic Tool",
                L"diagtool",
                L"3.1.0.7",
                L"TWPM380.dll",
                L"2.0.0.12",
                L"QXImgCnv.dll",
                L"1.0.0.3"};
    }
    std::wstring LoggingFolder() const override { return L"C:\\Logs"; }
    std::tm LocalTime() const override {
        std::tm t = {};
        // tm_year counts from 1900 and tm_mon from 0, so 107, 2 and 5 come out as Y2007M03D05 in
        // the proposed file name.
        t.tm_year = 107;  // 2007
        t.tm_mon = 2;
        t.tm_mday = 5;
        t.tm_wday = 1;
        t.tm_hour = 14;
        t.tm_min = 7;
        t.tm_sec = 9;
        return t;
    }
    bool RequestRead(ReportRead read) override {
        // The read is recorded even when it cannot be carried out, so the length of reads counts
        // requests and not replies.
        reads.push_back(read);
        return readsPossible;
    }
    std::wstring MessagePaneText() const override { return pane; }
    void ShowMessage(const std::wstring& text, int kind) override {
        // The pane holds just the latest text, while the kinds pile up; paneKinds.back() is
        // therefore the outcome shown last.
        pane = text;
        paneKinds.push_back(kind);
    }
    bool WriteReportSections(ReportWriter& writer) override {
        // Without a section function there is nothing to write, which counts as success.
        return sections ? sections(writer, *this) : true;
    }
    vrk::SystemSummaryTable WorkstationSummary() override {
        if (summaryThrows) throw std::runtime_error("no summary");
        vrk::SystemSummaryTable table = vrk::LabelledSystemSummaryTable();
        // Each value carries its row number, so a value written against the wrong label is
        // noticed, as with "Page File: value 7".
        for (size_t row = 0; row < vrk::SystemSummaryTable::kRowCount; ++row)
            table[row].value = L"value " + std::to_wstring(row);
        table[vrk::kRowProcessor].value =
            L"x86 Family 6 Model 15 Stepping 6 GenuineIntel ~2400 Mhz";
        return table;
    }

    // Runs posted steps and answers reads until the report ends.
    void RunReport(std::optional<ReportRead> failingRead = std::nullopt) {
        while (!steps.empty()) {
            const int step = steps.front();
            steps.pop_front();
            // Comparing the count before and after the step tells whether this step asked for a
            // read and is owed a reply.
            const size_t readsBefore = reads.size();
            report.OnRefreshStatus(step);
            // A request that could not be made is in reads as well, but the report has then ended
            // and expects no reply.
            if (reads.size() > readsBefore && report.IsRunning()) {
                const ReportRead read = reads.back();
                // The report takes the reason for a failed read from the message pane, so the text
                // must be there before the reply is delivered.
                if (read == failingRead) pane = L"ERROR: Communication with printer lost.";
                // The second argument says that the read failed. The result says whether the
                // report claimed the reply, which it must while it is waiting for it.
                EXPECT_TRUE(report.OnReadReply(read, read == failingRead));
            }
        }
    }

    std::map<int, std::wstring> controls = DialogControls();
    std::vector<std::wstring> printers = {L"A123", L"B456", L"C789"};
    std::wstring selected = L"A123";
    bool logToFile = true;
    bool serviceMode = false;
    SerialConfirmation confirmation;
    std::wstring confirmedSerial;
    std::wstring lastSelectedPrinter;
    std::wstring reportFolder = L"C:\\Reports";
    std::optional<std::wstring> chosenFile = L"C:\\Out\\A123_Y2007M03D05.txt";
    ReportFileDialog dialog;
    bool canOpen = true;
    std::wstring openedPath;
    std::wstring file;
    // Unlimited unless a test sets a number of lines.
    int linesLeft = -1;
    bool closed = false;
    bool storedAtClose = true;
    bool waitCursor = false;
    bool stepTimer = false;
    bool summaryThrows = false;
    bool readsPossible = true;
    std::deque<int> steps;
    std::vector<ReportRead> reads;
    std::wstring pane;
    std::vector<int> paneKinds;
    std::function<bool(ReportWriter&, FakeDialog&)> sections;
    // Declared last so that the other members exist before the report is built on this dialog and
    // outlive it on destruction.
    ServiceReport report{*this};
};

std::wstring ReadGolden(const char* name) {
    // Opened in binary mode so that line ends are compared as stored. A file that cannot be opened
    // reads as empty, and the comparison then fails.
    std::ifstream in(std::string(VRK_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    return std::wstring(text.begin(), text.end());  // the golden files are ASCII
}

// A page section as the pages write theirs: a rule, a heading, fields.
bool HistorySection(ReportWriter& w, int failAfterFields, FakeDialog& dialog) {
    // The chain stops at the first line that cannot be written and passes the failure up.
    if (!w.WriteText(kReportOneLine, w.LoadText(2111), L"") ||
        !w.WriteText(kReportField, L"History Information", L"") ||
        !w.WriteText(kReportBlankLine, L"", L""))
        return false;
    // A failAfterFields of -1 matches no field, so all three are written. With 1, field 0 is
    // written and the printer is lost before field 1.
    for (int i = 0; i < 3; ++i) {
        if (i == failAfterFields) {
            dialog.pane = L"ERROR: Communication with printer lost.";
            return false;
        }
        if (!w.WriteText(kReportField, L"Error " + std::to_wstring(i), L"0x0" + std::to_wstring(i)))
            return false;
    }
    return true;
}

}  // namespace

TEST(ServiceReport, WholeFileAgainstTheGolden) {
    FakeDialog dialog;
    dialog.sections = [](ReportWriter& w, FakeDialog& d) { return HistorySection(w, -1, d); };
    // Save only gets as far as the posted first step; the file's contents come with RunReport.
    dialog.report.Save();
    EXPECT_EQ(dialog.dialog.initialPath, L"C:\\Reports\\A123_Y2007M03D05.txt");
    EXPECT_EQ(dialog.dialog.filter, L"Text Files (*.txt)|*.txt||");
    EXPECT_EQ(dialog.dialog.defaultExtension, L"*.txt");
    EXPECT_EQ(dialog.dialog.title, L"Save Report");
    EXPECT_TRUE(dialog.report.IsRunning());
    EXPECT_TRUE(dialog.waitCursor);
    EXPECT_EQ(dialog.pane, L"Saving report file...");

    dialog.RunReport();
    EXPECT_EQ(dialog.file, ReadGolden("ServiceReport.golden.txt"));
    EXPECT_EQ(dialog.reads,
              (std::vector<ReportRead>{ReportRead::PrinterStatus, ReportRead::MediaStatus,
                                       ReportRead::SensorStatus}));
    EXPECT_EQ(dialog.pane, L"Save report file succeeded:\r\nC:\\Out\\A123_Y2007M03D05.txt");
    EXPECT_EQ(dialog.paneKinds.back(), MSGKIND_SUCCESS);
    // The folder setting now names the chosen file's folder, no longer the one first proposed.
    EXPECT_EQ(dialog.reportFolder, L"C:\\Out");
    EXPECT_TRUE(dialog.closed);
    EXPECT_FALSE(dialog.waitCursor);
    EXPECT_FALSE(dialog.report.IsRunning());
}

TEST(ServiceReport, PrinterLostDuringASectionEndsTheFileWithTheReason) {
    FakeDialog dialog;
    dialog.sections = [](ReportWriter& w, FakeDialog& d) { return HistorySection(w, 1, d); };
    dialog.report.Save();
    dialog.RunReport();
    EXPECT_EQ(dialog.file, ReadGolden("ServiceReportLost.golden.txt"));
    EXPECT_EQ(dialog.paneKinds.back(), MSGKIND_ERROR);
    EXPECT_EQ(dialog.pane,
              L"ERROR: Error writing to report file:\r\nC:\\Out\\A123_Y2007M03D05.txt");
    EXPECT_TRUE(dialog.closed);
    EXPECT_FALSE(dialog.report.IsRunning());
}

TEST(ServiceReport, FailedReadOrWriteStillEndsTheFile) {
    // The marker is written as a label with an empty value, which leaves a blank before the line
    // feed.
    const std::wstring tail = L"- End - \n";
    {
        // The media read fails: the reason, the error, the workstation, the end.
        FakeDialog dialog;
        dialog.report.Save();
        dialog.RunReport(ReportRead::MediaStatus);
        const std::wstring& f = dialog.file;
        // Error texts go through the label cleaning: colons vanish, even the one in "C:", and the
        // first line feed becomes a blank while the carriage return stays. "file:\r\nC:\\Out"
        // therefore ends up as "file\r C\\Out".
        EXPECT_NE(f.find(L"Logging file location: C:\\Logs\n\n\n"
                         L"ERROR Communication with printer lost. \n\n"
                         L"ERROR Error writing to report file\r C\\Out\\A123_Y2007M03D05.txt \n"
                         L"\n\n\n\n" +
                         std::wstring(79, L'=') + L" \n"),
                  std::wstring::npos)
            << std::string(f.begin(), f.end());
        EXPECT_EQ(f.find(L"Ribbon type"), std::wstring::npos);
        EXPECT_TRUE(f.ends_with(L"Page File: value 7\n\n" + tail));
        // Only the state and the media were asked for; after the failure no sensor read follows.
        EXPECT_EQ(dialog.reads.size(), 2u);
    }
    {
        // The disk fills in the workstation section: it is not written twice.
        FakeDialog dialog;
        dialog.report.Save();
        // Set after Save, yet it takes effect, because the open file refers to this very member.
        dialog.linesLeft = 80;
        dialog.RunReport();
        EXPECT_LT(dialog.file.size(), ReadGolden("ServiceReport.golden.txt").size());
        // The first and the last match being the same place rules out a second heading.
        EXPECT_EQ(dialog.file.find(L"Workstation Information"),
                  dialog.file.rfind(L"Workstation Information"));
        EXPECT_TRUE(dialog.closed);
        EXPECT_FALSE(dialog.report.IsRunning());
        EXPECT_EQ(dialog.paneKinds.back(), MSGKIND_ERROR);
    }
    {
        // The end marker cannot be written: no success is shown.
        FakeDialog whole;
        whole.report.Save();
        whole.RunReport();
        FakeDialog dialog;
        dialog.report.Save();
        // The complete run tells how many lines the report has. Allowing one fewer makes the last
        // line fail and no earlier one.
        dialog.linesLeft =
            static_cast<int>(std::count(whole.file.begin(), whole.file.end(), L'\n')) - 1;
        dialog.RunReport();
        EXPECT_EQ(dialog.paneKinds.back(), MSGKIND_ERROR);
        EXPECT_FALSE(dialog.file.ends_with(tail));
    }
    {
        // What was buffered cannot be stored when the file closes: no success either.
        FakeDialog dialog;
        dialog.report.Save();
        // Each line is accepted here, so the failure becomes known only from the result of
        // closing. Success must therefore not be shown before that.
        dialog.storedAtClose = false;
        dialog.RunReport();
        EXPECT_EQ(dialog.paneKinds.back(), MSGKIND_ERROR);
        EXPECT_TRUE(dialog.closed);
    }
    {
        // The task thread is gone: no read can be asked for, the report ends at once.
        FakeDialog dialog;
        dialog.readsPossible = false;
        dialog.report.Save();
        dialog.RunReport();
        EXPECT_TRUE(dialog.file.ends_with(tail));
        EXPECT_FALSE(dialog.report.IsRunning());
    }
}

// Whatever the report waits for, a read's reply or its next step, is bounded: the report
// is a wait, and the program takes no input while it runs. A reply that never comes
// ends it as a failed read does, the file ending with the reason and its end marker; a
// late reply is then no longer the report's.
TEST(ServiceReport, AReplyThatNeverComesEndsTheReport) {
    // In the order in which the report asks, as silent is used both as an index here and as the
    // number of reads answered before the silence.
    const ReportRead reads[] = {ReportRead::PrinterStatus, ReportRead::MediaStatus,
                                ReportRead::SensorStatus};
    for (size_t silent = 0; silent < std::size(reads); ++silent) {
        FakeDialog dialog;
        dialog.report.Save();
        EXPECT_TRUE(dialog.stepTimer) << "the first step is not bounded";
        // The replies before the silent one come.
        while (dialog.reads.size() <= silent) {
            ASSERT_FALSE(dialog.steps.empty());
            const int step = dialog.steps.front();
            dialog.steps.pop_front();
            dialog.report.OnRefreshStatus(step);
            ASSERT_TRUE(dialog.report.IsRunning());
            ASSERT_TRUE(dialog.stepTimer) << "read " << dialog.reads.size() << " is not bounded";
            // With silent at 1 the state read is answered, the media read is asked for and left
            // open, and the loop ends with two reads recorded.
            if (dialog.reads.size() <= silent) {
                EXPECT_TRUE(dialog.report.OnReadReply(dialog.reads.back(), false));
            }
        }
        ASSERT_EQ(dialog.reads.back(), reads[silent]);
        // Puts the progress text back in the pane, so the reason found in the file below must come
        // from the time-out itself.
        dialog.pane = L"Saving report file...";
        dialog.report.OnStepTimeout();
        EXPECT_FALSE(dialog.report.IsRunning()) << silent;
        EXPECT_FALSE(dialog.waitCursor) << silent;
        EXPECT_FALSE(dialog.stepTimer) << silent;
        EXPECT_TRUE(dialog.closed) << silent;
        EXPECT_EQ(dialog.paneKinds.back(), MSGKIND_ERROR);
        EXPECT_TRUE(dialog.file.ends_with(L"- End - \n")) << silent;
        // The line feeds on both sides make sure that the reason stands on a line of its own.
        EXPECT_NE(dialog.file.find(L"\nDevice not responding. \n"), std::wstring::npos)
            << "no reason in the file";
        // The reply comes after all: the report has ended, and nothing follows.
        dialog.steps.clear();
        EXPECT_FALSE(dialog.report.OnReadReply(reads[silent], false));
        EXPECT_TRUE(dialog.steps.empty());
        // A time-out of a report that has ended does nothing.
        const std::wstring file = dialog.file;
        dialog.report.OnStepTimeout();
        EXPECT_EQ(dialog.file, file);
    }
}

// A step that throws (a page's section, the workstation summary, the failure path's own
// writing) still ends the report: the file closed, the wait cursor and the program's
// input given back, and the next report can run.
TEST(ServiceReport, AStepThatThrowsStillEndsTheReport) {
    struct Case {
        const char* name;
        bool sectionsThrow;
        bool summaryThrows;
    };
    const Case cases[] = {
        {"a page's section throws", true, false},
        {"the workstation summary throws", false, true},
        {"a section throws, then the failure path's summary", true, true},
    };
    for (const Case& c : cases) {
        FakeDialog dialog;
        if (c.sectionsThrow)
            dialog.sections = [](ReportWriter&, FakeDialog&) -> bool {
                throw std::runtime_error("section");
            };
        dialog.summaryThrows = c.summaryThrows;
        dialog.report.Save();
        // RunReport catches nothing, so an exception that escaped from a step would fail the test
        // right here.
        dialog.RunReport();
        EXPECT_FALSE(dialog.report.IsRunning()) << c.name;
        EXPECT_FALSE(dialog.waitCursor) << c.name;
        EXPECT_FALSE(dialog.stepTimer) << c.name;
        EXPECT_TRUE(dialog.closed) << c.name;
        EXPECT_EQ(dialog.paneKinds.back(), MSGKIND_ERROR) << c.name;
        // The workstation summary comes before the end marker, so the marker is expected only in
        // the case where the summary works.
        if (!c.summaryThrows) {
            EXPECT_TRUE(dialog.file.ends_with(L"- End - \n")) << c.name;
        }

        // The next report runs whole.
        dialog.sections = [](ReportWriter& w, FakeDialog& d) { return HistorySection(w, -1, d); };
        // The same dialog and report object are used again, which shows that no state of the
        // failed run is carried over.
        dialog.summaryThrows = false;
        // Opening a file does not empty this string, so the second report would otherwise be
        // appended to the first.
        dialog.file.clear();
        dialog.report.Save();
        dialog.RunReport();
        EXPECT_EQ(dialog.paneKinds.back(), MSGKIND_SUCCESS) << c.name;
        EXPECT_EQ(dialog.file, ReadGolden("ServiceReport.golden.txt")) << c.name;
    }
}

TEST(ServiceReport, RepliesThatAreNotTheReportsAreLeftAlone) {
    FakeDialog dialog;
    EXPECT_FALSE(dialog.report.OnReadReply(ReportRead::PrinterStatus, false));  // not running
    dialog.report.Save();
    // The step is delivered by hand without taking it off the queue; the clear that follows
    // removes it, so later checks see only new steps.
    dialog.report.OnRefreshStatus(dialog.steps.front());
    dialog.steps.clear();
    // A media reply (say the Refresh command's) while the report waits for the state.
    EXPECT_FALSE(dialog.report.OnReadReply(ReportRead::MediaStatus, false));
    // A reply that was not claimed must not move the report on either.
    EXPECT_TRUE(dialog.steps.empty());
    EXPECT_TRUE(dialog.report.OnReadReply(ReportRead::PrinterStatus, false));
    // The report is still waiting after the foreign reply, and its own reply posts exactly one
    // step.
    EXPECT_EQ(dialog.steps, std::deque<int>{kReportStepPrinterState});
}

TEST(ServiceReport, StartingTheSave) {
    struct Case {
        const char* name;
        std::wstring selected;
        bool serviceMode;
        SerialConfirmation confirmation;
        // No value means the file dialog was cancelled, an empty text that it returned without a
        // name. Both end the save with no message and no file opened.
        std::optional<std::wstring> chosen;
        bool canOpen;
        // Expected:
        bool running;
        std::wstring pane;
        std::wstring openedPath;
        std::wstring initialPath;
    };
    const Case cases[] = {
        {"no printer",
         L"",
         false,
         {},
         L"C:\\r.txt",
         true,
         false,
         L"ERROR: No printer selected.",
         L"",
         L""},
        {"confirmation cancelled",
         L"A123",
         true,
         {SerialConfirmation::Cancelled, L""},
         L"C:\\r.txt",
         true,
         false,
         L"",
         L"",
         L""},
        {"confirmed",
         L"A123",
         true,
         {SerialConfirmation::Confirmed, L""},
         L"C:\\r.txt",
         true,
         true,
         L"Saving report file...",
         L"C:\\r.txt",
         L"C:\\Reports\\A123_Y2007M03D05.txt"},
        {"file dialog cancelled",
         L"A123",
         false,
         {},
         std::nullopt,
         true,
         false,
         L"",
         L"",
         L"C:\\Reports\\A123_Y2007M03D05.txt"},
        {"empty name",
         L"A123",
         false,
         {},
         L"",
         true,
         false,
         L"",
         L"",
         L"C:\\Reports\\A123_Y2007M03D05.txt"},
        {"other extension",
         L"A123",
         false,
         {},
         L"C:\\d\\report.log",
         true,
         true,
         L"Saving report file...",
         L"C:\\d\\report.log.txt",
         L"C:\\Reports\\A123_Y2007M03D05.txt"},
        {"capitals",
         L"A123",
         false,
         {},
         L"C:\\d\\REPORT.TXT",
         true,
         true,
         L"Saving report file...",
         L"C:\\d\\REPORT.TXT",
         L"C:\\Reports\\A123_Y2007M03D05.txt"},
        {"no extension",
         L"A123",
         false,
         {},
         L"C:\\d\\report",
         true,
         true,
         L"Saving report file...",
         L"C:\\d\\report.txt",
         L"C:\\Reports\\A123_Y2007M03D05.txt"},
        {"cannot open",
         L"A123",
         false,
         {},
         L"C:\\locked\\r.txt",
         false,
         false,
         L"ERROR: Error writing to report file:\r\nC:\\locked\\r.txt",
         L"C:\\locked\\r.txt",
         L"C:\\Reports\\A123_Y2007M03D05.txt"},
        {"serial unfit for a file name",
         L"A/1:2*3?\"<>|\\\t",
         false,
         {},
         L"C:\\r.txt",
         true,
         true,
         L"Saving report file...",
         L"C:\\r.txt",
         L"C:\\Reports\\A_1_2_3________Y2007M03D05.txt"},
    };
    for (const Case& c : cases) {
        FakeDialog dialog;
        dialog.selected = c.selected;
        dialog.serviceMode = c.serviceMode;
        dialog.confirmation = c.confirmation;
        dialog.chosenFile = c.chosen;
        dialog.canOpen = c.canOpen;
        dialog.report.Save();
        EXPECT_EQ(dialog.report.IsRunning(), c.running) << c.name;
        // Giving up at the confirmation or the file dialog leaves the pane empty; only a missing
        // printer and a failed open show an error.
        EXPECT_EQ(dialog.pane, c.pane) << c.name;
        // ".txt" is added unless the name already ends in it, in any case of letters: report.log
        // becomes report.log.txt, while REPORT.TXT is kept.
        EXPECT_EQ(dialog.openedPath, c.openedPath) << c.name;
        // Characters that a file name cannot hold become underscores one for one. In the last case
        // seven of them follow the 3, and with the underscore of the name pattern that makes eight
        // before Y2007.
        EXPECT_EQ(dialog.dialog.initialPath, c.initialPath) << c.name;
        // A started report has posted its first step and nothing more; a save that did not start
        // leaves nothing queued.
        EXPECT_EQ(dialog.steps.size(), c.running ? 1u : 0u) << c.name;
        // The folder setting moves only when the report's first step runs.
        EXPECT_EQ(dialog.reportFolder, L"C:\\Reports") << c.name;
    }
}

TEST(ServiceReport, ANewSerialNumberNamesTheReport) {
    FakeDialog dialog;
    dialog.serviceMode = true;
    dialog.confirmation = {SerialConfirmation::Changed, L"Z999"};
    dialog.report.Save();
    // The confirmation is asked about the old number; the file name is built afterwards, from the
    // new one.
    EXPECT_EQ(dialog.confirmedSerial, L"A123");
    EXPECT_EQ(dialog.dialog.initialPath, L"C:\\Reports\\Z999_Y2007M03D05.txt");
    EXPECT_EQ(dialog.lastSelectedPrinter, L"Z999");
    EXPECT_EQ(dialog.printers, (std::vector<std::wstring>{L"Z999", L"B456", L"C789"}));
    dialog.RunReport();
    // The field shows the label without its ampersand and the control's new text, so the file
    // agrees with its name.
    EXPECT_NE(dialog.file.find(L"Printer serial no: Z999\n"), std::wstring::npos);
    // The selected printer is itself part of this list, and its entry carries the new number too.
    EXPECT_NE(dialog.file.find(L"Other printers in list: Z999\n"), std::wstring::npos);
}

TEST(ServiceReport, FormatsAndNames) {
    EXPECT_EQ(FormatReportText(L"%s_Y%sM%sD%s.txt", {L"ABC", L"2007", L"03", L"05"}),
              L"ABC_Y2007M03D05.txt");
    // A doubled percent sign gives one and uses up no argument.
    EXPECT_EQ(FormatReportText(L"100%% of %s", {L"it"}), L"100% of it");
    // A placeholder without an argument becomes empty text instead of failing.
    EXPECT_EQ(FormatReportText(L"%s and %s", {L"one"}), L"one and ");
    std::tm t = {};
    t.tm_year = 106;
    t.tm_mon = 0;
    t.tm_mday = 27;
    // Month 0 is January, and both month and day are padded to two digits.
    EXPECT_EQ(ProposedReportFileName(L"%s_Y%sM%sD%s.txt", L"123", t), L"123_Y2006M01D27.txt");
}
