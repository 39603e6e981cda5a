// A root-enumerated bus of simulated USB printers. The bus device takes plug and
// unplug requests from the host program; each plugged printer becomes a child
// device with the USB printing class interface, whose IEEE 1284 id is the one
// given when it was plugged. A client's connection to a child is the host
// program's pipe for that printer together with the ring beside it: what the
// client writes goes into the ring the host shares with the bus (the pipe carries
// only the length of each run put there, OstrelUsbBusControl.h), and what the
// printer answers comes back over the pipe to the client's reads.

// The compiler's intrinsics already define these two; the kernel headers'
// second definitions would clash in C++.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#include <ntddk.h>

#include "printer-sim/busdriver/OstrelUsbBusControl.h"
#include "vrk/win/UsbPrintClass.h"

extern "C" {
NTSYSAPI NTSTATUS NTAPI ZwCancelIoFile(HANDLE file, PIO_STATUS_BLOCK status);
NTSYSAPI NTSTATUS NTAPI ZwWaitForSingleObject(HANDLE object, BOOLEAN alertable,
                                              PLARGE_INTEGER timeout);
NTSYSAPI NTSTATUS NTAPI ZwCreateEvent(PHANDLE event, ACCESS_MASK access,
                                      POBJECT_ATTRIBUTES attributes, EVENT_TYPE type,
                                      BOOLEAN initialState);
NTSYSAPI NTSTATUS NTAPI ZwSetEvent(HANDLE event, PLONG previousState);
NTSYSAPI NTSTATUS NTAPI ZwClearEvent(HANDLE event);
NTSYSAPI NTSTATUS NTAPI ZwWaitForMultipleObjects(ULONG count, HANDLE* handles, WAIT_TYPE waitType,
                                                 BOOLEAN alertable, PLARGE_INTEGER timeout);
DRIVER_INITIALIZE DriverEntry;
}

namespace {

const GUID controlInterfaceGuid = OSTREL_USB_BUS_CONTROL_GUID_INIT;

const ULONG poolTag = 0x6255734F;  // "OsUb" in pool dumps
const ULONG maxChildren = 16;
// Room for the writes a printer has taken and the host has not read yet: the ring
// the host shares with the bus.
const ULONG writeQueueBytes = OstrelBusRingBytes;
// Clients write a block in pieces of at most this size; a shorter one ends a block,
// as a short packet ends a USB transfer.
const ULONG writePieceBytes = 4096;
// While a block comes in, the writer tells the host of its pieces in runs of up to
// this size. A block need not end in a short piece, so a run is also told once no
// piece came for gatherWait.
const ULONG gatherBytes = 256 * 1024;
const LONGLONG gatherWait = -1 * 10000;  // 1 ms, relative

template <typename T>
T smaller(T a, T b) {
    return a < b ? a : b;
}

enum class DeviceKind { Bus, Child };

struct ChildExtension;

struct CommonExtension {
    DeviceKind kind;
    DEVICE_OBJECT* self;
};

struct BusExtension {
    CommonExtension common;
    DEVICE_OBJECT* lowerDevice;
    DEVICE_OBJECT* physicalDevice;
    UNICODE_STRING controlInterface;
    KSPIN_LOCK childLock;
    ChildExtension* children[maxChildren];
    ULONG childCount;
};

// Reads wait on a worker thread of their own, so the driver's dispatch thread is
// never blocked by a host that has nothing to say.
struct ChildExtension {
    CommonExtension common;
    BusExtension* bus;
    OstrelBusPlugRequest plug;
    bool present;   // still reported to the PnP manager
    bool reported;  // was in a bus relations answer: the PnP manager knows it
    bool started;
    UNICODE_STRING usbPrintInterface;

    KSPIN_LOCK ioLock;
    HANDLE pipe;         // the open connection to the host, if any
    FILE_OBJECT* owner;  // the client handle the connection belongs to
    LIST_ENTRY pendingReads;
    IRP* activeRead;
    bool activeReadCancelled;
    bool stopping;
    HANDLE readQueued;  // synchronisation event: a read waits in pendingReads
    HANDLE cancelRead;  // notification event: abandon the active read
    HANDLE stopWorker;  // notification event: the connection is closing
    HANDLE writeDone;   // notification event of the writer's pipe write
    HANDLE directDone;  // notification event of a lone request written on the dispatch thread

    // Writes complete once their bytes are in the ring the host shares with the
    // bus, as a USB write completes once the printer's endpoint took them; a
    // writer thread of their own tells the host, for whatever gathered, in one
    // pipe write (OstrelUsbBusControl.h).
    OstrelBusRingHeader* ringHeader;  // the start of the ring's view, mapped while connected
    UCHAR* writeQueue;                // writeQueueBytes after the header
    ULONG writeStart;                 // the first byte the host was not told of
    ULONG writeCount;                 // bytes the host was not told of, the run being told included
    LONGLONG announced;               // bytes the host was told of since the connection began
    bool writerIdle;                  // the writer waits for writeQueued
    bool writerGathering;             // the writer waits a moment for more of a block
    bool blockEnded;                  // a write shorter than a piece came: carry it on now
    bool writeRoomWanted;             // the close waits for writeRoom
    NTSTATUS writeFailure;            // the host's pipe refused a write: later writes fail
    HANDLE writeQueued;               // synchronisation event: bytes for an idle writer
    HANDLE writeRoom;                 // synchronisation event: the writer told the host of some
    HANDLE writerThread;
    HANDLE workerThread;
};

// --- small owners --------------------------------------------------------------

class SpinLockGuard {
  public:
    explicit SpinLockGuard(KSPIN_LOCK& lock) : m_lock(lock) { KeAcquireSpinLock(&m_lock, &m_irql); }
    ~SpinLockGuard() { KeReleaseSpinLock(&m_lock, m_irql); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

  private:
    KSPIN_LOCK& m_lock;
    KIRQL m_irql;
};

class KernelHandle {
  public:
    KernelHandle() = default;
    ~KernelHandle() { reset(); }
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;
    HANDLE* receive() { return &m_handle; }
    HANDLE get() const { return m_handle; }
    HANDLE release() {
        HANDLE h = m_handle;
        m_handle = nullptr;
        return h;
    }
    void reset() {
        if (m_handle) ZwClose(m_handle);
        m_handle = nullptr;
    }

