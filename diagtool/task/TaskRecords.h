// Records that cross between the program's windows and its printer task thread.
// Whoever holds a record owns it; a record passed by pointer in a request stays in
// the requester's memory until the task thread has copied it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/afx/afx.h"
#include "rules/MessagePane.h"
#include "rules/StatusRecords.h"
#include "vrk/win/Owners.h"

// Requests to the printer task thread (thread messages) and their replies (window
// messages): a reply is the request's number plus one unless named otherwise.
enum TaskMessage : UINT {
    WM_ENUMERATE_PRINTERS_TASK = WM_APP + 0,
    WM_ENUMERATE_PRINTERS_TASK_DONE = WM_APP + 1,
    WM_OPEN_PRINTER_TASK = WM_APP + 2,
    WM_OPEN_PRINTER_TASK_DONE = WM_APP + 3,
    WM_RESET_PRINTER_TASK = WM_APP + 4,
    WM_RESET_PRINTER_TASK_DONE = WM_APP + 5,
    WM_RESUME_POLLING = WM_APP + 6,
    WM_SUSPEND_POLLING = WM_APP + 7,
    WM_GET_SENSOR_STATUS_TASK = WM_APP + 8,
    WM_GET_SENSOR_STATUS_TASK_DONE = WM_APP + 9,
    WM_GET_MEDIA_STATUS_TASK = WM_APP + 10,
    WM_GET_MEDIA_STATUS_TASK_DONE = WM_APP + 11,
    WM_GET_PRINTER_STATUS_TASK = WM_APP + 12,
    WM_GET_PRINTER_STATUS_TASK_DONE = WM_APP + 13,
    WM_SET_SERIAL_NUMBER_TASK = WM_APP + 14,
    WM_SET_SERIAL_NUMBER_TASK_DONE = WM_APP + 15,
    WM_GET_HISTORY_TASK = WM_APP + 16,
    WM_GET_HISTORY_TASK_DONE = WM_APP + 17,
    WM_CLEAR_HISTORY_TASK = WM_APP + 18,
    WM_CLEAR_HISTORY_TASK_DONE = WM_APP + 19,
    WM_GET_PRINTER_IDS_TASK = WM_APP + 20,
    WM_GET_PRINTER_IDS_TASK_DONE = WM_APP + 21,
    WM_GET_OFFSETS_TASK = WM_APP + 22,
    WM_GET_OFFSETS_TASK_DONE = WM_APP + 23,
    WM_SET_OFFSETS_TASK = WM_APP + 24,
    WM_SET_OFFSETS_TASK_DONE = WM_APP + 25,
    WM_PRINT_REGISTRATION_TASK = WM_APP + 26,
    WM_PRINT_REGISTRATION_TASK_DONE = WM_APP + 27,
    WM_STAGE_MEDIA_TASK = WM_APP + 28,
    WM_STAGE_MEDIA_TASK_DONE = WM_APP + 29,
    WM_EJECT_AND_CUT_TASK = WM_APP + 30,
    WM_EJECT_AND_CUT_TASK_DONE = WM_APP + 31,
    WM_MOTOR_CMD_TASK = WM_APP + 32,
    WM_MOTOR_CMD_TASK_DONE = WM_APP + 33,
    WM_HEAD_TEMP_TASK = WM_APP + 34,
    WM_HEAD_TEMP_TASK_DONE = WM_APP + 35,
    WM_CUT_TEST_TASK = WM_APP + 36,
    WM_CUT_TEST_TASK_DONE = WM_APP + 37,
    WM_PRINT_JOB_FILE_TASK = WM_APP + 38,
    WM_PRINT_JOB_FILE_TASK_DONE = WM_APP + 39,
    WM_PRINT_IMAGE_TASK = WM_APP + 40,
    WM_PRINT_IMAGE_TASK_DONE = WM_APP + 41,
    WM_PRINT_TEST_PRINT_TASK = WM_APP + 42,
    WM_PRINT_TEST_PRINT_TASK_DONE = WM_APP + 43,
    WM_GET_JOB_STATUS_TASK = WM_APP + 44,
    WM_GET_JOB_STATUS_TASK_DONE = WM_APP + 45,
    WM_CANCEL_JOB_TASK = WM_APP + 46,
    WM_SET_LOGGING_TASK = WM_APP + 47,
    WM_SET_LOGGING_TASK_DONE = WM_APP + 48,
    WM_UPDATE_FIRMWARE_TASK = WM_APP + 49,
    WM_UPDATE_FIRMWARE_TASK_DONE = WM_APP + 50,
    WM_WAIT_FOR_INIT_TASK = WM_APP + 51,
    WM_WAIT_FOR_INIT_TASK_DONE = WM_APP + 52,
    WM_TEMP_OUT_OF_RANGE = WM_APP + 53,
    WM_GET_MATTE_LEVEL_TASK = WM_APP + 54,
    WM_GET_MATTE_LEVEL_TASK_DONE = WM_APP + 55,
    WM_SET_MATTE_LEVEL_TASK = WM_APP + 56,
    WM_SET_MATTE_LEVEL_TASK_DONE = WM_APP + 57,
    WM_EXIT_TASK_THREAD = WM_APP + 58,
    WM_SHOW_MESSAGE = WM_APP + 61,
    WM_PRINTER_STATUS_UPDATE = WM_APP + 62,
    WM_SENSOR_STATUS_UPDATE = WM_APP + 63,
    WM_MEDIA_STATUS_UPDATE = WM_APP + 64,
};

