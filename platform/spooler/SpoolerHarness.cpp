#include "platform/spooler/SpoolerHarness.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <stdexcept>

namespace spooler {

// --- the spooler's job table ---

JobTable& JobTable::instance() {
    static JobTable table;
    return table;
}

// Job numbers are not wound back, so an id kept from before the reset does not match a job added
// later. Printer handles still open are freed here.
void JobTable::reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_printers.clear();
    m_jobs.clear();
    m_handles.clear();
}

void JobTable::addPrinter(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_printers.push_back(name);
}

// The printer name is stored unchecked; it need not have been given to addPrinter.
DWORD JobTable::addJob(const std::wstring& printer, const std::wstring& document) {
    std::lock_guard<std::mutex> lock(m_lock);
    const DWORD id = m_nextJobId++;
    m_jobs[id] = HarnessJob{printer, document, 0, {}, false};
    return id;
}

// Replaces all status bits. To add one, read the job's status first and combine them, as
// playDocument does. An unknown id throws std::out_of_range, here and in job().
void JobTable::setStatus(DWORD jobId, DWORD status) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_jobs.at(jobId).status = status;
}

HarnessJob JobTable::job(DWORD jobId) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_jobs.at(jobId);
}

size_t JobTable::openPrinterHandles() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_handles.size();
}

BOOL WINAPI JobTable::OpenPrinterW(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW) {
    JobTable& table = instance();
    std::lock_guard<std::mutex> lock(table.m_lock);
    if (handle == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *handle = nullptr;
    // Names must match exactly, including case.
    if (std::find(table.m_printers.begin(), table.m_printers.end(), name) ==
        table.m_printers.end()) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    // The handle is the address of this heap object. Holding it by unique_ptr keeps that address
    // valid when the vector grows.
    table.m_handles.push_back(std::make_unique<PrinterHandle>(PrinterHandle{name}));
    *handle = table.m_handles.back().get();
    return TRUE;
}

// The handle is only compared with the open ones and never dereferenced, so closing one twice
// gives ERROR_INVALID_HANDLE instead of touching freed memory.
BOOL WINAPI JobTable::ClosePrinter(HANDLE handle) {
    JobTable& table = instance();
    std::lock_guard<std::mutex> lock(table.m_lock);
    auto found = std::find_if(table.m_handles.begin(), table.m_handles.end(),
                              [handle](const auto& h) { return h.get() == handle; });
    if (found == table.m_handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    table.m_handles.erase(found);
    return TRUE;
}

// Meant to be called twice: first with no buffer or a small one, which fails with
// ERROR_INSUFFICIENT_BUFFER but reports the size, then with a buffer of that size.
BOOL WINAPI JobTable::GetJobW(HANDLE handle, DWORD jobId, DWORD level, LPBYTE buffer, DWORD size,
                              LPDWORD needed) {
    JobTable& table = instance();
    std::lock_guard<std::mutex> lock(table.m_lock);
    const bool open = std::any_of(table.m_handles.begin(), table.m_handles.end(),
                                  [handle](const auto& h) { return h.get() == handle; });
    if (!open) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    auto found = table.m_jobs.find(jobId);
    if (found == table.m_jobs.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const HarnessJob& job = found->second;
    const std::wstring status = job.statusTexts.empty() ? L"" : job.statusTexts.back();
    const std::wstring* texts[] = {&job.printer, &job.document, &status};
    // The size is the structure plus the three strings with their terminators. Printer "P",
    // document "Doc" and no status text add (2 + 4 + 1) * 2 = 14 bytes.
    DWORD required = sizeof(JOB_INFO_1W);
    for (const std::wstring* text : texts) {
        required += static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t));
    }
    if (needed != nullptr) *needed = required;
    if (buffer == nullptr || size < required) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The fields not filled below, such as the user name, thus read as null or 0.
    std::memset(buffer, 0, required);
    auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer);
    auto* strings = reinterpret_cast<wchar_t*>(buffer + sizeof(JOB_INFO_1W));
    LPWSTR* fields[] = {&info->pPrinterName, &info->pDocument, &info->pStatus};
    // texts and fields must keep the same order. The strings lie packed behind the structure and
    // the pointers lead into the caller's buffer, so they are valid only as long as it is.
    for (size_t i = 0; i < 3; ++i) {
        std::wmemcpy(strings, texts[i]->c_str(), texts[i]->size() + 1);
        *fields[i] = strings;
        strings += texts[i]->size() + 1;
    }
    info->JobId = jobId;
    info->Status = job.status;
    return TRUE;
}