  private:
    HANDLE m_handle = nullptr;
};

// Events are waited for by handle: Wine's device host cannot wait on the kernel
// objects behind a file or event handle, and kernel events cannot be given to
// ZwReadFile. They are set and cleared from dispatch and cancel routines too,
// which Wine runs at passive level.
NTSTATUS createEvent(HANDLE* event, EVENT_TYPE type) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwCreateEvent(event, EVENT_ALL_ACCESS, &attributes, type, FALSE);
}

void closeHandle(HANDLE& handle) {
    if (handle) ZwClose(handle);
    handle = nullptr;
}

// A kernel object named by its full path, for a handle of the driver's own; name
// must outlive the attributes.
OBJECT_ATTRIBUTES namedObject(UNICODE_STRING& name, const wchar_t* path) {
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE,
                               nullptr, nullptr);
    return attributes;
}

// Appends text to a path being built at path[n]; the caller sized the path.
void appendText(wchar_t* path, size_t& n, const wchar_t* text) {
    while (*text) path[n++] = *text++;
    path[n] = 0;
}

// Waits for a started asynchronous transfer; when stopWhen is signalled first,
// cancels it and waits for the cancellation.
NTSTATUS waitForTransfer(HANDLE file, HANDLE done, const IO_STATUS_BLOCK& io, HANDLE* stopWhen,
                         ULONG stopCount) {
    HANDLE handles[3] = {done};
    for (ULONG i = 0; i < stopCount && i < 2; ++i) handles[i + 1] = stopWhen[i];
    NTSTATUS waited = ZwWaitForMultipleObjects(1 + stopCount, handles, WaitAny, FALSE, nullptr);
    if (waited != STATUS_WAIT_0) {
        IO_STATUS_BLOCK cancelStatus;
        ZwCancelIoFile(file, &cancelStatus);
        ZwWaitForSingleObject(done, FALSE, nullptr);
    }
    return io.Status;
}