// The outcome of one printer operation; also the payload of WM_SHOW_MESSAGE.
struct OperationResult {
    OperationResult() = default;
    explicit OperationResult(int kind) : MessageKind(kind) {}

    int MessageKind = MSGKIND_CLEAR;
    CString text;
};

// A request's payload as the task thread owns it (TaskRequests.h posts them).
class TaskPayload {
  public:
    virtual ~TaskPayload() = default;
};

// One pending request of one kind.
struct TaskSlot {
    void Clear() {
        pending = false;
        requester = nullptr;
        payload.reset();
    }

    bool pending = false;
    HWND requester = nullptr;              // none: the request gets no reply
    std::unique_ptr<TaskPayload> payload;  // none: the request came without one
};

// One slot per request kind, addressed by the request message, and the
// status-polling flag.
class TaskSet {
  public:
    static constexpr UINT kSlotCount = WM_EXIT_TASK_THREAD - WM_APP + 1;

    static bool IsRequest(UINT message) {
        return message >= WM_APP && message <= WM_EXIT_TASK_THREAD;
    }
    TaskSlot& operator[](UINT message) { return m_slots.at(message - WM_APP); }
    const TaskSlot& operator[](UINT message) const { return m_slots.at(message - WM_APP); }

    TaskSlot polling;  // only its pending flag is used

  private:
    std::vector<TaskSlot> m_slots = std::vector<TaskSlot>(kSlotCount);
};

// A COM failure met while copying a record.
class ComError : public std::runtime_error {
  public:
    explicit ComError(HRESULT hr) : std::runtime_error("COM error"), m_hr(hr) {}
    HRESULT Error() const { return m_hr; }

  private:
    HRESULT m_hr;
};

// One print job as a page hands it to the task thread and gets it back.
// A copy throws std::bad_alloc when its image cannot be copied.
struct PrintJobRecord {
    PrintJobRecord();

    void Reset();

    // VT_ARRAY | VT_UI1. First, so that an assignment whose image copy fails
    // leaves the record as it was.
    vrk::Variant imagePlanes;

    int16_t index;
    int32_t jobId;
    CString fileName;
    int32_t sourceId;
    int32_t pageWidth;
    int32_t pageHeight;
    int32_t imageWidth;
    int32_t imageHeight;
    int32_t offsetX;
    int32_t offsetY;
    uint16_t copies;
    uint16_t copyPrinting;
    uint16_t collateCopy;  // the pass of a collated print; set and read by the print queue
    int32_t rotation;
    uint8_t sharpening;
    int32_t markingMedia;
    int32_t paperType;
    uint16_t mirroring;
    uint16_t lamination;  // VARIANT_BOOL bits: 0xFFFF laminate, 0 off
    uint16_t useCutList;  // VARIANT_BOOL bits: 0xFFFF send cutList
    std::vector<int16_t> cutList;
    int32_t jobStatus;  // JobStatusEnum; 16 no status yet, 32 handed over by the queue
    int32_t printingProgress;
    CString annotation;  // printer-information text stamped on the image
};

static constexpr int32_t kJobStatusNone = 16;
static constexpr int32_t kJobStatusHandedOver = 32;

#pragma pack(push, 1)
struct OffsetSettings {
    int16_t cutterRegistration;
    int16_t pageRegistration;
};

struct StageMediaParams {
    int32_t stage;
};

struct CutTestParams {
    int32_t repeats;
    int16_t cutSize;
    uint8_t spare[2];
};

struct CancelJobParams {
    int32_t cancelType;
    int32_t jobId;
};

// The printer's five usage counters as diagnostic item 4 carries them.
struct CounterValues {
    uint32_t cutterActuations;
    uint32_t printsCompleted;
    uint32_t ribbonUseForHead;    // 1/3600 foot
    uint32_t paperUseForPrinter;  // 1/3600 foot
    uint32_t printsStarted;
};
#pragma pack(pop)

static_assert(sizeof(OffsetSettings) == 4 && sizeof(StageMediaParams) == 4 &&
              sizeof(CutTestParams) == 8 && sizeof(CancelJobParams) == 8 &&
              sizeof(CounterValues) == 20);

// The error list of one history type and the usage counters.
struct PrinterHistory {
    std::vector<uint16_t> errorCodes;
    std::vector<wchar_t> planes;  // 'Y', 'M', 'C', 'X' or a blank
    std::vector<uint32_t> printNumbers;
    std::vector<uint32_t> ribbonUsed;
    std::vector<uint32_t> paperUsed;
    CounterValues counters{};
};

// Printer and head serial numbers and firmware versions.
struct PrinterIDs {
    CString printerSerialNumber;
    CString headSerialNumber;
    CString feeVersion;
    CString dspVersion;
    CString engineVersion;
    CString systemInterfaceVersion;
    CString headLoadControllerVersion;
    CString resetControllerVersion;
};

// The 8-byte answer of the command-status read; byte 4 is non-zero while the
// printer is still busy with the last command.
struct CommandStatus {
    static constexpr size_t kBusyByte = 4;
    uint8_t bytes[8];
};