// Level 0 accepts every command but records only JOB_CONTROL_SENT_TO_PRINTER. Level 1 takes just
// the status text from the record; the job's status bits change through setStatus alone.
BOOL WINAPI JobTable::SetJobW(HANDLE handle, DWORD jobId, DWORD level, LPBYTE info, DWORD command) {
    JobTable& table = instance();
    std::lock_guard<std::mutex> lock(table.m_lock);
    const bool open = std::any_of(table.m_handles.begin(), table.m_handles.end(),
                                  [handle](const auto& h) { return h.get() == handle; });
    auto found = table.m_jobs.find(jobId);
    if (!open || found == table.m_jobs.end()) {
        SetLastError(open ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    HarnessJob& job = found->second;
    switch (level) {
        case 0:
            if (command == JOB_CONTROL_SENT_TO_PRINTER) job.sentToPrinter = true;
            return TRUE;
        case 1: {
            if (info == nullptr) break;
            const auto* record = reinterpret_cast<const JOB_INFO_1W*>(info);
            // A null text is stored as an empty one, so it clears the current status text and
            // still shows in the history.
            job.statusTexts.push_back(record->pStatus != nullptr ? record->pStatus : L"");
            return TRUE;
        }
        default:
            break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// --- the port monitor beneath ---

struct PortMonitor::Port {
    // What a port handle points to. The device belongs to the test and is not freed with the port.
    std::wstring name;
    PortDevice* device;
};

PortMonitor& PortMonitor::instance() {
    static PortMonitor monitor;
    return monitor;
}

// The entries not set here stay null, from the initializer of m_table, so a caller must test an
// entry before using another one.
PortMonitor::PortMonitor() {
    m_table.pfnOpenPort = openPort;
    m_table.pfnStartDocPort = startDocPort;
    m_table.pfnWritePort = writePort;
    m_table.pfnReadPort = readPort;
    m_table.pfnEndDocPort = endDocPort;
    m_table.pfnClosePort = closePort;
}

void PortMonitor::reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_devices.clear();
    m_open.clear();
    m_startDocs = 0;
    m_endDocs = 0;
    m_endDocFailure = 0;
}

// Adding a name again changes the device for later opens; a port already open keeps the device it
// was opened with.
void PortMonitor::addPort(const std::wstring& name, PortDevice& device) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_devices[name] = &device;
}

size_t PortMonitor::openPorts() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_open.size();
}

BOOL WINAPI PortMonitor::openPort(LPWSTR name, PHANDLE handle) {
    PortMonitor& monitor = instance();
    std::lock_guard<std::mutex> lock(monitor.m_lock);
    // A null name goes straight to "not found", because building the std::wstring key from null
    // would be undefined.
    auto found = name != nullptr ? monitor.m_devices.find(name) : monitor.m_devices.end();
    if (handle == nullptr || found == monitor.m_devices.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Each open makes a Port of its own, even for the same name, so openPorts counts opens and not
    // distinct names.
    monitor.m_open.push_back(std::make_unique<Port>(Port{name, found->second}));
    *handle = monitor.m_open.back().get();
    return TRUE;
}

BOOL WINAPI PortMonitor::startDocPort(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) {
    ++instance().m_startDocs;
    return TRUE;
}

// The handle must come from openPort and still be open, as it is cast without a lookup. The device
// runs outside m_lock, so a slow write on one port does not hold up the others.
BOOL WINAPI PortMonitor::writePort(HANDLE port, LPBYTE bytes, DWORD count, LPDWORD written) {
    *written = 0;
    return static_cast<Port*>(port)->device->write(bytes, count, *written);
}

BOOL WINAPI PortMonitor::readPort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD got) {
    *got = 0;
    return static_cast<Port*>(port)->device->read(buffer, size, *got);
}

BOOL WINAPI PortMonitor::endDocPort(HANDLE) {
    PortMonitor& monitor = instance();
    ++monitor.m_endDocs;
    // Reading and clearing are one atomic step, so with several documents ending at once only one
    // of them gets the failure. The call is counted in either case.
    const DWORD failure = monitor.m_endDocFailure.exchange(0);
    if (failure != 0) {
        SetLastError(failure);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI PortMonitor::closePort(HANDLE port) {
    PortMonitor& monitor = instance();
    std::lock_guard<std::mutex> lock(monitor.m_lock);
    auto found = std::find_if(monitor.m_open.begin(), monitor.m_open.end(),
                              [port](const auto& p) { return p.get() == port; });
    if (found == monitor.m_open.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    monitor.m_open.erase(found);
    return TRUE;
}

// --- the monitor's clock ---

VirtualClock& VirtualClock::instance() {
    static VirtualClock clock;
    return clock;
}

// Also takes time back to kStart, so tick values read before a reset must not be compared with
// later ones.
void VirtualClock::reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_now = kStart;
    m_sleeps.clear();
    m_onSleep = nullptr;
}

std::vector<DWORD> VirtualClock::sleeps() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sleeps;
}

void VirtualClock::onSleep(std::function<void(DWORD)> action) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_onSleep = std::move(action);
}

VOID WINAPI VirtualClock::Sleep(DWORD milliseconds) {
    VirtualClock& clock = instance();
    std::function<void(DWORD)> action;
    {
        std::lock_guard<std::mutex> lock(clock.m_lock);
        // Sleep(5000) right after a reset moves the clock from 3600000 to 3605000 without waiting.
        clock.m_now += milliseconds;
        clock.m_sleeps.push_back(milliseconds);
        action = clock.m_onSleep;
    }
    // Called on a copy and outside the lock: the action may itself call sleeps() or onSleep(),
    // which would deadlock on m_lock, and may replace itself while it runs.
    if (action) action(milliseconds);
    // The harness's own Sleep is the real one.
    ::Sleep(0);
}

DWORD WINAPI VirtualClock::GetTickCount() {
    // Keeps the low 32 bits, so the value wraps after about 49.7 days of virtual time, like the
    // real function.
    return static_cast<DWORD>(instance().m_now.load());
}

ULONGLONG WINAPI VirtualClock::GetTickCount64() {
    return instance().m_now.load();
}

// --- the language monitor ---

size_t redirectImports(HMODULE module, const char* dllName,
                       const std::map<std::string, void*>& replacements,
                       std::map<std::string, void*>* originals) {
    // Walks the import table of the loaded image. Its positions are offsets from the module's
    // base, so base is added before each is used as a pointer.
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return 0;
    size_t redirected = 0;
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        // DLL names are compared without regard to case. The walk goes on after a match, so a
        // second descriptor for the same DLL is handled too.
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dllName) != 0) continue;
        const DWORD namesAt =
            entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesAt);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        // The two arrays run in parallel: names tells which function an entry imports, and slots
        // holds the address the module calls through. They must advance together, also past
        // skipped entries.
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name to look up and is left as it is.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            auto found = replacements.find(reinterpret_cast<const char*>(byName->Name));
            if (found == replacements.end()) continue;
            DWORD oldProtection = 0;
            // The slots may lie in read-only memory, where the write would fault. An entry that
            // cannot be unlocked keeps its old target and is not counted.
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                                &oldProtection)) {
                continue;
            }
            // Saved before the slot is overwritten, as the old address is read from the slot
            // itself.
            if (originals != nullptr) {
                (*originals)[found->first] = reinterpret_cast<void*>(slots->u1.Function);
            }
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(found->second);
            // Puts the old protection back. VirtualProtect fails without a place for the previous
            // value, hence the reused variable.
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, oldProtection,
                           &oldProtection);
            ++redirected;
        }
    }
    return redirected;
}