NTSTATUS complete(IRP* irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

size_t wideLength(const wchar_t* text, size_t capacity) {
    size_t n = 0;
    while (n < capacity && text[n]) ++n;
    return n;
}

// The driver opens a child's pipe in kernel mode, where no access check applies:
// only a pipe of the simulator's own, a name under its prefix of plain characters
// (no separator that could lead elsewhere), is taken.
bool isSimulatorPipe(const wchar_t* path, size_t length) {
    static const wchar_t prefix[] = OSTREL_BUS_PIPE_PREFIX;
    const size_t prefixLength = sizeof prefix / sizeof prefix[0] - 1;
    if (length <= prefixLength) return false;
    for (size_t i = 0; i < prefixLength; ++i)
        if (path[i] != prefix[i]) return false;
    for (size_t i = prefixLength; i < length; ++i) {
        const wchar_t c = path[i];
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                           (c >= L'0' && c <= L'9') || c == L'.' || c == L'-' || c == L'_';
        if (!plain) return false;
    }
    return true;
}

bool sameSerial(const wchar_t* a, const wchar_t* b) {
    for (size_t i = 0; i < OstrelBusSerialChars; ++i) {
        if (a[i] != b[i]) return false;
        if (!a[i]) return true;
    }
    return true;
}

// A MULTI_SZ or plain string for IRP_MN_QUERY_ID; the PnP manager frees it.
wchar_t* poolWideString(const wchar_t* const* parts, size_t partCount, bool multi) {
    size_t chars = multi ? 1 : 0;
    for (size_t i = 0; i < partCount; ++i) chars += wcslen(parts[i]) + 1;
    auto* out =
        static_cast<wchar_t*>(ExAllocatePoolWithTag(PagedPool, chars * sizeof(wchar_t), poolTag));
    if (!out) return nullptr;
    wchar_t* p = out;
    for (size_t i = 0; i < partCount; ++i) {
        size_t n = wcslen(parts[i]);
        RtlCopyMemory(p, parts[i], n * sizeof(wchar_t));
        p += n;
        *p++ = 0;
    }
    if (multi) *p = 0;
    return out;
}

void formatHardwareId(const ChildExtension* child, wchar_t* out, bool withRevision) {
    static const wchar_t hex[] = L"0123456789ABCDEF";
    const wchar_t* prefix = L"USB\\VID_";
    size_t n = 0;
    while (*prefix) out[n++] = *prefix++;
    for (int shift = 12; shift >= 0; shift -= 4)
        out[n++] = hex[(child->plug.vendorId >> shift) & 0xF];
    const wchar_t* mid = L"&PID_";
    while (*mid) out[n++] = *mid++;
    for (int shift = 12; shift >= 0; shift -= 4)
        out[n++] = hex[(child->plug.productId >> shift) & 0xF];
    if (withRevision) {
        const wchar_t* rev = L"&REV_0100";
        while (*rev) out[n++] = *rev++;
    }
    out[n] = 0;
}

// --- the child's connection to the host -----------------------------------------

void completeQueuedReads(ChildExtension* child, NTSTATUS status) {
    for (;;) {
        IRP* irp = nullptr;
        {
            SpinLockGuard guard(child->ioLock);
            while (!IsListEmpty(&child->pendingReads)) {
                IRP* candidate = CONTAINING_RECORD(RemoveHeadList(&child->pendingReads), IRP,
                                                   Tail.Overlay.ListEntry);
                // A cancel routine already running owns its IRP.
                if (IoSetCancelRoutine(candidate, nullptr)) {
                    irp = candidate;
                    break;
                }
                InitializeListHead(&candidate->Tail.Overlay.ListEntry);
            }
        }
        if (!irp) return;
        complete(irp, status);
    }
}

void readCancelled(DEVICE_OBJECT* device, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* child = static_cast<ChildExtension*>(device->DeviceExtension);
    bool completeHere = false;
    {
        SpinLockGuard guard(child->ioLock);
        if (child->activeRead == irp) {
            child->activeReadCancelled = true;
            ZwSetEvent(child->cancelRead, nullptr);
        } else if (!IsListEmpty(&irp->Tail.Overlay.ListEntry)) {
            RemoveEntryList(&irp->Tail.Overlay.ListEntry);
            completeHere = true;
        }
    }
    if (completeHere) complete(irp, STATUS_CANCELLED);
}

// Finishes the read the worker carried. When a cancel routine has been called
// for it, waits until that routine has seen the IRP, so exactly one side
// completes it.
void finishActiveRead(ChildExtension* child, IRP* irp, NTSTATUS status, ULONG_PTR information) {
    for (;;) {
        {
            SpinLockGuard guard(child->ioLock);
            if (IoSetCancelRoutine(irp, nullptr) || child->activeReadCancelled) {
                // Only a cancel sets the event; clearing it is a call this lock
                // should not be held across otherwise.
                if (child->activeReadCancelled) {
                    status = STATUS_CANCELLED;
                    information = 0;
                    ZwClearEvent(child->cancelRead);
                }
                child->activeRead = nullptr;
                child->activeReadCancelled = false;
                break;
            }
        }
        LARGE_INTEGER shortWait;
        shortWait.QuadPart = -10000;  // 1 ms
        KeDelayExecutionThread(KernelMode, FALSE, &shortWait);
    }
    complete(irp, status, information);
}

void readWorker(void* context) {
    auto* child = static_cast<ChildExtension*>(context);
    KernelHandle ioDone;
    NTSTATUS created = createEvent(ioDone.receive(), NotificationEvent);
    for (;;) {
        HANDLE queuedOrStop[] = {child->readQueued, child->stopWorker};
        NTSTATUS waited = ZwWaitForMultipleObjects(2, queuedOrStop, WaitAny, FALSE, nullptr);
        if (waited != STATUS_WAIT_0) break;
        for (;;) {
            IRP* irp = nullptr;
            {
                SpinLockGuard guard(child->ioLock);
                if (child->stopping || IsListEmpty(&child->pendingReads)) break;
                irp = CONTAINING_RECORD(RemoveHeadList(&child->pendingReads), IRP,
                                        Tail.Overlay.ListEntry);
                InitializeListHead(&irp->Tail.Overlay.ListEntry);
                child->activeRead = irp;
                if (irp->Cancel) child->activeReadCancelled = true;
            }
            IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
            IO_STATUS_BLOCK io = {};
            NTSTATUS status = STATUS_CANCELLED;
            if (!NT_SUCCESS(created)) {
                status = created;
            } else if (!child->activeReadCancelled) {
                status = ZwReadFile(child->pipe, ioDone.get(), nullptr, nullptr, &io,
                                    irp->AssociatedIrp.SystemBuffer, stack->Parameters.Read.Length,
                                    nullptr, nullptr);
                if (status == STATUS_PENDING) {
                    HANDLE stopWhen[] = {child->cancelRead, child->stopWorker};
                    status = waitForTransfer(child->pipe, ioDone.get(), io, stopWhen, 2);
                }
            }
            NTSTATUS result = status;
            if (child->stopping && !NT_SUCCESS(status)) result = STATUS_DEVICE_NOT_CONNECTED;
            // A broken or closed pipe means the printer went away.
            if (status == STATUS_PIPE_BROKEN || status == STATUS_PIPE_DISCONNECTED ||
                status == STATUS_PIPE_CLOSING || status == STATUS_END_OF_FILE)
                result = STATUS_DEVICE_NOT_CONNECTED;
            finishActiveRead(child, irp, result, NT_SUCCESS(result) ? io.Information : 0);
        }
        if (child->stopping) break;
    }
    completeQueuedReads(child, STATUS_DEVICE_NOT_CONNECTED);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Tells the host that the next length bytes in the ring are the client's.
NTSTATUS tellHost(ChildExtension* child, ULONG length, HANDLE done) {
    UCHAR count[4] = {static_cast<UCHAR>(length), static_cast<UCHAR>(length >> 8),
                      static_cast<UCHAR>(length >> 16), static_cast<UCHAR>(length >> 24)};
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = ZwWriteFile(child->pipe, done, nullptr, nullptr, &io, count, sizeof count,
                                  nullptr, nullptr);
    if (status == STATUS_PENDING)
        status = waitForTransfer(child->pipe, done, io, &child->stopWorker, 1);
    if (NT_SUCCESS(status) && io.Information != sizeof count) status = STATUS_PIPE_BROKEN;
    return status;
}

// Free bytes of the ring: what neither waits to be told of nor waits for the host.
// Under ioLock.
ULONG ringRoom(const ChildExtension* child) {
    const LONGLONG unread = child->announced - child->ringHeader->consumed;
    const LONGLONG held = child->writeCount + (unread > 0 ? unread : 0);
    return held >= writeQueueBytes ? 0 : static_cast<ULONG>(writeQueueBytes - held);
}

// Copies bytes to the end of the ring; the caller made sure of the room. Under ioLock.
void putInRing(ChildExtension* child, const UCHAR* data, ULONG n) {
    const ULONG end = (child->writeStart + child->writeCount) % writeQueueBytes;
    const ULONG first = smaller(n, writeQueueBytes - end);
    RtlCopyMemory(child->writeQueue + end, data, first);
    RtlCopyMemory(child->writeQueue, data + first, n - first);
    child->writeCount += n;
}

// The first length bytes waiting in the ring are now the host's to take. Under ioLock.
void toldHost(ChildExtension* child, ULONG length) {
    child->writeStart = (child->writeStart + length) % writeQueueBytes;
    child->writeCount -= length;
    child->announced += length;
}

void writeWorker(void* context) {
    auto* child = static_cast<ChildExtension*>(context);
    // What was waiting when the writer last looked while gathering: while it
    // grows, pieces still come.
    ULONG gatheredBefore = 0;
    for (;;) {
        enum { Carry, Gather, Wait } next = Carry;
        ULONG length = 0;
        bool stop = false;
        {
            SpinLockGuard guard(child->ioLock);
            stop = child->stopping;
            if (child->writeCount == 0) {
                next = Wait;
            } else if (!child->blockEnded && child->writeCount < gatherBytes &&
                       child->writeCount != gatheredBefore) {
                next = Gather;
                gatheredBefore = child->writeCount;
            } else {
                length = child->writeCount;
                child->blockEnded = false;
            }
            child->writerIdle = next == Wait;
            child->writerGathering = next == Gather;
        }
        if (stop) break;
        if (next != Carry) {
            HANDLE queuedOrStop[] = {child->writeQueued, child->stopWorker};
            LARGE_INTEGER gather;
            gather.QuadPart = gatherWait;
            const NTSTATUS waited = ZwWaitForMultipleObjects(2, queuedOrStop, WaitAny, FALSE,
                                                             next == Gather ? &gather : nullptr);
            if (waited != STATUS_WAIT_0 && waited != STATUS_TIMEOUT) break;
            continue;
        }
        gatheredBefore = 0;
        const NTSTATUS status = tellHost(child, length, child->writeDone);
        bool wakeWaiter = false;
        {
            SpinLockGuard guard(child->ioLock);
            if (NT_SUCCESS(status)) {
                // Only the writer moves the ring's start while it is not idle.
                toldHost(child, length);
            } else {
                // A broken pipe means the printer went away: what is queued is lost.
                child->writeFailure = STATUS_DEVICE_NOT_CONNECTED;
                child->writeCount = 0;
            }
            wakeWaiter = child->writeRoomWanted;
            child->writeRoomWanted = false;
        }
        if (wakeWaiter) ZwSetEvent(child->writeRoom, nullptr);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Waits, up to a bound, until the writer carried everything queued to the host.
void drainWrites(ChildExtension* child) {
    for (int wait = 0; wait < 100; ++wait) {
        {
            SpinLockGuard guard(child->ioLock);
            if (child->writeCount == 0 || child->writeFailure != STATUS_SUCCESS ||
                !child->writerThread)
                return;
            child->writeRoomWanted = true;
        }
        LARGE_INTEGER step;
        step.QuadPart = -20 * 10000;  // 20 ms
        ZwWaitForSingleObject(child->writeRoom, FALSE, &step);
    }
}

// The host serves one client per printer pipe and makes a new pipe instance a
// moment after the last client left: until then the name is missing or busy, so
// a quick reopen waits a little for it.
NTSTATUS openHostPipe(const ChildExtension* child, KernelHandle& pipe) {
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES attributes = namedObject(name, child->plug.pipeName);
    NTSTATUS status = STATUS_DEVICE_NOT_CONNECTED;
    for (int attempt = 0; attempt < 25 && child->present; ++attempt) {
        IO_STATUS_BLOCK io;
        status =
            ZwCreateFile(pipe.receive(), GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes,
                         &io, nullptr, 0, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr, 0);
        if (NT_SUCCESS(status) ||
            (status != STATUS_PIPE_NOT_AVAILABLE && status != STATUS_PIPE_BUSY &&
             status != STATUS_OBJECT_NAME_NOT_FOUND))
            break;
        LARGE_INTEGER pause;
        pause.QuadPart = -20 * 10000;  // 20 ms
        KeDelayExecutionThread(KernelMode, FALSE, &pause);
    }
    return status;
}

// Maps the ring the host made beside the child's pipe: the section named as the
// pipe (whose name the plug request was checked for) with the ring's suffix.
NTSTATUS mapHostRing(ChildExtension* child) {
    static const wchar_t pipeDirectory[] = L"\\??\\pipe\\";
    static const wchar_t objectDirectory[] = L"\\BaseNamedObjects\\";
    static const wchar_t suffix[] = OSTREL_BUS_RING_SUFFIX;
    wchar_t path[OstrelBusPipeChars + 32];
    size_t n = 0;
    appendText(path, n, objectDirectory);
    appendText(path, n, child->plug.pipeName + sizeof pipeDirectory / sizeof(wchar_t) - 1);
    appendText(path, n, suffix);
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES attributes = namedObject(name, path);
    KernelHandle section;
    NTSTATUS status =
        ZwOpenSection(section.receive(), SECTION_MAP_READ | SECTION_MAP_WRITE, &attributes);
    if (!NT_SUCCESS(status)) return status;
    void* view = nullptr;
    SIZE_T viewBytes = OstrelBusRingHeaderBytes + OstrelBusRingBytes;
    status = ZwMapViewOfSection(section.get(), ZwCurrentProcess(), &view, 0, viewBytes, nullptr,
                                &viewBytes, ViewUnmap, 0, PAGE_READWRITE);
    if (!NT_SUCCESS(status)) return status;
    // The view keeps the section; the host's handle keeps its name.
    child->ringHeader = static_cast<OstrelBusRingHeader*>(view);
    child->writeQueue = static_cast<UCHAR*>(view) + OstrelBusRingHeaderBytes;
    return STATUS_SUCCESS;
}

void unmapHostRing(ChildExtension* child) {
    if (child->ringHeader) ZwUnmapViewOfSection(ZwCurrentProcess(), child->ringHeader);
    child->ringHeader = nullptr;
    child->writeQueue = nullptr;
}

NTSTATUS openConnection(ChildExtension* child, FILE_OBJECT* owner) {
    {
        SpinLockGuard guard(child->ioLock);
        if (child->owner) return STATUS_SHARING_VIOLATION;
    }
    KernelHandle pipe;
    NTSTATUS status = openHostPipe(child, pipe);
    if (!NT_SUCCESS(status) || !NT_SUCCESS(mapHostRing(child))) return STATUS_DEVICE_NOT_CONNECTED;

    child->stopping = false;
    child->activeRead = nullptr;
    child->activeReadCancelled = false;
    ZwClearEvent(child->stopWorker);
    ZwClearEvent(child->cancelRead);
    ZwClearEvent(child->readQueued);
    ZwClearEvent(child->writeQueued);
    ZwClearEvent(child->writeRoom);
    child->writeStart = 0;
    child->writeCount = 0;
    child->announced = 0;
    child->writerIdle = false;
    child->writerGathering = false;
    child->blockEnded = false;
    child->writeRoomWanted = false;
    child->writeFailure = STATUS_SUCCESS;
    child->pipe = pipe.get();
    KernelHandle worker, writer;
    status = PsCreateSystemThread(worker.receive(), THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                  readWorker, child);
    if (NT_SUCCESS(status))
        status = PsCreateSystemThread(writer.receive(), THREAD_ALL_ACCESS, nullptr, nullptr,
                                      nullptr, writeWorker, child);
    if (!NT_SUCCESS(status)) {
        if (worker.get()) {
            child->stopping = true;
            ZwSetEvent(child->stopWorker, nullptr);
            ZwWaitForSingleObject(worker.get(), FALSE, nullptr);
        }
        child->pipe = nullptr;
        unmapHostRing(child);
        return status;
    }
    pipe.release();
    child->workerThread = worker.release();
    child->writerThread = writer.release();
    child->owner = owner;
    return STATUS_SUCCESS;
}

// Ends the connection: what a client wrote reaches the host first (unless the
// printer was pulled), pending reads fail, the workers end, the pipe closes.
void closeConnection(ChildExtension* child) {
    if (child->present) drainWrites(child);
    HANDLE worker, writer;
    {
        SpinLockGuard guard(child->ioLock);
        child->stopping = true;
        ZwSetEvent(child->stopWorker, nullptr);
        worker = child->workerThread;
        child->workerThread = nullptr;
        writer = child->writerThread;
        child->writerThread = nullptr;
    }
    HANDLE threads[] = {worker, writer};
    for (HANDLE thread : threads) {
        if (!thread) continue;
        ZwWaitForSingleObject(thread, FALSE, nullptr);
        ZwClose(thread);
    }
    completeQueuedReads(child, STATUS_DEVICE_NOT_CONNECTED);
    HANDLE pipe;
    {
        SpinLockGuard guard(child->ioLock);
        pipe = child->pipe;
        child->pipe = nullptr;
        child->owner = nullptr;
    }
    if (pipe) ZwClose(pipe);
    unmapHostRing(child);
}

// --- the child's I/O ----------------------------------------------------------------

NTSTATUS childCreate(ChildExtension* child, IRP* irp) {
    if (!child->present) return complete(irp, STATUS_DEVICE_NOT_CONNECTED);
    return complete(irp, openConnection(child, IoGetCurrentIrpStackLocation(irp)->FileObject));
}

NTSTATUS childRead(ChildExtension* child, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.Read.Length == 0) return complete(irp, STATUS_SUCCESS);
    NTSTATUS refused = STATUS_SUCCESS;
    {
        SpinLockGuard guard(child->ioLock);
        if (!child->pipe || child->stopping || !child->present ||
            stack->FileObject != child->owner) {
            refused = STATUS_DEVICE_NOT_CONNECTED;
        } else {
            IoMarkIrpPending(irp);
            InsertTailList(&child->pendingReads, &irp->Tail.Overlay.ListEntry);
            IoSetCancelRoutine(irp, readCancelled);
            // Cancelled before the routine was set: nobody else will complete it.
            if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
                RemoveEntryList(&irp->Tail.Overlay.ListEntry);
                refused = STATUS_CANCELLED;
            }
        }
    }
    // Outside the lock: the worker it wakes takes that lock first thing, and
    // would only spin while this thread is still in the call.
    if (refused == STATUS_SUCCESS) ZwSetEvent(child->readQueued, nullptr);
    if (refused == STATUS_CANCELLED) {
        complete(irp, STATUS_CANCELLED);
        return STATUS_PENDING;
    }
    if (refused != STATUS_SUCCESS) return complete(irp, refused);
    return STATUS_PENDING;
}

// A write waits only while the ring is full: the host reads it all the time.
NTSTATUS childWrite(ChildExtension* child, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    const UCHAR* data = static_cast<const UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    ULONG remaining = stack->Parameters.Write.Length;
    ULONG_PTR queued = 0;
    for (;;) {
        NTSTATUS refused = STATUS_SUCCESS;
        bool wakeWriter = false, full = false;
        ULONG direct = 0;
        {
            SpinLockGuard guard(child->ioLock);
            const ULONG room = child->pipe ? ringRoom(child) : 0;
            if (!child->present || child->stopping || !child->pipe ||
                stack->FileObject != child->owner) {
                refused = STATUS_DEVICE_NOT_CONNECTED;
            } else if (child->writeFailure != STATUS_SUCCESS) {
                refused = child->writeFailure;
            } else if (remaining > 0 && remaining < writePieceBytes && remaining <= room &&
                       child->writeCount == 0 && child->writerIdle) {
                // A lone short request (a command awaiting its answer) goes straight
                // on: handing it to the writer would only add a thread's wake-up.
                // The writer stays idle meanwhile, as only this thread wakes it.
                putInRing(child, data, remaining);
                toldHost(child, remaining);
                direct = remaining;
            } else if (remaining > 0) {
                if (room == 0) {
                    full = true;
                } else {
                    const ULONG n = smaller(room, remaining);
                    putInRing(child, data, n);
                    data += n;
                    remaining -= n;
                    queued += n;
                    if (remaining == 0 && stack->Parameters.Write.Length < writePieceBytes)
                        child->blockEnded = true;
                    wakeWriter = child->writerIdle ||
                                 (child->writerGathering &&
                                  (child->blockEnded || child->writeCount >= gatherBytes));
                    // A gathering writer is woken once, when the run is worth telling.
                    if (wakeWriter) {
                        child->writerIdle = false;
                        child->writerGathering = false;
                    }
                }
            }
        }
        if (direct > 0) {
            if (!NT_SUCCESS(tellHost(child, direct, child->directDone)))
                return complete(irp, STATUS_DEVICE_NOT_CONNECTED);
            return complete(irp, STATUS_SUCCESS, queued + direct);
        }
        if (wakeWriter) ZwSetEvent(child->writeQueued, nullptr);
        if (refused != STATUS_SUCCESS) return complete(irp, refused);
        if (remaining == 0) return complete(irp, STATUS_SUCCESS, queued);
        if (full) {
            // The host frees room as it reads; it has been told of all but the
            // newest run, and the writer tells it of that one once no piece came
            // for gatherWait.
            LARGE_INTEGER pause;
            pause.QuadPart = -10000;  // 1 ms
            KeDelayExecutionThread(KernelMode, FALSE, &pause);
        }
    }
}

NTSTATUS childIoctl(ChildExtension* child, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    if (!child->present) return complete(irp, STATUS_DEVICE_NOT_CONNECTED);
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_PAR_QUERY_DEVICE_ID)
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    // The answer is the id text; the two-byte big-endian length that leads the
    // USB descriptor is not part of it.
    size_t length = strnlen(child->plug.deviceId, OstrelBusDeviceIdBytes - 1);
    ULONG room = stack->Parameters.DeviceIoControl.OutputBufferLength;
    if (room < length + 1) return complete(irp, STATUS_BUFFER_TOO_SMALL);
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, child->plug.deviceId, length);
    static_cast<char*>(irp->AssociatedIrp.SystemBuffer)[length] = 0;
    return complete(irp, STATUS_SUCCESS, length);
}

