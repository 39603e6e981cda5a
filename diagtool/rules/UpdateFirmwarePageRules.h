// The Update-firmware page's rules without a window: what each state shows,
// which files are firmware files, and the update's course with its two timers
// (the elapsed-time tick and the step limit) behind a seam, so that minutes of
// waiting run in virtual time in tests.
#pragma once

#include <cstdint>
#include <string>

namespace firmware {

enum State : int {
    kNoFile = 0,
    kFileChosen = 1,
    kUpdating = 2,
    kInitializing = 3,
    kSucceeded = 4,
    kFailed = 5,
};

enum Icon { kNoIcon, kInformationIcon, kErrorIcon };

// The page's controls in one state; hidden controls keep their texts.
struct StateView {
    bool warningShown = false;
    bool warningEmptied = false;
    bool stepShown = false;
    int stepTextId = 0;  // 0: the step keeps its text
    bool elapsedShown = false;
    bool elapsedRestarts = false;  // the elapsed time shows 00:00
    Icon icon = kNoIcon;
    int resultTextId = 0;  // 0: the result is hidden
    bool browseEnabled = true;
    bool updateEnabled = false;
};
StateView ViewOf(State state);

// The extension is compared lower-cased: ".ROM" is a firmware file too.
bool IsFirmwareFileName(const std::wstring& path);
// The part after the last backslash.
std::wstring FileNameOf(const std::wstring& path);
// The folder part before the last backslash (empty when there is none).
std::wstring FolderOf(const std::wstring& path);

constexpr uint32_t kTickMillis = 1000;
constexpr uint32_t kUpdateLimitMillis = 480000;
constexpr uint32_t kInitializeLimitMillis = 180000;
constexpr uint32_t kWaitDialogMillis = 510000;

enum TimerId : int { kTickTimer = 1, kLimitTimer = 2 };

// What the flow needs of the page: its window side implements these with
// SetTimer, posted requests and controls; tests with a virtual clock.
class FlowHost {
  public:
    virtual ~FlowHost() = default;
    virtual void StartTimer(TimerId id, uint32_t millis) = 0;
    virtual void StopTimer(TimerId id) = 0;
    virtual void Show(State state) = 0;
    virtual void ShowElapsed(uint32_t minutes, uint32_t seconds) = 0;
    virtual void SuspendPolling() = 0;
    virtual void ResumePolling() = 0;
    virtual void PostUpdate() = 0;
    virtual void PostWaitForInit() = 0;
    // Runs the update wait dialog; returns when it ends (the replies and timers
    // arrive meanwhile).
    virtual void RunWaitDialog(uint32_t timeoutMillis) = 0;
    virtual void CloseWaitDialog() = 0;
    // A text of the page in the main dialog's message pane, by string id; the
    // file name goes with the bad-file message.
    virtual void ShowMessage(int stringId, int kind, const std::wstring& fileName) = 0;
};

class UpdateFlow {
  public:
    explicit UpdateFlow(FlowHost& host) : m_host(host) {}

    State state() const { return m_state; }
    uint32_t elapsedSeconds() const { return m_elapsed; }

    // Forgets the file: state 0.
    void Refresh();
    // A path the file dialog returned; a non-firmware name is refused with 2616.
    void Choose(const std::wstring& path);
    // Update pressed. fileUsable: the chosen file can be read and is not empty;
    // otherwise the printer would be told nothing and the page would wait for a
    // reply that never comes.
    void Update(bool printerSelected, bool pollingOn, bool fileUsable);
    void OnTimer(TimerId id);
    void OnUpdateReply(bool success);
    void OnInitReply(bool success);
    bool Busy() const { return m_state == kUpdating || m_state == kInitializing; }
    const std::wstring& path() const { return m_path; }

  private:
    void Enter(State state);
    void StartStep(uint32_t limitMillis);
    void StopTimers();

    FlowHost& m_host;
    State m_state = kNoFile;
    std::wstring m_path;
    uint32_t m_elapsed = 0;
    bool m_pollingWasOn = false;
    bool m_tickRunning = false;
    bool m_limitRunning = false;
};

}  // namespace firmware