LanguageMonitor::LanguageMonitor(const std::wstring& path) {
    m_module = LoadLibraryW(path.c_str());
    if (m_module == nullptr) throw std::runtime_error("the language monitor does not load");
    const std::map<std::string, void*> spoolerFunctions = {
        {"OpenPrinterW", reinterpret_cast<void*>(&JobTable::OpenPrinterW)},
        {"ClosePrinter", reinterpret_cast<void*>(&JobTable::ClosePrinter)},
        {"GetJobW", reinterpret_cast<void*>(&JobTable::GetJobW)},
        {"SetJobW", reinterpret_cast<void*>(&JobTable::SetJobW)},
    };
    redirectImports(m_module, "winspool.drv", spoolerFunctions);
    const std::map<std::string, void*> clockFunctions = {
        {"Sleep", reinterpret_cast<void*>(&VirtualClock::Sleep)},
        {"GetTickCount", reinterpret_cast<void*>(&VirtualClock::GetTickCount)},
        {"GetTickCount64", reinterpret_cast<void*>(&VirtualClock::GetTickCount64)},
    };
    // At least one clock import must be found; without any, the monitor would wait in real time.
    if (redirectImports(m_module, "kernel32.dll", clockFunctions) == 0) {
        // The destructor does not run when a constructor throws, so the module is released by hand
        // here and below.
        FreeLibrary(m_module);
        throw std::runtime_error("the language monitor's clock imports are not found");
    }
    m_table = initialize();
    if (m_table == nullptr) {
        FreeLibrary(m_module);
        throw std::runtime_error("InitializePrintMonitor gave no table");
    }
}