// --- the child's plug and play -------------------------------------------------------

void deleteChild(ChildExtension* child) {
    closeHandle(child->readQueued);
    closeHandle(child->cancelRead);
    closeHandle(child->stopWorker);
    closeHandle(child->writeDone);
    closeHandle(child->directDone);
    closeHandle(child->writeQueued);
    closeHandle(child->writeRoom);
    IoDeleteDevice(child->common.self);
}

void removeFromBus(ChildExtension* child) {
    BusExtension* bus = child->bus;
    SpinLockGuard guard(bus->childLock);
    for (ULONG i = 0; i < bus->childCount; ++i) {
        if (bus->children[i] == child) {
            bus->children[i] = bus->children[--bus->childCount];
            return;
        }
    }
}

void disableInterface(ChildExtension* child) {
    if (child->usbPrintInterface.Buffer) {
        IoSetDeviceInterfaceState(&child->usbPrintInterface, FALSE);
        RtlFreeUnicodeString(&child->usbPrintInterface);
        child->usbPrintInterface.Buffer = nullptr;
    }
    child->started = false;
}

const wchar_t childDescription[] = L"USB Printing Support";

// Wine keeps no device text from IRP_MN_QUERY_DEVICE_TEXT, and clients list the
// description beside the device; so the child writes its description where
// SetupAPI reads it, the device's own key.
void describeChild(const ChildExtension* child) {
    static const wchar_t root[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\";
    wchar_t path[sizeof root / sizeof root[0] + 40 + OstrelBusSerialChars];
    size_t n = 0;
    appendText(path, n, root);
    formatHardwareId(child, path + n, false);
    n += wcslen(path + n);
    appendText(path, n, L"\\");
    appendText(path, n, child->plug.serial);

    UNICODE_STRING keyName;
    OBJECT_ATTRIBUTES attributes = namedObject(keyName, path);
    KernelHandle key;
    if (!NT_SUCCESS(ZwOpenKey(key.receive(), KEY_SET_VALUE, &attributes))) return;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, L"DeviceDesc");
    ZwSetValueKey(key.get(), &valueName, 0, REG_SZ, const_cast<wchar_t*>(childDescription),
                  sizeof childDescription);
}

