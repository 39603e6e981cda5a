/*
 * Implements the COM printer object: it turns COM arguments into calls on m_printer and the
 * results back into VARIANTs. Calls that reach the printer run mostly through printerCall, which
 * holds an AtomicOperation while the body works; statusQuery adds quiet error reporting for
 * polling clients. Open loads the stored options, opens the printer, starts the status-log thread
 * if logging is on and binds the QWP object to the printer's client and stream. Close undoes the
 * name and the binding but leaves the thread running. That thread shares m_printer with the COM
 * calls under m_objectLock, so it must end before the printer is destroyed.
 */
#include "sdk/win/TallwindPrinterCom.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/atl/ComObject.h"
#include "sdk/win/AtomicOperation.h"
#include "sdk/win/Coclasses.h"
#include "sdk/win/JobBuildingArgs.h"
#include "sdk/win/PrinterLogWriter.h"
#include "sdk/win/PrinterWaits.h"
#include "sdk/win/SdkOptions.h"
#include "sdk/win/TallwindQWPCom.h"
#include "sdk/win/VariantConversions.h"
#include "vrk/win/Owners.h"
#include "vrk/win/TextConversion.h"
#include "vrk/win/Trace.h"

namespace vrk::sdk {

namespace {

// Every kind of server the QWP coclass may live in.
constexpr DWORD kQwpClassContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Used by statusQuery for failures that a polling client may meet again and again.
constexpr ReportFlags kQuietReport{false, false};

// Writes a number into a caller's VARIANT: the caller's type stays when it is the
// one written (VT_ERROR counts as 32-bit) or VT_BOOL (-1 or 0); any other type is
// cleared and replaced.
void writeNumber(VARIANT* out, VARTYPE type, LONG value) {
    // A null out-value is simply skipped, so callers can pass on optional arguments unchecked.
    if (out == nullptr) return;
    const VARTYPE current = V_VT(out);
    if (current == VT_BOOL) {
        V_BOOL(out) = toVariantBool(value != 0);
        return;
    }
    // VT_ERROR is kept only for a 32-bit number; a VT_I2 write into a VT_ERROR variant falls
    // through and replaces the type.
    if (type == VT_I4 && current == VT_ERROR) {
        V_ERROR(out) = value;
        return;
    }
    // VariantClear frees a string or array the caller left in the variant before the new type
    // hides it. The variant must therefore have been initialised.
    if (current != type) {
        VariantClear(out);
        V_VT(out) = type;
    }
    if (type == VT_I2) {
        V_I2(out) = static_cast<SHORT>(value);
    } else {
        V_I4(out) = value;
    }
}

// A null BSTR is the empty text.
std::wstring bstrText(BSTR text) {
    // The length comes from the BSTR itself, so zeros inside the text do not cut it short.
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

// After this the variant is VT_EMPTY, so a following writeNumber sets its own type and no longer
// keeps the caller's VT_BOOL or VT_ERROR.
void clear(VARIANT* value) {
    if (value != nullptr) VariantClear(value);
}

std::vector<std::wstring> widenAll(const std::vector<std::string>& texts) {
    std::vector<std::wstring> wide;
    wide.reserve(texts.size());
    for (const std::string& text : texts) wide.push_back(widen(text));
    return wide;
}

// Converts element by element. Going from unsigned to signed of the same width keeps the bits: a
// uint16_t of 40000 becomes an int16_t of -25536, and a client has to read it back as unsigned.
template <class To, class From>
std::vector<To> convertAll(const std::vector<From>& values) {
    return std::vector<To>(values.begin(), values.end());
}

// Runs work and hands back the error it raised, if any.
template <class Work>
std::optional<vrk::Error> failureOf(Work&& work) {
    // Only vrk::Error is turned into a value; other exceptions pass through to whoever called
    // failureOf.
    try {
        work();
    } catch (const vrk::Error& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace

// --- object -----------------------------------------------------------------------

void ComPrinterObject::pause(uint32_t milliseconds) {
    // Sends the printer object's own pauses through printerWaits(), the same place waitForBuffer
    // pauses.
    printerWaits().pause(milliseconds);
}

// Creates the stream before the printer, which is built on a reference to it, and then the QWP
// object. A QWP object without IQWP is tolerated: m_qwp stays empty, get_QWPInterface answers
// E_FAIL and binding is skipped. Other failures, such as an unregistered class, end the
// construction.
CTallwindPrinter::CTallwindPrinter()
    : ErrorReporting(kEventSourceName, &CLSID_Printer, &IID_IPrinter) {
    m_stream = std::make_unique<vrk::TallwindWinUSBStream>();
    m_printer = std::make_unique<ComPrinterObject>(*m_stream);

    vrk::ComPtr<IUnknown> unknown;
    HRESULT hr =
        CoCreateInstance(CLSID_QWP, nullptr, kQwpClassContext, IID_IUnknown, unknown.putVoid());
    // OleRun brings the object into its running state before it is asked for its working
    // interface.
    if (SUCCEEDED(hr)) hr = OleRun(unknown.get());
    if (SUCCEEDED(hr)) hr = unknown.queryInterface(IID_IQWP, m_qwp);
    if (FAILED(hr) && hr != E_NOINTERFACE) {
        // The class factory answers a failed construction as a failed allocation.
        throw std::bad_alloc();
    }
}

// The order matters. The status-log thread uses m_printer, so it ends first, and before the guard
// is taken, because its pass may be waiting for that same guard. The stream goes last because the
// printer refers to it.
CTallwindPrinter::~CTallwindPrinter() {
    stopStatusLogThread();
    // A client may keep the QWP object: it must not reach into what goes now.
    unbindQwp();
    m_qwp.reset();
    {
        // A printer left open is closed, with the same guard as any other call on it.
        AtomicOperation operation(printerName(), &m_objectLock);
        // Destroyed inside the inner block, so the guard is given back before the stream goes.
        m_printer.reset();
    }
    m_stream.reset();
}

// IPrinter and IDispatch lead to the same IPrinter pointer, since the dispatch methods are part of
// that interface.
HRESULT CTallwindPrinter::findInterface(REFIID iid, void** out) {
    // IPrinterBase is reached only as the first part of IPrinter.
    return atl::findIn({{&IID_IPrinter, static_cast<IPrinter*>(this)},
                        {&IID_IDispatch, static_cast<IPrinter*>(this)},
                        {&IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(this)}},
                       iid, out);
}

// Puts the stored settings in place before the first Open. The time-outs are read only here, so a
// later change in the registry reaches new objects only, while Open reads the reporting options
// afresh.
HRESULT CTallwindPrinter::finalConstruct() {
    installPrinterLogWriter();
    setReportingOptions(loadReportingOptions());
    const UsbTimeouts timeouts = loadTimeouts();
    m_stream->setReadTimeout(timeouts.readMs);
    m_stream->setWriteTimeout(timeouts.writeMs);
    return S_OK;
}

HRESULT CTallwindPrinter::create(IUnknown* outer, REFIID iid, void** out) {
    return atl::ComObject<CTallwindPrinter>::create(outer, iid, out);
}

STDMETHODIMP CTallwindPrinter::InterfaceSupportsErrorInfo(REFIID iid) {
    // Names IPrinterBase as well, although findInterface does not hand it out by itself.
    return atl::isOneOf(iid, {&IID_IPrinterBase, &IID_IPrinter}) ? S_OK : S_FALSE;
}

// Runs body with the printer's guard held. The guard is made inside the function given to
// comMethod, so an exception that leaves the body releases it on the way out. The name is read
// once, at the start; a body that changes it, as Close does, still runs under the guard of the old
// name.
template <class Body>
HRESULT CTallwindPrinter::printerCall(const char* operation, Body&& body) {
    return comMethod(operation, [&]() -> HRESULT {
        AtomicOperation guard(printerName(), &m_objectLock);
        return body(guard);
    });
}

// For queries that clients repeat. The body must not let a vrk::Error escape but return it,
// normally by way of failureOf, so that it is reported with kQuietReport.
template <class Body>
HRESULT CTallwindPrinter::statusQuery(const char* operation, Body&& body) {
    // The body writes its out-values whatever happened and hands back the error;
    // a client that polls fills neither the event log nor mailboxes.
    return printerCall(operation, [&](AtomicOperation&) -> HRESULT {
        // Reported while the guard is still held, since this runs inside printerCall's body.
        const std::optional<vrk::Error> failure = body();
        return failure ? ReportError(*failure, kQuietReport) : S_OK;
    });
}

// Waits for room in the printer, giving up the guard during each pause so that other calls and the
// status-log thread get their turn. The caller must hold operation on entry and holds it again on
// return. Because others ran in between, what was read from the printer before the wait may be out
// of date.
bool CTallwindPrinter::waitForBuffer(AtomicOperation& operation, bool once) {
    // Without a printer the work itself reports so.
    if (!m_printer->isOpen()) return true;
    // Releases, pauses and takes the guard back in this order; pausing with the guard held would
    // shut everyone else out. With once set it answers false after its first pause, otherwise
    // true.
    const auto letOthersIn = [&](uint32_t milliseconds) {
        operation.release();
        printerWaits().pause(milliseconds);
        operation.acquire();
        return !once;
    };
    return m_printer->waitForRoom(ComPrinterObject::RoomAnswer::kAskAgain, letOthersIn) != 0;
}

// Opens the file-local writeNumber to the class, so that band numbers follow the same rules for
// the caller's type.
void CTallwindPrinter::writeBandNumber(VARIANT* out, VARTYPE type, LONG value) {
    writeNumber(out, type, value);
}

// Hands the QWP object plain pointers to the printer's client and to the stream. They are valid
// only while this object lives, which is why the destructor unbinds before it destroys either.
void CTallwindPrinter::bindQwp() {
    if (!m_qwp) return;
    vrk::ComPtr<IQWPBinding> binding;
    if (FAILED(m_qwp.queryInterface(IID_IQWPBinding, binding))) return;
    const std::wstring name = printerName();
    // Not getQWP(): a printer pulled since it opened would turn a successful Open
    // into "Printer is not open.".
    binding->Bind(&m_printer->qwpClient(), m_stream.get(), name.c_str());
}

// Does nothing without a QWP object or its binding interface, so it can be called whether or not
// bindQwp ran.
void CTallwindPrinter::unbindQwp() {
    if (!m_qwp) return;
    vrk::ComPtr<IQWPBinding> binding;
    if (SUCCEEDED(m_qwp.queryInterface(IID_IQWPBinding, binding))) binding->Unbind();
}

// --- properties of the printer ---------------------------------------------------

STDMETHODIMP CTallwindPrinter::get_QWPInterface(IQWP** pVal) {
    return comAccessor([&] {
        if (pVal == nullptr) return nullPointer();
        *pVal = nullptr;
        // Empty when the constructor met a QWP object that does not offer IQWP.
        if (!m_qwp) return E_FAIL;
        // The caller receives a reference of its own and must release it.
        m_qwp->AddRef();
        *pVal = m_qwp.get();
        return S_OK;
    });
}

STDMETHODIMP CTallwindPrinter::get_IsOpen(VARIANT_BOOL* pVal) {
    return comAccessor([&] {
        if (pVal == nullptr) return nullPointer();
        // Takes just the object's lock and no AtomicOperation, as only this object's own state is
        // read.
        std::lock_guard<std::mutex> guard(m_objectLock);
        *pVal = toVariantBool(m_printer->isOpen());
        return S_OK;
    });
}

// --- open and close -----------------------------------------------------------------

STDMETHODIMP CTallwindPrinter::Open(BSTR PrintStream) {
    // Works under the guard of the name held before the call and sets the new name before it tries
    // to open. If the open fails, the name is put right again before the error is reported, so a
    // refused second Open leaves the first printer usable under its own name.
    return comMethod("Open", [&]() -> HRESULT {
        const std::wstring previous = printerName();
        AtomicOperation guard(previous, &m_objectLock);
        const std::wstring name = bstrText(PrintStream);
        setPrinterName(name);
        const std::optional<vrk::Error> failure = failureOf([&] {
            // Read afresh at each Open, so options changed in the registry since the last one take
            // effect here and replace those in memory.
            const ReportingOptions options = loadReportingOptions();
            setReportingOptions(options);
            m_printer->setLoggingOptions(options.logging, narrow(options.loggingFolder).c_str(),
                                         options.loggingMaxKB);
            m_printer->open(narrow(name).c_str());
            // Both tests are needed for a clean start: no thread handle is held and the stop flag
            // shows that none is meant to run. A thread left over from an earlier Open simply
            // carries on.
            if (options.logging && !m_statusLogThread && m_stop) {
                try {
                    // Brings the log up to date before the thread takes over. Its failure is
                    // swallowed because a printer that did open should not be reported as failed
                    // over its log.
                    m_printer->copyEventLogToLog();
                } catch (...) {
                    VRK_TRACE("TWPM380 copying the event log at open: an exception swallowed");
                }
                startStatusLogThread();
            }
            // Comes last, so an open that failed never reaches it and the binding to a printer
            // opened earlier stays as it was.
            bindQwp();
        });
        if (!failure) return S_OK;
        // Refused because a printer is already open: that printer keeps its name.
        setPrinterName(!previous.empty() && m_printer->isOpen() ? previous : std::wstring());
        return ReportError(*failure);
    });
}

STDMETHODIMP CTallwindPrinter::Close() {
    return printerCall("Close", [&](AtomicOperation&) {
        // The last chance to copy the printer's event log, since this needs the printer still
        // open. A failure here must not stop the close.
        if (reportingOptions().logging && statusLogRunning()) {
            try {
                m_printer->copyEventLogToLog();
            } catch (...) {
                VRK_TRACE("TWPM380 copying the event log at close: an exception swallowed");
            }
        }
        // If close throws, the lines below are skipped and both name and binding stay.
        m_printer->close();
        // With the name empty the status-log thread finds nothing to do and idles until the next
        // Open.
        setPrinterName(L"");
        unbindQwp();
        return S_OK;
    });
}

// --- printer methods ----------------------------------------------------------------

STDMETHODIMP CTallwindPrinter::SendLexantoFile(BSTR Filename, LONG* JobId) {
    return printerCall("SendLexantoFile", [&](AtomicOperation&) {
        const std::string path = narrowBstr(Filename);
        const LONG id = m_printer->sendLexantoFile(path.c_str());
        if (JobId == nullptr) return nullPointer();
        *JobId = id;
        return S_OK;
    });
}

STDMETHODIMP CTallwindPrinter::EnumeratePrinters(VARIANT* PrinterList) {
    return printerCall("EnumeratePrinters", [&](AtomicOperation&) {
        if (PrinterList == nullptr) return nullPointer();
        std::vector<std::string> names;
        m_printer->enumeratePrinters(names);
        // The names are narrow in the printer object and are widened for the BSTR elements a
        // client expects.
        return VectorToTextArray(widenAll(names), PrinterList);
    });
}

STDMETHODIMP CTallwindPrinter::GetCalTable(VARIANT* CalTable) {
    return printerCall("GetCalTable", [&](AtomicOperation&) {
        if (CalTable == nullptr) return nullPointer();
        std::vector<uint16_t> table;
        m_printer->getCalTable(table);
        // The table's unsigned 16-bit entries go out as signed ones with the same bits.
        return VectorToTypedArray(convertAll<int16_t>(table), CalTable);
    });
}

STDMETHODIMP CTallwindPrinter::CancelJob(::CancelTypeEnum CancelType, LONG JobId) {
    return printerCall("CancelJob", [&](AtomicOperation&) {
        // Best effort, but never reported done when the printer did not carry it out:
        // only such a failure comes back from the printer object.
        m_printer->cancel(static_cast<uint32_t>(CancelType), static_cast<uint32_t>(JobId));
        return S_OK;
    });
}

STDMETHODIMP CTallwindPrinter::GetPrinterStatus(VARIANT* PrinterStatus, VARIANT* Condition) {
    return statusQuery("GetPrinterStatus", [&] {
        // Cleared first, so both values come out as VT_I4 whatever type the caller passed in.
        clear(PrinterStatus);
        clear(Condition);
        // The zeros are what the caller receives when the query fails before it has filled
        // anything in.
        uint32_t status = 0, condition = 0;
        const auto failure = failureOf([&] { m_printer->getPrinterStatus(status, condition); });
        writeNumber(PrinterStatus, VT_I4, static_cast<LONG>(status));
        writeNumber(Condition, VT_I4, static_cast<LONG>(condition));
        return failure;
    });
}

STDMETHODIMP CTallwindPrinter::GetMediaStatus(VARIANT* PaperType, VARIANT* MarkingMedia,
                                              VARIANT* MediaVersion, VARIANT* PaperRemaining,
                                              VARIANT* MarkingMediaRemaining) {
    return statusQuery("GetMediaStatus", [&] {
        uint32_t media = 0, ribbon = 0, paperLeft = 0, ribbonLeft = 0;
        const auto failure =
            failureOf([&] { m_printer->getMediaStatus(media, ribbon, paperLeft, ribbonLeft); });
        // Media codes 1-4 are the first media version's papers, 5-8 the second's.
        uint32_t paper = 0, version = 0;
        // For example, code 6 gives paper 2 of version 2. A code outside 1 to 8, including the 0
        // left by a failed query, gives 0 for both.
        if (media >= 1 && media <= 4) {
            paper = media;
            version = 1;
        } else if (media >= 5 && media <= 8) {
            paper = media - 4;
            version = 2;
        }
        // These variants were not cleared beforehand, so writeNumber keeps a caller's VT_BOOL or
        // VT_ERROR here.
        writeNumber(PaperType, VT_I4, static_cast<LONG>(paper));
        writeNumber(MarkingMedia, VT_I4, static_cast<LONG>(ribbon));
        writeNumber(MediaVersion, VT_I4, static_cast<LONG>(version));
        writeNumber(PaperRemaining, VT_I4, static_cast<LONG>(paperLeft));
        writeNumber(MarkingMediaRemaining, VT_I4, static_cast<LONG>(ribbonLeft));
        return failure;
    });
}

STDMETHODIMP CTallwindPrinter::GetJobStatus(LONG JobId, VARIANT* JobStatus, VARIANT* PagePrinting,
                                            VARIANT* CopyPrinting, VARIANT* CopiesPrinted,
                                            VARIANT* JobCondition) {
    return statusQuery("GetJobStatus", [&] {
        for (VARIANT* value : {JobStatus, PagePrinting, CopyPrinting, CopiesPrinted, JobCondition})
            clear(value);
        uint32_t status = 0;
        uint16_t page = 0, copy = 0, printed = 0, condition = 0;
        const auto failure = failureOf([&] {
            // The job number keeps its bits: a JobId of -1 reaches the printer object as
            // 4294967295.
            m_printer->getJobStatus(static_cast<uint32_t>(JobId), status, page, copy, printed,
                                    condition);
        });
        writeNumber(JobStatus, VT_I4, static_cast<LONG>(status));
        // The four 16-bit values pass through int16_t, so one above 32767 arrives negative.
        writeNumber(PagePrinting, VT_I2, static_cast<int16_t>(page));
        writeNumber(CopyPrinting, VT_I2, static_cast<int16_t>(copy));
        writeNumber(CopiesPrinted, VT_I2, static_cast<int16_t>(printed));
        writeNumber(JobCondition, VT_I2, static_cast<int16_t>(condition));
        return failure;
    });
}

STDMETHODIMP CTallwindPrinter::GetJobQueueStatus(VARIANT* JobId, VARIANT* JobStatus,
                                                 VARIANT* PagePrinting, VARIANT* CopyPrinting,
                                                 VARIANT* CopiesPrinted, VARIANT* JobCondition) {
    // All six are required and are checked before the guard is taken, so a bad call neither waits
    // nor reaches the printer.
    for (VARIANT* value :
         {JobId, JobStatus, PagePrinting, CopyPrinting, CopiesPrinted, JobCondition}) {
        if (value == nullptr) return nullPointer();
    }
    // statusQuery can only carry a vrk::Error out of its body, so the result of building the
    // arrays travels in this variable.
    HRESULT listResult = S_OK;
    const HRESULT hr = statusQuery("GetJobQueueStatus", [&]() -> std::optional<vrk::Error> {
        std::vector<uint32_t> ids, statuses;
        std::vector<uint16_t> pages, copies, printed, conditions;
        const auto failure = failureOf([&] {
            m_printer->getJobQueueStatus(ids, statuses, pages, copies, printed, conditions);
        });
        // A failed query returns before the first array is built, so the caller's variants keep
        // what they held.
        if (failure) return failure;
        HRESULT made = VectorToTypedArray(convertAll<int32_t>(ids), JobId);
        // Each step runs only if the one before succeeded. A failure therefore leaves the later
        // variants untouched, while the earlier ones already hold their arrays.
        if (SUCCEEDED(made)) made = VectorToTypedArray(convertAll<int32_t>(statuses), JobStatus);
        if (SUCCEEDED(made)) made = VectorToTypedArray(convertAll<int16_t>(pages), PagePrinting);
        if (SUCCEEDED(made)) made = VectorToTypedArray(convertAll<int16_t>(copies), CopyPrinting);
        if (SUCCEEDED(made)) made = VectorToTypedArray(convertAll<int16_t>(printed), CopiesPrinted);
        if (SUCCEEDED(made)) {
            made = VectorToTypedArray(convertAll<int16_t>(conditions), JobCondition);
        }
        listResult = made;
        return std::nullopt;
    });
    // The query's own error comes first; otherwise the caller learns how the arrays fared.
    return FAILED(hr) ? hr : listResult;
}

STDMETHODIMP CTallwindPrinter::GetSensorStatus(VARIANT* SensorStatus) {
    if (SensorStatus == nullptr) return nullPointer();
    HRESULT listResult = S_OK;
    const HRESULT hr = statusQuery("GetSensorStatus", [&] {
        VariantClear(SensorStatus);
        constexpr size_t kSensorBytes = 8;
        std::vector<uint8_t> sensors(kSensorBytes, 0);
        const auto failure = failureOf([&] { m_printer->getSensorStatus(sensors); });
        // The printer object may have changed the vector's length. This brings it back to eight,
        // filling with zeros or dropping the excess, so a client can index it without asking for
        // its size.
        sensors.resize(kSensorBytes);
        // Runs after a failed query as well, so the caller then still gets an array of eight.
        listResult = VectorToTypedArray(sensors, SensorStatus);
        return failure;
    });
    return FAILED(hr) ? hr : listResult;
}

STDMETHODIMP CTallwindPrinter::GetErrorHistory(::ErrorHistoryTypeEnum ErrorHistoryType,
                                               VARIANT* ErrorList, VARIANT* TypeList,
                                               VARIANT* PlaneList, VARIANT* PrintNumberList,
                                               VARIANT* RibbonUsedList, VARIANT* PaperUsedList) {
    // Goes through printerCall and not statusQuery, so a failure is reported with the default
    // flags and not quietly.
    return printerCall("GetErrorHistory", [&](AtomicOperation&) {
        for (VARIANT* value :
             {ErrorList, TypeList, PlaneList, PrintNumberList, RibbonUsedList, PaperUsedList}) {
            if (value == nullptr) return nullPointer();
        }
        std::vector<uint16_t> codes;
        std::vector<uint8_t> types, planes;
        std::vector<uint32_t> prints, ribbon, paper;
        // The error is held back until the lists are written: the caller receives whatever was
        // read before it, or empty lists.
        const auto failure = failureOf([&] {
            m_printer->getErrorHistory(static_cast<uint32_t>(ErrorHistoryType), codes, types,
                                       planes, prints, ribbon, paper);
        });
        HRESULT made = VectorToTypedArray(convertAll<int16_t>(codes), ErrorList);
        if (SUCCEEDED(made)) made = VectorToTypedArray(types, TypeList);
        if (SUCCEEDED(made)) made = VectorToTypedArray(planes, PlaneList);
        if (SUCCEEDED(made))
            made = VectorToTypedArray(convertAll<int32_t>(prints), PrintNumberList);
        if (SUCCEEDED(made)) made = VectorToTypedArray(convertAll<int32_t>(ribbon), RibbonUsedList);
        if (SUCCEEDED(made)) made = VectorToTypedArray(convertAll<int32_t>(paper), PaperUsedList);
        // The printer's error takes precedence over a failure to build one of the arrays.
        if (failure) return ReportError(*failure);
        return made;
    });
}

STDMETHODIMP CTallwindPrinter::GetPrinterVersions(VARIANT* VersionList) {
    return printerCall("GetPrinterVersions", [&](AtomicOperation&) {
        if (VersionList == nullptr) return nullPointer();
        std::vector<std::string> versions;
        m_printer->getPrinterVersions(versions);
        // One text element for each version the printer object returned, in the same order.
        return VectorToTextArray(widenAll(versions), VersionList);
    });
}

STDMETHODIMP CTallwindPrinter::Reset() {
    return printerCall("Reset", [&](AtomicOperation&) {
        m_printer->reset();
        return S_OK;
    });
}

STDMETHODIMP CTallwindPrinter::UpdateFirmware(BSTR Filename) {
    return printerCall("UpdateFirmware", [&](AtomicOperation&) {
        const std::string path = narrowBstr(Filename);
        // The guard stays held until the update returns, so the status-log thread cannot use the
        // printer in the middle of it.
        m_printer->updateFirmware(path.c_str());
        return S_OK;
    });
}

// --- options ------------------------------------------------------------------------

STDMETHODIMP CTallwindPrinter::SetEMailOptions(BSTR MailServer, BSTR ReturnAddress,
                                               VARIANT ToAdresses, VARIANT_BOOL Send,
                                               VARIANT_BOOL AttachLog) {
    return comMethod("SetEMailOptions", [&] {
        std::vector<std::wstring> addresses;
        // An argument that cannot be read as a list of texts counts as no addresses; the other
        // options are still set and saved.
        if (FAILED(TextArrayToVector(ToAdresses, addresses))) addresses.clear();
        // Only VARIANT_TRUE, which is -1, switches an option on: a client that passes 1 switches
        // it off.
        ErrorReporting::SetEMailOptions(bstrText(MailServer), bstrText(ReturnAddress), addresses,
                                        Send == VARIANT_TRUE, AttachLog == VARIANT_TRUE);
        // Saves what ErrorReporting now holds. Open loads its options from the registry, so a
        // change kept only in memory would be gone at the next Open.
        saveEMailOptions(reportingOptions());
        return S_OK;
    });
}

STDMETHODIMP CTallwindPrinter::GetEMailOptions(VARIANT* MailServer, VARIANT* ReturnAddress,
                                               VARIANT* ToAddresses, VARIANT* Send,
                                               VARIANT* AttachLog) {
    return comMethod("GetEMailOptions", [&] {
        std::wstring server, returnAddress;
        std::vector<std::wstring> addresses;
        bool send = false, attach = false;
        ErrorReporting::GetEMailOptions(server, returnAddress, addresses, send, attach);
        auto writeText = [](VARIANT* out, const std::wstring& text) {
            // Each text is optional for the caller; a null pointer just leaves it out.
            if (out == nullptr) return;
            VariantClear(out);
            V_VT(out) = VT_BSTR;
            V_BSTR(out) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        };
        writeText(MailServer, server);
        writeText(ReturnAddress, returnAddress);
        if (ToAddresses != nullptr) VectorToTextArray(addresses, ToAddresses);
        // Cleared so that the flags come out as VT_I2 with -1 or 0, even when the caller passed a
        // VT_BOOL.
        clear(Send);
        clear(AttachLog);
        writeNumber(Send, VT_I2, send ? -1 : 0);
        writeNumber(AttachLog, VT_I2, attach ? -1 : 0);
        return S_OK;
    });
}

STDMETHODIMP CTallwindPrinter::TestEMail() {
    return comMethod("TestEMail", [&] {
        try {
            // The class name is required: without it this method would call itself.
            ErrorReporting::TestEMail();
        } catch (...) {
            VRK_TRACE("TWPM380 TestEMail: an exception swallowed");
            // A test message that cannot go out changes nothing for the caller.
        }
        return S_OK;
    });
}

STDMETHODIMP CTallwindPrinter::SetLoggingOptions(BSTR Dir, LONG MaxSize, VARIANT_BOOL Log) {
    // Brings the options to three places: the copy in memory that the status-log thread consults,
    // the printer object that writes the log, and the registry from which the next Open loads
    // them.
    return comMethod("SetLoggingOptions", [&] {
        const bool logging = Log == VARIANT_TRUE;
        const std::wstring folder = bstrText(Dir);
        // A negative size keeps its bits and becomes a very large limit: -1 turns into 4294967295.
        const auto maxKB = static_cast<uint32_t>(MaxSize);
        setLoggingOptions(logging, folder, maxKB);
        {
            // The status-log thread may be writing the log file with the old options.
            std::lock_guard<std::mutex> guard(m_objectLock);
            m_printer->setLoggingOptions(logging, narrow(folder).c_str(), maxKB);
        }
        saveLoggingOptions(logging, folder, maxKB);
        // Switching logging on starts the thread if there is none. Switching it off does not stop
        // the thread; its next pass sees the flag and idles.
        if (logging && !m_statusLogThread && m_stop) startStatusLogThread();
        return S_OK;
    });
}

STDMETHODIMP CTallwindPrinter::GetLoggingOptions(VARIANT* Dir, VARIANT* MaxSize, VARIANT* Log) {
    return comAccessor([&] {
        // Works on one copy of the options, and each out-value is optional.
        const ReportingOptions options = reportingOptions();
        if (Dir != nullptr) {
            VariantClear(Dir);
            V_VT(Dir) = VT_BSTR;
            V_BSTR(Dir) = SysAllocStringLen(options.loggingFolder.data(),
                                            static_cast<UINT>(options.loggingFolder.size()));
        }
        if (MaxSize != nullptr) {
            VariantClear(MaxSize);
            V_VT(MaxSize) = VT_I4;
            V_I4(MaxSize) = static_cast<LONG>(options.loggingMaxKB);
        }
        if (Log != nullptr) {
            VariantClear(Log);
            V_VT(Log) = VT_I2;
            // Written as a 16-bit number, -1 for on, matching the flags of GetEMailOptions.
            V_I2(Log) = options.logging ? -1 : 0;
        }
        return S_OK;
    });
}

// --- status-log thread --------------------------------------------------------------

void CTallwindPrinter::startStatusLogThread() {
    // One thread per object: a second start while the handle is held does nothing.
    if (m_statusLogThread) return;
    // A manual-reset event stays set after a stop, so it ends both the idle wait inside a pass and
    // the pause that follows it. It is created once and kept for later starts.
    if (!m_stopEvent) m_stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_stopEvent) return;
    // Removes the signal an earlier stop left behind; otherwise the new thread would run its
    // passes without a pause.
    ResetEvent(m_stopEvent.get());
    // Cleared before the thread exists, so a stop can never be lost to its start.
    m_stop = false;
    // The thread works on this object through a plain pointer, so the object must outlive it. The
    // destructor sees to that by waiting for its end.
    m_statusLogThread.reset(CreateThread(nullptr, 0, &statusLogThreadProc, this, 0, nullptr));
    // Back to the stopped state, so that the tests in Open and SetLoggingOptions allow another
    // attempt later.
    if (!m_statusLogThread) m_stop = true;
}

// Must not be called with m_objectLock held: the thread may be waiting for that lock in its pass,
// and the wait below has no time limit.
void CTallwindPrinter::stopStatusLogThread() {
    if (!m_statusLogThread) return;
    // The flag goes first, so the thread finds it set when the event wakes it.
    m_stop = true;
    SetEvent(m_stopEvent.get());
    Sleep(0);
    if (WaitForSingleObject(m_statusLogThread.get(), INFINITE) == WAIT_OBJECT_0) {
        // Giving up the handle is what lets startStatusLogThread start a new thread.
        m_statusLogThread.reset();
    }
}

DWORD WINAPI CTallwindPrinter::statusLogThreadProc(void* self) {
    auto* printer = static_cast<CTallwindPrinter*>(self);
    while (!printer->m_stop) {
        // An exception must not leave a thread procedure, as that would end the whole process.
        try {
            printer->statusLogPass();
        } catch (...) {
            VRK_TRACE("TWPM380 a status-log pass: an exception swallowed");
            // A printer that does not answer or a log that cannot be written: next pass.
        }
        // Pauses after a failed pass too, so a printer that keeps failing is not asked without a
        // break. The guard is free during this time.
        printerWaits().waitForStop(printer->m_stopEvent.get(), kStatusLogPauseMs);
    }
    return 0;
}

void CTallwindPrinter::statusLogPass() {
    // One copy of the name serves both the test and the guard, so a Close in between cannot turn
    // it into an empty name halfway.
    const std::wstring name = printerName();
    if (reportingOptions().logging && !name.empty()) {
        // Held for the copy alone and given back when the pass returns, so COM calls can get in
        // between passes.
        AtomicOperation guard(name, &m_objectLock);
        m_printer->copyEventLogToLog();
    } else {
        // Nothing to log, so it waits here without the guard, in addition to the pause between
        // passes.
        printerWaits().waitForStop(m_stopEvent.get(), kStatusLogIdleMs);
    }
}

}  // namespace vrk::sdk
