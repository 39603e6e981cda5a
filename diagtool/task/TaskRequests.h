// Posting requests to the printer task thread. A request's payload travels in an
// envelope: a copy that the task thread owns from the moment it is posted, so a
// requester that has given up waiting (and may be gone) leaves nothing that the
// thread could still read. The thread frees the envelope after the request's
// step, when a later request of the same kind replaces it, or when it ends.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>

#include "platform/afx/afx.h"
#include "task/TaskRecords.h"

template <class T>
class TaskPayloadOf final : public TaskPayload {
  public:
    explicit TaskPayloadOf(const T& payload) : value(payload) {}
    T value;
};

// The payload type of each request; requests without one have none here.
template <UINT Request>
struct TaskPayloadFor {};
#define DIAG_TASK_PAYLOAD(request, payloadType) \
    template <>                                 \
    struct TaskPayloadFor<request> {            \
        using type = payloadType;               \
    }
DIAG_TASK_PAYLOAD(WM_SET_SERIAL_NUMBER_TASK, CString);
DIAG_TASK_PAYLOAD(WM_GET_HISTORY_TASK, int32_t);  // ErrorHistoryTypeEnum
DIAG_TASK_PAYLOAD(WM_CLEAR_HISTORY_TASK, uint32_t);
DIAG_TASK_PAYLOAD(WM_SET_OFFSETS_TASK, OffsetSettings);
DIAG_TASK_PAYLOAD(WM_PRINT_REGISTRATION_TASK, PrintJobRecord);
DIAG_TASK_PAYLOAD(WM_STAGE_MEDIA_TASK, StageMediaParams);
DIAG_TASK_PAYLOAD(WM_MOTOR_CMD_TASK, int32_t);  // test id
DIAG_TASK_PAYLOAD(WM_HEAD_TEMP_TASK, int32_t);  // heating mode
DIAG_TASK_PAYLOAD(WM_CUT_TEST_TASK, CutTestParams);
DIAG_TASK_PAYLOAD(WM_PRINT_JOB_FILE_TASK, PrintJobRecord);
DIAG_TASK_PAYLOAD(WM_PRINT_IMAGE_TASK, PrintJobRecord);
DIAG_TASK_PAYLOAD(WM_PRINT_TEST_PRINT_TASK, PrintJobRecord);
DIAG_TASK_PAYLOAD(WM_GET_JOB_STATUS_TASK, PrintJobRecord);
DIAG_TASK_PAYLOAD(WM_CANCEL_JOB_TASK, CancelJobParams);
DIAG_TASK_PAYLOAD(WM_SET_LOGGING_TASK, BYTE);         // 1 on, 0 off
DIAG_TASK_PAYLOAD(WM_UPDATE_FIRMWARE_TASK, CString);  // firmware file path
DIAG_TASK_PAYLOAD(WM_WAIT_FOR_INIT_TASK, BYTE);       // 1: do not read the sensors meanwhile
DIAG_TASK_PAYLOAD(WM_SET_MATTE_LEVEL_TASK, BYTE);
#undef DIAG_TASK_PAYLOAD

// Posts an envelope with the request; false when the post failed (the thread is
// gone), and the envelope is freed.
bool PostTaskPayload(DWORD threadId, UINT request, HWND requester,
                     std::unique_ptr<TaskPayload> payload);

// A request without payload; requester 0: no reply.
inline bool PostTaskRequest(DWORD threadId, UINT request, HWND requester) {
    return PostThreadMessageW(threadId, request, reinterpret_cast<WPARAM>(requester), 0) != FALSE;
}

// A request with a copy of its payload. False also when the copy fails.
template <UINT Request>
bool PostTaskRequest(DWORD threadId, HWND requester,
                     const typename TaskPayloadFor<Request>::type& payload) {
    using Payload = typename TaskPayloadFor<Request>::type;
    std::unique_ptr<TaskPayload> envelope;
    try {
        envelope = std::make_unique<TaskPayloadOf<Payload>>(payload);
    } catch (const std::bad_alloc&) {
        return false;  // the payload (a record's image, say) could not be copied
    }
    return PostTaskPayload(threadId, Request, requester, std::move(envelope));
}

// The task thread's side. The envelope a request's lParam names, now owned by
// the caller; null for an lParam that names none (0, a pointer that was never
// posted as an envelope, or one already taken).
std::unique_ptr<TaskPayload> TakeTaskPayload(LPARAM lParam);

// Frees the envelopes posted to the thread that it never took; the thread calls
// it as it ends.
void DropTaskPayloads(DWORD threadId);

// The value in an envelope, or null when there is none of that type.
template <class T>
T* PayloadAs(TaskPayload* payload) {
    auto* envelope = dynamic_cast<TaskPayloadOf<T>*>(payload);
    return envelope ? &envelope->value : nullptr;
}