NTSTATUS childQueryId(ChildExtension* child, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    wchar_t hardwareId[40];
    wchar_t hardwareIdWithRevision[48];
    formatHardwareId(child, hardwareId, false);
    formatHardwareId(child, hardwareIdWithRevision, true);
    wchar_t* answer = nullptr;
    switch (stack->Parameters.QueryId.IdType) {
        case BusQueryDeviceID: {
            const wchar_t* parts[] = {hardwareId};
            answer = poolWideString(parts, 1, false);
            break;
        }
        case BusQueryHardwareIDs: {
            const wchar_t* parts[] = {hardwareIdWithRevision, hardwareId};
            answer = poolWideString(parts, 2, true);
            break;
        }
        case BusQueryCompatibleIDs: {
            const wchar_t* parts[] = {L"USB\\Class_07&SubClass_01&Prot_02",
                                      L"USB\\Class_07&SubClass_01", L"USB\\Class_07"};
            answer = poolWideString(parts, 3, true);
            break;
        }
        case BusQueryInstanceID: {
            const wchar_t* parts[] = {child->plug.serial};
            answer = poolWideString(parts, 1, false);
            break;
        }
        default:
            return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
    if (!answer) return complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    return complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(answer));
}

NTSTATUS childPnp(ChildExtension* child, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE: {
            NTSTATUS status = STATUS_SUCCESS;
            if (!child->usbPrintInterface.Buffer) {
                status = IoRegisterDeviceInterface(child->common.self, &GUID_DEVINTERFACE_USBPRINT,
                                                   nullptr, &child->usbPrintInterface);
                if (NT_SUCCESS(status)) {
                    describeChild(child);
                    status = IoSetDeviceInterfaceState(&child->usbPrintInterface, TRUE);
                }
            }
            child->started = NT_SUCCESS(status);
            return complete(irp, status);
        }
        case IRP_MN_QUERY_ID:
            return childQueryId(child, irp);
        case IRP_MN_QUERY_CAPABILITIES: {
            DEVICE_CAPABILITIES* caps = stack->Parameters.DeviceCapabilities.Capabilities;
            caps->RawDeviceOK = TRUE;  // no function driver: clients open the child itself
            caps->SurpriseRemovalOK = TRUE;
            caps->Removable = TRUE;
            caps->UniqueID = TRUE;
            return complete(irp, STATUS_SUCCESS);
        }
        case IRP_MN_QUERY_DEVICE_TEXT: {
            if (stack->Parameters.QueryDeviceText.DeviceTextType != DeviceTextDescription)
                return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
            const wchar_t* parts[] = {childDescription};
            wchar_t* text = poolWideString(parts, 1, false);
            if (!text) return complete(irp, STATUS_INSUFFICIENT_RESOURCES);
            return complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(text));
        }
        case IRP_MN_QUERY_DEVICE_RELATIONS: {
            if (stack->Parameters.QueryDeviceRelations.Type != TargetDeviceRelation)
                return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
            auto* relations = static_cast<DEVICE_RELATIONS*>(
                ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), poolTag));
            if (!relations) return complete(irp, STATUS_INSUFFICIENT_RESOURCES);
            relations->Count = 1;
            relations->Objects[0] = child->common.self;
            ObReferenceObject(child->common.self);
            return complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(relations));
        }
        case IRP_MN_SURPRISE_REMOVAL:
            disableInterface(child);
            closeConnection(child);
            return complete(irp, STATUS_SUCCESS);
        case IRP_MN_REMOVE_DEVICE: {
            disableInterface(child);
            closeConnection(child);
            complete(irp, STATUS_SUCCESS);
            // A child still on the bus stays, to be started again; an unplugged one goes.
            if (!child->present) {
                removeFromBus(child);
                deleteChild(child);
            }
            return STATUS_SUCCESS;
        }
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
            return complete(irp, STATUS_SUCCESS);
        default:
            return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
}

