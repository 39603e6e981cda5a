// The Printer coclass: one client's connection to at most one USB printer. Its
// methods are thin: each takes the printer's atomic-operation mutex, names the
// running operation, calls the printer object and turns a caught error into the
// method's HRESULT with error information. A background status-log thread copies
// the printer's own event log into the log file while logging is on.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "TWPM380.h"
#include "platform/atl/Dispatch.h"
#include "sdk/core/win/TallwindPrn.h"
#include "sdk/usb/win/WinUSBStream.h"
#include "sdk/win/AtomicOperation.h"
#include "sdk/win/ErrorReporting.h"
#include "sdk/win/PrinterBaseMethods.h"
#include "vrk/win/Owners.h"

namespace vrk::sdk {

// The printer object with the image size that bands and buffers are checked against.
class ComPrinterObject : public vrk::TallwindPrinter {
  public:
    using TallwindPrinter::TallwindPrinter;
    uint32_t imageWidth() const { return m_imageWidth; }
    uint32_t imageHeight() const { return m_imageHeight; }

  protected:
    // The flush's pauses, taken with the printer's mutex held.
    void pause(uint32_t milliseconds) override;
};

class CTallwindPrinter : public ISupportErrorInfo,
                         public JobBuildingMethods<CTallwindPrinter, IPrinter, &IID_IPrinter>,
                         public ErrorReporting {
  public:
    static constexpr DWORD kStatusLogPauseMs = 2000;
    static constexpr DWORD kStatusLogIdleMs = 1000;

    CTallwindPrinter();
    ~CTallwindPrinter() override;

    HRESULT findInterface(REFIID iid, void** out);
    HRESULT finalConstruct();
    static HRESULT create(IUnknown* outer, REFIID iid, void** out);

    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

    // IPrinterBase, besides the job-building methods common to both coclasses
    STDMETHODIMP Open(BSTR PrintStream) override;
    STDMETHODIMP Close() override;

    // IPrinter
    STDMETHODIMP get_QWPInterface(IQWP** pVal) override;
    STDMETHODIMP get_IsOpen(VARIANT_BOOL* pVal) override;
    STDMETHODIMP SendLexantoFile(BSTR Filename, LONG* JobId) override;
    STDMETHODIMP EnumeratePrinters(VARIANT* PrinterList) override;
    STDMETHODIMP GetCalTable(VARIANT* CalTable) override;
    STDMETHODIMP CancelJob(::CancelTypeEnum CancelType, LONG JobId) override;
    STDMETHODIMP GetPrinterStatus(VARIANT* PrinterStatus, VARIANT* Condition) override;
    STDMETHODIMP GetMediaStatus(VARIANT* PaperType, VARIANT* MarkingMedia, VARIANT* MediaVersion,
                                VARIANT* PaperRemaining, VARIANT* MarkingMediaRemaining) override;
    STDMETHODIMP GetJobStatus(LONG JobId, VARIANT* JobStatus, VARIANT* PagePrinting,
                              VARIANT* CopyPrinting, VARIANT* CopiesPrinted,
                              VARIANT* JobCondition) override;
    STDMETHODIMP GetJobQueueStatus(VARIANT* JobId, VARIANT* JobStatus, VARIANT* PagePrinting,
                                   VARIANT* CopyPrinting, VARIANT* CopiesPrinted,
                                   VARIANT* JobCondition) override;
    STDMETHODIMP GetSensorStatus(VARIANT* SensorStatus) override;
    STDMETHODIMP GetErrorHistory(::ErrorHistoryTypeEnum ErrorHistoryType, VARIANT* ErrorList,
                                 VARIANT* TypeList, VARIANT* PlaneList, VARIANT* PrintNumberList,
                                 VARIANT* RibbonUsedList, VARIANT* PaperUsedList) override;
    STDMETHODIMP GetPrinterVersions(VARIANT* VersionList) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP UpdateFirmware(BSTR Filename) override;
    STDMETHODIMP SetEMailOptions(BSTR MailServer, BSTR ReturnAddress, VARIANT ToAdresses,
                                 VARIANT_BOOL Send, VARIANT_BOOL AttachLog) override;
    STDMETHODIMP GetEMailOptions(VARIANT* MailServer, VARIANT* ReturnAddress, VARIANT* ToAddresses,
                                 VARIANT* Send, VARIANT* AttachLog) override;
    STDMETHODIMP TestEMail() override;
    STDMETHODIMP SetLoggingOptions(BSTR Dir, LONG MaxSize, VARIANT_BOOL Log) override;
    STDMETHODIMP GetLoggingOptions(VARIANT* Dir, VARIANT* MaxSize, VARIANT* Log) override;

  private:
    friend class JobBuildingMethods<CTallwindPrinter, IPrinter, &IID_IPrinter>;

    // What a band call holds: the printer's mutex from its start, given up while
    // it waits for room, which it does once at most.
    class BandSession {
      public:
        explicit BandSession(CTallwindPrinter& printer)
            : m_printer(printer), m_guard(printer.printerName(), &printer.m_objectLock) {}
        bool waitForRoom() { return m_printer.waitForBuffer(m_guard, true); }
        void end() { m_guard.release(); }

      private:
        CTallwindPrinter& m_printer;
        AtomicOperation m_guard;
    };

    static constexpr bool kEmptiesCutListVariant = true;
    static void writeBandNumber(VARIANT* out, VARTYPE type, LONG value);
    ComPrinterObject& jobTarget() { return *m_printer; }
    // A job call as a printer method; one that sends waits for room first.
    template <class Body>
    HRESULT jobStep(const char* operation, BufferRoom room, Body&& body) {
        return printerCall(operation, [&](AtomicOperation& guard) -> HRESULT {
            if (room == BufferRoom::kWaitForIt) waitForBuffer(guard, false);
            return body();
        });
    }
    BandSession bandSession() { return BandSession(*this); }

    // A printer method: the call under the atomic-operation mutex of the printer
    // name held when it starts; the body may give the mutex up while it waits.
    template <class Body>
    HRESULT printerCall(const char* operation, Body&& body);
    // A status query: as a printer method, reported without event log and mail.
    template <class Body>
    HRESULT statusQuery(const char* operation, Body&& body);
    // Waits while the open printer reports no room in its input buffer, with the
    // mutex given up during each pause. False when the caller should return
    // without doing its work (bands wait once).
    bool waitForBuffer(AtomicOperation& operation, bool once);
    HRESULT nullPointer() { return ReportHResult(E_POINTER); }

    void bindQwp();
    void unbindQwp();

    void startStatusLogThread();
    void stopStatusLogThread();
    static DWORD WINAPI statusLogThreadProc(void* self);
    void statusLogPass();
    bool statusLogRunning() const { return m_statusLogThread.valid() && !m_stop; }

    std::unique_ptr<vrk::TallwindWinUSBStream> m_stream;
    std::unique_ptr<ComPrinterObject> m_printer;
    vrk::ComPtr<IQWP> m_qwp;
    // Keeps the status-log thread off the printer object while a call runs on it.
    std::mutex m_objectLock;
    vrk::UniqueHandle m_statusLogThread;
    vrk::UniqueHandle m_stopEvent;
    std::atomic<bool> m_stop{true};
};

}  // namespace vrk::sdk
