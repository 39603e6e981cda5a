// The QWP coclass: the printer protocol one command per method, for service and
// diagnostic clients. It talks to a printer only while the Printer object that
// made it has one open and has bound it; otherwise every method fails with
// "Using QWP outside Printer interface".
#pragma once

#include <iosfwd>
#include <string>

#include "TWPM380.h"
#include "platform/atl/Dispatch.h"
#include "sdk/win/ErrorReporting.h"
#include "tallwind/QWPTallwind.h"

namespace vrk::sdk {

// How a Printer object hands its open printer to its QWP object, and takes it
// back. In-process only: it carries plain pointers and is in no type library.
struct IQWPBinding : public IUnknown {
    // The client and stream stay the Printer's; they must stay valid until Unbind.
    virtual void STDMETHODCALLTYPE Bind(vrk::QWPTallwind* client, std::iostream* stream,
                                        const wchar_t* printerName) = 0;
    virtual void STDMETHODCALLTYPE Unbind() = 0;
};
// {5A1F7C3E-2B8D-4E61-9C0A-7D3E51B24F86}
constexpr IID IID_IQWPBinding = {
    0x5A1F7C3E, 0x2B8D, 0x4E61, {0x9C, 0x0A, 0x7D, 0x3E, 0x51, 0xB2, 0x4F, 0x86}};

class CTallwindQWP : public ISupportErrorInfo,
                     public atl::DispatchImpl<IQWP, &IID_IQWP>,
                     public IQWPBinding,
                     public ErrorReporting {
  public:
    // The largest response data SendCommand accepts from the device.
    static constexpr uint32_t kMaxRawResponseData = 0x100000;
    static constexpr uint32_t kRawResponsePauseMs = 30;

    CTallwindQWP();

    HRESULT findInterface(REFIID iid, void** out);
    HRESULT finalConstruct() { return S_OK; }
    static HRESULT create(IUnknown* outer, REFIID iid, void** out);

    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

    void STDMETHODCALLTYPE Bind(vrk::QWPTallwind* client, std::iostream* stream,
                                const wchar_t* printerName) override;
    void STDMETHODCALLTYPE Unbind() override;

    STDMETHODIMP OpenJob(LONG* JobId) override;
    STDMETHODIMP CloseJob() override;
    STDMETHODIMP GetInputBufferSize(VARIANT* BufferSize) override;
    STDMETHODIMP WriteData(VARIANT DataToWrite) override;
    STDMETHODIMP CancelJob(::CancelTypeEnum CancelType, LONG JobId) override;
    STDMETHODIMP TestPrint(LONG TestPrintId, LONG Copies, LONG* JobId) override;
    STDMETHODIMP ReadProductID(::ProductIDTypeEnum ProductIDType, VARIANT* ProductIDs) override;
    STDMETHODIMP ReadStatus(::ReadStatusTypeEnum ReadStatusType, VARIANT* Status) override;
    STDMETHODIMP ReadErrorHistory(::ErrorHistoryTypeEnum ErrorHistoryType,
                                  VARIANT* ErrorHistory) override;
    STDMETHODIMP Clear(::ClearEnum ClearType) override;
    STDMETHODIMP ReadEventLog(VARIANT* EventLogData) override;
    STDMETHODIMP ResetDevice(::ResetDeviceTypeEnum ResetDeviceType) override;
    STDMETHODIMP ResyncProtocol() override;
    STDMETHODIMP DiagSet(short ItemCode, unsigned char Param1, unsigned char Param2,
                         VARIANT SetData) override;
    STDMETHODIMP DiagGet(short ItemCode, unsigned char Param1, unsigned char Param2,
                         VARIANT* GetData) override;
    STDMETHODIMP SendCommand(VARIANT QWPCommand, VARIANT* QWPResponse) override;

  private:
    // The per-call contract: operation name, the printer's atomic-operation mutex
    // for the whole call, errors through the report.
    template <class Body>
    HRESULT qwpCall(const char* operation, Body&& body);
    vrk::QWPTallwind& client();
    std::iostream& stream();

    vrk::QWPTallwind* m_client = nullptr;
    std::iostream* m_stream = nullptr;
};

}  // namespace vrk::sdk