// The monitor's entries are code inside the DLL, so nothing obtained from table() or entries() may
// be called after this.
LanguageMonitor::~LanguageMonitor() {
    FreeLibrary(m_module);
}

// Each call runs the DLL's entry point again and returns its table without storing it; only the
// constructor sets m_table. Null means that the export is missing or the monitor refused.
MONITOREX* LanguageMonitor::initialize() {
    using Initialize = LPMONITOREX(WINAPI*)(LPWSTR);
    auto entry = reinterpret_cast<Initialize>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "InitializePrintMonitor")));
    if (entry == nullptr) return nullptr;
    // A local array, since the entry takes a non-const string. It ends with this call.
    wchar_t registryRoot[] = L"System\\CurrentControlSet\\Control\\Print\\Monitors\\QXM410LM";
    return entry(registryRoot);
}

// --- the spooler's road of one document ---

DocumentResult playDocument(const MONITOR& monitor, HANDLE port, const std::wstring& printer,
                            DWORD jobId, const std::vector<uint8_t>& data,
                            const DocumentOptions& options) {
    DocumentResult result;
    // Copies, because the monitor's entries take writable strings.
    std::wstring printerName = printer;
    std::wstring documentName = L"Harness document";
    DOC_INFO_1W docInfo{documentName.data(), nullptr, nullptr};
    // If the monitor fails without setting an error, startError shows this value and not a
    // leftover from an earlier call.
    SetLastError(0xDEAD);
    result.started = monitor.pfnStartDocPort(port, printerName.data(), jobId, 1,
                                             reinterpret_cast<LPBYTE>(&docInfo));
    result.startError = result.started ? 0 : GetLastError();
    // A document that did not start gets neither writes nor EndDocPort.
    if (!result.started) return result;

    std::vector<uint8_t> piece;
    // Empty data skips the loop, so the monitor sees a start followed directly by an end.
    while (result.bytesTaken < data.size()) {
        if (options.deleteWhen && options.deleteWhen(result)) {
            JobTable::instance().setStatus(
                jobId, JobTable::instance().job(jobId).status | JOB_STATUS_DELETING);
            break;
        }
        // Pieces start where the monitor stopped. Of 10000 bytes at 4096 a piece, if the second
        // write takes only 1000, the third piece starts at 5096 and the last one holds 808.
        const size_t n = std::min<size_t>(options.pieceSize, data.size() - result.bytesTaken);
        // The monitor gets a buffer of its own each time, as from the spool file.
        piece.assign(data.begin() + static_cast<ptrdiff_t>(result.bytesTaken),
                     data.begin() + static_cast<ptrdiff_t>(result.bytesTaken + n));
        DWORD written = 0;
        if (!monitor.pfnWritePort(port, piece.data(), static_cast<DWORD>(n), &written)) {
            result.writeFailures.push_back(GetLastError());
            // maxRefusals limits failed writes as well: at 3, the third failure is final and
            // retryWhen is not asked. Without retryWhen the first failure is final.
            if (options.retryWhen && result.writeFailures.size() < options.maxRefusals &&
                options.retryWhen(result)) {
                // bytesTaken has not moved, so the same bytes are offered again, after deleteWhen
                // has been asked once more.
                continue;
            }
            result.written = FALSE;
            result.writeError = result.writeFailures.back();
            break;
        }
        // Capped at n, so a monitor that reports more than it was given cannot push bytesTaken
        // past the data.
        result.bytesTaken += std::min<size_t>(written, n);
        // Refusals add up over the whole document; progress in between does not reset them. Giving
        // up leaves written TRUE, so the caller tells it by bytesTaken being short of the data
        // size.
        if (written == 0 && ++result.refusals >= options.maxRefusals) break;
    }
    // Every started document is ended, also after a failed write, a deletion or too many refusals.
    result.ended = monitor.pfnEndDocPort(port);
    result.endError = result.ended ? 0 : GetLastError();
    return result;
}

}  // namespace spooler
