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

    void open(const char* name) override;
    void close() override;
    // Without a job file the job would go nowhere: refused until open() succeeded.
    uint32_t beginJob(uint32_t jobType) override;

  private:
    bool m_fileOpen = false;  // a successful open() not yet closed
};

class CTallwindLexantoJobBuilder
    : public ISupportErrorInfo,
      public JobBuildingMethods<CTallwindLexantoJobBuilder, ILexantoBuilder, &IID_ILexantoBuilder>,
      public ErrorReporting {
  public:
    CTallwindLexantoJobBuilder();

    HRESULT findInterface(REFIID iid, void** out);
    HRESULT finalConstruct() { return S_OK; }
    static HRESULT create(IUnknown* outer, REFIID iid, void** out);

    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

    STDMETHODIMP Open(BSTR PrintStream) override;
    STDMETHODIMP Close() override;

  private:
    friend class JobBuildingMethods<CTallwindLexantoJobBuilder, ILexantoBuilder,
                                    &IID_ILexantoBuilder>;
    static constexpr bool kEmptiesCutListVariant = false;
    // A band number goes back as a VT_BOOL when the caller passed one, otherwise
    // in the type given.
    static void writeBandNumber(VARIANT* out, VARTYPE type, LONG value);
    ComJobBuilder& jobTarget() { return m_builder; }
    template <class Body>
    HRESULT jobStep(const char* operation, BufferRoom, Body&& body) {
        return comMethod(operation, body);
    }
    UnpacedBandSession bandSession() { return {}; }

    ComJobBuilder m_builder;
};

}  // namespace vrk::sdk