// --- the bus ---------------------------------------------------------------------

NTSTATUS plugChild(BusExtension* bus, const OstrelBusPlugRequest& request) {
    if (!request.serial[0] ||
        wideLength(request.serial, OstrelBusSerialChars) == OstrelBusSerialChars ||
        wideLength(request.pipeName, OstrelBusPipeChars) == OstrelBusPipeChars ||
        strnlen(request.deviceId, OstrelBusDeviceIdBytes) == OstrelBusDeviceIdBytes)
        return STATUS_INVALID_PARAMETER;
    if (!isSimulatorPipe(request.pipeName, wideLength(request.pipeName, OstrelBusPipeChars)))
        return STATUS_ACCESS_DENIED;
    {
        SpinLockGuard guard(bus->childLock);
        for (ULONG i = 0; i < bus->childCount; ++i) {
            if (!sameSerial(bus->children[i]->plug.serial, request.serial)) continue;
            if (bus->children[i]->present) return STATUS_OBJECT_NAME_COLLISION;
            // Unplugged, and not yet removed by the PnP manager, which adds the
            // devices it finds new before it removes the ones gone: a child of the
            // same instance id started now would find its interface still enabled
            // (and fail to start), and the removal would then disable it, leaving the
            // printer plugged but missing. Its plug waits (the caller asks again).
            return STATUS_RETRY;
        }
        if (bus->childCount == maxChildren) return STATUS_INSUFFICIENT_RESOURCES;
    }
    DEVICE_OBJECT* device = nullptr;
    NTSTATUS status =
        IoCreateDevice(bus->common.self->DriverObject, sizeof(ChildExtension), nullptr,
                       FILE_DEVICE_UNKNOWN, FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    auto* child = static_cast<ChildExtension*>(device->DeviceExtension);
    RtlZeroMemory(child, sizeof(*child));
    child->common.kind = DeviceKind::Child;
    child->common.self = device;
    child->bus = bus;
    child->plug = request;
    child->present = true;
    KeInitializeSpinLock(&child->ioLock);
    InitializeListHead(&child->pendingReads);
    if (!NT_SUCCESS(status = createEvent(&child->readQueued, SynchronizationEvent)) ||
        !NT_SUCCESS(status = createEvent(&child->cancelRead, NotificationEvent)) ||
        !NT_SUCCESS(status = createEvent(&child->stopWorker, NotificationEvent)) ||
        !NT_SUCCESS(status = createEvent(&child->writeDone, NotificationEvent)) ||
        !NT_SUCCESS(status = createEvent(&child->directDone, NotificationEvent)) ||
        !NT_SUCCESS(status = createEvent(&child->writeQueued, SynchronizationEvent)) ||
        !NT_SUCCESS(status = createEvent(&child->writeRoom, SynchronizationEvent))) {
        deleteChild(child);
        return status;
    }
    device->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    {
        SpinLockGuard guard(bus->childLock);
        bus->children[bus->childCount++] = child;
    }
    IoInvalidateDeviceRelations(bus->physicalDevice, BusRelations);
    return STATUS_SUCCESS;
}

// The child leaves the bus relations; the PnP manager then removes it, which
// disables its interface and tells registered windows. Its open connection is
// ended now, so a read waiting on it fails at once, as on a pulled cable.
NTSTATUS unplugChild(BusExtension* bus, const OstrelBusUnplugRequest& request) {
    ChildExtension* found = nullptr;
    bool unknownToPnp = false;
    {
        SpinLockGuard guard(bus->childLock);
        for (ULONG i = 0; i < bus->childCount; ++i) {
            if (bus->children[i]->present &&
                sameSerial(bus->children[i]->plug.serial, request.serial)) {
                found = bus->children[i];
                found->present = false;
                // Unplugged before any bus relations answer named it: the PnP
                // manager never started it and will never remove it, so it goes now.
                unknownToPnp = !found->reported;
                if (unknownToPnp) bus->children[i] = bus->children[--bus->childCount];
                break;
            }
        }
    }
    if (!found) return STATUS_NOT_FOUND;
    closeConnection(found);
    if (unknownToPnp) {
        deleteChild(found);
        return STATUS_SUCCESS;
    }
    IoInvalidateDeviceRelations(bus->physicalDevice, BusRelations);
    return STATUS_SUCCESS;
}

// Wine keeps an enabled interface's link when the process that enabled it ends,
// and then refuses to enable it again; so the bus disables them all first.
NTSTATUS retireBus(BusExtension* bus) {
    for (;;) {
        ChildExtension* child = nullptr;
        {
            SpinLockGuard guard(bus->childLock);
            for (ULONG i = 0; i < bus->childCount && !child; ++i)
                if (bus->children[i]->present || bus->children[i]->usbPrintInterface.Buffer)
                    child = bus->children[i];
            if (child) child->present = false;
        }
        if (!child) break;
        closeConnection(child);
        disableInterface(child);
    }
    IoSetDeviceInterfaceState(&bus->controlInterface, FALSE);
    return STATUS_SUCCESS;
}

NTSTATUS busIoctl(BusExtension* bus, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    void* input = irp->AssociatedIrp.SystemBuffer;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_OSTREL_BUS_PLUG:
            if (inputLength != sizeof(OstrelBusPlugRequest))
                return complete(irp, STATUS_INVALID_PARAMETER);
            return complete(irp, plugChild(bus, *static_cast<OstrelBusPlugRequest*>(input)));
        case IOCTL_OSTREL_BUS_UNPLUG:
            if (inputLength != sizeof(OstrelBusUnplugRequest))
                return complete(irp, STATUS_INVALID_PARAMETER);
            return complete(irp, unplugChild(bus, *static_cast<OstrelBusUnplugRequest*>(input)));
        case IOCTL_OSTREL_BUS_RETIRE:
            return complete(irp, retireBus(bus));
        default:
            return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS busRelations(BusExtension* bus, IRP* irp) {
    SpinLockGuard guard(bus->childLock);
    ULONG present = 0;
    for (ULONG i = 0; i < bus->childCount; ++i)
        if (bus->children[i]->present) ++present;
    size_t size = sizeof(DEVICE_RELATIONS) + (present ? present - 1 : 0) * sizeof(DEVICE_OBJECT*);
    auto* relations =
        static_cast<DEVICE_RELATIONS*>(ExAllocatePoolWithTag(PagedPool, size, poolTag));
    if (!relations) return STATUS_INSUFFICIENT_RESOURCES;
    relations->Count = 0;
    for (ULONG i = 0; i < bus->childCount; ++i) {
        if (!bus->children[i]->present) continue;
        bus->children[i]->reported = true;
        relations->Objects[relations->Count++] = bus->children[i]->common.self;
        ObReferenceObject(bus->children[i]->common.self);
    }
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

NTSTATUS signalOnCompletion(DEVICE_OBJECT*, IRP*, void* context) {
    KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS forwardAndWait(BusExtension* bus, IRP* irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, signalOnCompletion, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(bus->lowerDevice, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    return status;
}

NTSTATUS passDown(BusExtension* bus, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(bus->lowerDevice, irp);
}

NTSTATUS busPnp(BusExtension* bus, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE: {
            NTSTATUS status = forwardAndWait(bus, irp);
            if (NT_SUCCESS(status))
                status = IoSetDeviceInterfaceState(&bus->controlInterface, TRUE);
            return complete(irp, status, irp->IoStatus.Information);
        }
        case IRP_MN_QUERY_DEVICE_RELATIONS:
            if (stack->Parameters.QueryDeviceRelations.Type == BusRelations) {
                NTSTATUS status = busRelations(bus, irp);
                if (!NT_SUCCESS(status)) return complete(irp, status);
            }
            return passDown(bus, irp);
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
            irp->IoStatus.Status = STATUS_SUCCESS;
            return passDown(bus, irp);
        case IRP_MN_REMOVE_DEVICE: {
            IoSetDeviceInterfaceState(&bus->controlInterface, FALSE);
            irp->IoStatus.Status = STATUS_SUCCESS;
            NTSTATUS status = passDown(bus, irp);
            for (;;) {
                ChildExtension* child = nullptr;
                {
                    SpinLockGuard guard(bus->childLock);
                    if (bus->childCount) child = bus->children[--bus->childCount];
                }
                if (!child) break;
                child->present = false;
                disableInterface(child);
                closeConnection(child);
                deleteChild(child);
            }
            RtlFreeUnicodeString(&bus->controlInterface);
            IoDetachDevice(bus->lowerDevice);
            IoDeleteDevice(bus->common.self);
            return status;
        }
        default:
            return passDown(bus, irp);
    }
}

// --- dispatch --------------------------------------------------------------------

CommonExtension* commonOf(DEVICE_OBJECT* device) {
    return static_cast<CommonExtension*>(device->DeviceExtension);
}

NTSTATUS succeedOnBus(BusExtension*, IRP* irp) {
    return complete(irp, STATUS_SUCCESS);
}
// The bus itself carries no printer data.
NTSTATUS refuseOnBus(BusExtension*, IRP* irp) {
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS busPower(BusExtension* bus, IRP* irp) {
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(bus->lowerDevice, irp);
}

NTSTATUS childPower(ChildExtension*, IRP* irp) {
    PoStartNextPowerIrp(irp);
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS childClose(ChildExtension* child, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // Only the handle that opened the connection ends it, on whichever of
    // cleanup and close comes first: Wine 8 may deliver a closed handle's
    // cleanup only after its client's next create, which would then find
    // the connection still held.
    bool owner;
    {
        SpinLockGuard guard(child->ioLock);
        owner = child->owner && child->owner == stack->FileObject;
    }
    if (owner) closeConnection(child);
    return complete(irp, STATUS_SUCCESS);
}

// The bus and its children share one dispatch table: each request goes to the
// handler for the kind of device it was sent to.
template <NTSTATUS (*onBus)(BusExtension*, IRP*), NTSTATUS (*onChild)(ChildExtension*, IRP*)>
NTSTATUS dispatch(DEVICE_OBJECT* device, IRP* irp) {
    CommonExtension* common = commonOf(device);
    if (common->kind == DeviceKind::Bus) return onBus(reinterpret_cast<BusExtension*>(common), irp);
    return onChild(reinterpret_cast<ChildExtension*>(common), irp);
}

NTSTATUS addDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice) {
    DEVICE_OBJECT* device = nullptr;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(BusExtension), nullptr, FILE_DEVICE_BUS_EXTENDER,
                       FILE_DEVICE_SECURE_OPEN, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    auto* bus = static_cast<BusExtension*>(device->DeviceExtension);
    RtlZeroMemory(bus, sizeof(*bus));
    bus->common.kind = DeviceKind::Bus;
    bus->common.self = device;
    bus->physicalDevice = physicalDevice;
    KeInitializeSpinLock(&bus->childLock);
    status = IoRegisterDeviceInterface(physicalDevice, &controlInterfaceGuid, nullptr,
                                       &bus->controlInterface);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    bus->lowerDevice = IoAttachDeviceToDeviceStack(device, physicalDevice);
    if (!bus->lowerDevice) {
        RtlFreeUnicodeString(&bus->controlInterface);
        IoDeleteDevice(device);
        return STATUS_NO_SUCH_DEVICE;
    }
    device->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void unload(DRIVER_OBJECT*) {}

}  // namespace

extern "C" NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    driver->DriverExtension->AddDevice = addDevice;
    driver->DriverUnload = unload;
    driver->MajorFunction[IRP_MJ_PNP] = dispatch<busPnp, childPnp>;
    driver->MajorFunction[IRP_MJ_POWER] = dispatch<busPower, childPower>;
    driver->MajorFunction[IRP_MJ_CREATE] = dispatch<succeedOnBus, childCreate>;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dispatch<succeedOnBus, childClose>;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatch<succeedOnBus, childClose>;
    driver->MajorFunction[IRP_MJ_READ] = dispatch<refuseOnBus, childRead>;
    driver->MajorFunction[IRP_MJ_WRITE] = dispatch<refuseOnBus, childWrite>;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch<busIoctl, childIoctl>;
    return STATUS_SUCCESS;
}
