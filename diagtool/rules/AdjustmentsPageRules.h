// The Adjustments page's rules without a window: what the offset edits accept,
// how the registrations to write are made from the bases read from the printer,
// the registration print (the states it may start in, its cut list, how it is
// followed and when it has timed out) and the matte list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace adjustments {

constexpr int kOffsetMin = -255;
constexpr int kOffsetMax = 255;
constexpr int16_t kFactoryCutter = -14;
constexpr int16_t kFactoryPrint = 2;

// What an offset edit keeps after a change of its text.
struct OffsetEdit {
    std::wstring stored;  // the text the edit shows next
    bool alert = false;   // the range message is shown
};

// The text typed against the last accepted one. A character outside "-0123456789"
// or a "-" after the start keeps the previous text; a lone "-" is kept as typed;
// numbers are stored "%i" and clamped to -255..255. Invalid and clamped texts alert.
// An empty text is kept as it is until the edit loses the focus.
OffsetEdit FilterOffsetText(const std::wstring& previous, const std::wstring& typed);

// An edit that loses the focus empty or with a lone "-" shows "0".
std::wstring OffsetTextOnKillFocus(const std::wstring& stored);

// The up-down's new text, or nothing when the value would leave -255..255.
std::optional<std::wstring> OffsetTextAfterDelta(const std::wstring& stored, int delta);

// The registrations read from the printer. A base is known only after a read that
// succeeded; until then nothing may be written relative to it, as offset + 0
// would be taken by the printer as an absolute registration.
struct OffsetBases {
    bool known = false;
    int16_t cutter = 0;
    int16_t print = 0;
};

enum class UpdateRefusal {
    kNone,
    kNoOffsets,    // both offsets "0": nothing to write
    kBaseUnknown,  // the bases were not read (yet, or the read failed)
    kOutOfRange,   // base + offset does not fit the printer's signed 16 bits
};

struct RegistrationUpdate {
    UpdateRefusal refusal = UpdateRefusal::kNone;
    int16_t cutter = 0;
    int16_t print = 0;
};

// Base plus offset for both rows, from the offset texts the edits show.
RegistrationUpdate ComputeRegistrationUpdate(const OffsetBases& bases,
                                             const std::wstring& cutterOffset,
                                             const std::wstring& printOffset);

// The registration test page is cut at these pixel rows: a strip at the top, the
// middle line that falls on the cutter scale, and the bottom strip.
std::vector<int16_t> RegistrationCutList();

// The registration page prints only while the printer is Ready (0), Printing (2)
// or Standby (10); in any other state the page refuses with 2610 and the state's
// name.
bool CanPrintInState(int32_t state);
constexpr int kTextCannotPrintInState =
    2610;  // "ERROR: The printer cannot print while in this state: %s"

// A registration print that shows no progress for this long has failed; the same
// span limits the wait for each reply.
constexpr uint32_t kPrintTimeoutMs = 90000;
constexpr int kTextPrintTimeout = 5012;   // "ERROR: Timeout waiting for response."
constexpr int kTextPrintComplete = 2505;  // "Test page complete. ..."

// Job statuses of the printer (JobStatusEnum).
constexpr int32_t kJobWaiting = 0;
constexpr int32_t kJobPrinting = 1;
constexpr int32_t kJobCompleted = 2;
constexpr int32_t kJobError = 3;
constexpr int32_t kJobCanceled = 4;

// What following the print needs of the page: its window side implements these
// with timer 1, the task thread's requests and the message pane; tests with a
// virtual clock.
class RegistrationPrintHost {
  public:
    virtual ~RegistrationPrintHost() = default;
    virtual uint32_t NowMs() = 0;
    virtual void StartPrintTimer(uint32_t millis) = 0;  // timer 1, started again when it runs
    virtual void StopPrintTimer() = 0;
    virtual void PostJobStatus() = 0;       // WM_GET_JOB_STATUS_TASK with the print record
    virtual void RequestMediaStatus() = 0;  // WM_GET_MEDIA_STATUS_TASK, no requester
    virtual void RefreshPage() = 0;
    virtual void ShowMessage(int textId, int kind) = 0;  // kind: MSGKIND_*
    virtual void CloseWaitDialog() = 0;
};

// The registration print from its request to its end:
// each job status reply asks for the next while the job waits or prints; the
// print has failed when timer 1 runs out (no reply for 90 s) or when the printing
// progress, other than 0, has stayed the same for more than 90 s.
class RegistrationPrint {
  public:
    explicit RegistrationPrint(RegistrationPrintHost& host) : m_host(host) {}

    // The print request is about to be posted.
    void Begin();
    // It could not be posted: nothing is followed.
    void Abandon();
    void OnPrintReply(bool success);
    // Status and progress as the print record holds them after the reply.
    void OnJobStatus(bool success, int32_t jobStatus, int32_t progress);
    // The head is heating or cooling while the job waits or prints.
    void OnTempOutOfRange();
    void OnTimer();
    bool Printing() const { return m_printing; }

  private:
    void StopTimer();

    RegistrationPrintHost& m_host;
    bool m_printing = false;
    int32_t m_lastProgress = 0;
    uint32_t m_progressTime = 0;
};

// Matte list items in list order; "Default" stands for level 0.
std::vector<std::wstring> MatteListItems(const std::wstring& defaultText);
// The text for a level read from the printer: "%d", or the default text for 0.
std::wstring MatteLevelText(int8_t level, const std::wstring& defaultText);
// The level a chosen item stands for.
int8_t MatteLevelFromItem(const std::wstring& item, const std::wstring& defaultText);
// Matte levels exist only for matte ribbons (8x10 and 8x12 Matte).
bool MatteListEnabled(uint16_t ribbonCode);

}  // namespace adjustments
