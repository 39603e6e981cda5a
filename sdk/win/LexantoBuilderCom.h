// The LexantoBuilder coclass: the job-building half of the printer interface,
// writing the job into a file instead of sending it to a printer.
#pragma once

#include "TWPM380.h"
#include "platform/atl/Dispatch.h"
#include "sdk/win/ErrorReporting.h"
#include "sdk/win/PrinterBaseMethods.h"
#include "tallwind/TallwindLexaJobBldr.h"

namespace vrk::sdk {

// The job builder with its own file stream, and the image size that bands and
// buffers are checked against.
class ComJobBuilder : public vrk::TallwindLexantoJobBuilder {
  public:
    uint32_t imageWidth() const { return m_imageWidth; }
    uint32_t imageHeight() const { return m_imageHeight; }
};

class CTallwindLexantoJobBuilder : public ISupportErrorInfo,
                                   public atl::DispatchImpl<ILexantoBuilder, &IID_ILexantoBuilder>,
                                   public ErrorReporting {
  public:
    CTallwindLexantoJobBuilder();

    HRESULT findInterface(REFIID iid, void** out);
    HRESULT finalConstruct() { return S_OK; }
    static HRESULT create(IUnknown* outer, REFIID iid, void** out);

    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

    VRK_IPRINTERBASE_METHODS

  private:
    // Both band forms; the interleaved one has no plane.
    HRESULT sendBand(const VARIANT& band, bool interleaved, VARIANT* plane, VARIANT* lineCount,
                     VARIANT* lineOffset, VARIANT* doneFlag);
    HRESULT invalidArgument() { return ReportHResult(E_INVALIDARG); }
    HRESULT nullPointer() { return ReportHResult(E_POINTER); }

    ComJobBuilder m_builder;
    bool m_fileOpen = false;  // a successful Open not yet closed
};

}  // namespace vrk::sdk
