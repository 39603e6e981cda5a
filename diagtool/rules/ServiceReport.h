// The saved report of the main dialog as rules without a window: the proposed
// file name, the file's sections in order, and the steps that alternate with the
// printer reads (each step posts a read; its reply posts the next step), with the
// failure path that still ends the file with the reason, the workstation section
// and the end marker. The main dialog supplies texts, reads and the file through
// ServiceReportHost.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "res/report_ids.h"
#include "rules/ReportText.h"
#include "vrk/SystemSummary.h"

// Steps of WM_REFRESH_STATUS (its lParam).
enum ServiceReportStep : int {
    kReportStepFailed = -1,
    kReportStepHeader = 0,
    kReportStepPrinterState = 1,
    kReportStepMedia = 2,
    kReportStepStatusPanel = 3,
};

// The printer reads between the steps.
enum class ReportRead { PrinterStatus, MediaStatus, SensorStatus };

// Where the report's lines go; false when a line could not be stored.
class ReportLineSink {
  public:
    virtual ~ReportLineSink() = default;
    virtual bool WriteLine(const std::wstring& line) = 0;
};

// The three line styles over a sink, with labels and values from the string
// table or from the main dialog's controls. The tab pages write their sections
// through it.
class ReportWriter {
  public:
    ReportWriter(ReportLineSink& sink, std::function<std::wstring(int)> loadText,
                 std::function<std::wstring(int)> controlText)
        : m_sink(sink), m_loadText(std::move(loadText)), m_controlText(std::move(controlText)) {}

    bool WriteText(int mode, std::wstring label, std::wstring value, bool clean = true);
    // Ids of 0 give empty texts.
    bool WriteField(int mode, int labelId, int valueId);
    bool WriteControls(int mode, int labelControlId, int valueControlId);

    std::wstring LoadText(int id) const { return id ? m_loadText(id) : std::wstring(); }
    std::wstring ControlText(int id) const { return id ? m_controlText(id) : std::wstring(); }

  private:
    ReportLineSink& m_sink;
    std::function<std::wstring(int)> m_loadText;
    std::function<std::wstring(int)> m_controlText;
};

// What the header names: the program (by its file name without extension) and
// the two COM servers, each with its version.
struct ReportComponents {
    std::wstring applicationName;
    std::wstring programName;
    std::wstring programVersion;
    std::wstring sdkFileName;
    std::wstring sdkVersion;
    std::wstring converterFileName;
    std::wstring converterVersion;
};

// The serial-number confirmation in service mode.
struct SerialConfirmation {
    enum Outcome { Confirmed, Changed, Cancelled } outcome = Cancelled;
    std::wstring newSerial;  // Changed: the number now in the printer
};

// The save-file dialog's settings.
struct ReportFileDialog {
    std::wstring defaultExtension;
    std::wstring filter;
    std::wstring title;
    std::wstring initialPath;
};

class ServiceReportHost {
  public:
    virtual ~ServiceReportHost() = default;

    virtual std::wstring LoadText(int stringId) const = 0;
    virtual std::wstring ControlText(int controlId) const = 0;
    virtual bool IsLogToFileChecked() const = 0;
    // The texts of the printer list; the printer open, whose serial names the report
    // that holds its data, empty when none is.
    virtual std::vector<std::wstring> PrinterListEntries() const = 0;
    virtual std::wstring SelectedPrinter() const = 0;
    virtual bool IsServiceMode() const = 0;
    virtual SerialConfirmation ConfirmSerialNumber(const std::wstring& serial) = 0;
    // A new serial number was written: the list entry, the last selected printer
    // and the selected name become it.
    virtual void ReplaceSelectedPrinter(const std::wstring& newSerial) = 0;

    virtual std::wstring GetReportFolderSetting() const = 0;
    virtual void SetReportFolderSetting(const std::wstring& folder) = 0;
    virtual std::optional<std::wstring> ChooseReportFile(const ReportFileDialog& dialog) = 0;
    virtual void RepaintForReport() = 0;
    virtual std::unique_ptr<ReportLineSink> OpenReportFile(const std::wstring& path) = 0;
    // False when what was written could not all be stored.
    virtual bool CloseReportFile(std::unique_ptr<ReportLineSink> file) = 0;
    virtual void SetReportWaitCursor(bool on) = 0;
    virtual void PostReportStep(int step) = 0;
    // The bound on what the running report waits for (a read's reply, its next step):
    // ServiceReport::OnStepTimeout is called once it has passed, unless stopped first.
    virtual void StartStepTimer() = 0;
    virtual void StopStepTimer() = 0;

    virtual ReportComponents Components() const = 0;
    virtual std::wstring LoggingFolder() const = 0;
    virtual std::tm LocalTime() const = 0;
    // False when the read could not be asked for.
    virtual bool RequestRead(ReportRead read) = 0;
    virtual std::wstring MessagePaneText() const = 0;
    virtual void ShowMessage(const std::wstring& text, int kind) = 0;
    // The History, Identification and Adjustments sections; false at the first failure.
    virtual bool WriteReportSections(ReportWriter& writer) = 0;
    virtual vrk::SystemSummaryTable WorkstationSummary() = 0;
};

// "%s" in a format, filled in order ("%%" is a percent sign).
std::wstring FormatReportText(const std::wstring& format, const std::vector<std::wstring>& args);

// The serial as it may stand in a file name: \ / : * ? " < > | and control
// characters become "_".
std::wstring SanitizeFileNamePart(const std::wstring& text);

// The proposed name: the name format with the serial, year, month and day.
std::wstring ProposedReportFileName(const std::wstring& format, const std::wstring& serial,
                                    const std::tm& now);

// ".txt" appended unless the path ends in it, in any case.
std::wstring WithReportExtension(const std::wstring& path);

class ServiceReport {
  public:
    explicit ServiceReport(ServiceReportHost& host) : m_host(host) {}

    // The "Save report..." command.
    void Save();
    // WM_REFRESH_STATUS.
    void OnRefreshStatus(int step);
    // The reply to a read; acts only on the read the running report waits for.
    // True when the reply was the report's.
    bool OnReadReply(ReportRead read, bool failed);
    // The step timer ran out: the reply or step waited for never came, and the report
    // ends as after a failed read.
    void OnStepTimeout();

    bool IsRunning() const { return m_running; }

  private:
    ReportWriter Writer();
    bool WriteHeader();
    bool WritePrinterState();
    bool WriteMedia();
    bool WriteStatusPanel();
    bool WriteWorkstation();
    bool WriteEnd();
    void RunStep(int step);
    void Fail();
    void Finish();
    // A step threw: the report still ends, by the failure path when it can, else with
    // the file closed as it is; either way the program's input is given back.
    void EndAfterAThrow() noexcept;
    void AskFor(ReportRead read);
    std::wstring FolderAndFileText(int formatId) const;

    ServiceReportHost& m_host;
    std::unique_ptr<ReportLineSink> m_file;
    std::wstring m_folder;
    std::wstring m_fileName;
    bool m_running = false;
    bool m_workstationAttempted = false;
    // The failure path runs: a throw inside it is not met by running it again.
    bool m_failing = false;
    std::optional<ReportRead> m_awaited;
};
