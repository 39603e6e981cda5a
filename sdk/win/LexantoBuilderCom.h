// The LexantoBuilder coclass: the job-building half of the printer interface,
// writing the job into a file instead of sending it to a printer.
#pragma once

#include "TWPM380.h"
#include "platform/atl/Dispatch.h"
#include "sdk/win/ErrorReporting.h"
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

    STDMETHODIMP get_PrintCopies(short* pVal) override;
    STDMETHODIMP put_PrintCopies(short newVal) override;
    STDMETHODIMP get_Lamguard(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_Lamguard(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_Sharpening(short* pVal) override;
    STDMETHODIMP put_Sharpening(short newVal) override;
    STDMETHODIMP get_Rotation(::RotationEnum* pVal) override;
    STDMETHODIMP put_Rotation(::RotationEnum newVal) override;
    STDMETHODIMP get_Mirroring(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_Mirroring(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_PixelFormat(::PixelFormatEnum* pVal) override;
    STDMETHODIMP put_PixelFormat(::PixelFormatEnum newVal) override;
    STDMETHODIMP get_MarkingMedia(::MarkingMediaEnum* pVal) override;
    STDMETHODIMP put_MarkingMedia(::MarkingMediaEnum newVal) override;
    STDMETHODIMP get_PaperType(::PaperTypeEnum* pVal) override;
    STDMETHODIMP put_PaperType(::PaperTypeEnum newVal) override;
    STDMETHODIMP Open(BSTR PrintStream) override;
    STDMETHODIMP Close() override;
    STDMETHODIMP BeginJob(::JobTypeEnum JobType, LONG* JobId) override;
    STDMETHODIMP SetImageSizePixels(LONG Width, LONG Height) override;
    STDMETHODIMP SetImageOffsetPixels(LONG X, LONG Y) override;
    STDMETHODIMP BeginPage(LONG Width, LONG Height) override;
    STDMETHODIMP SendBand(VARIANT Band, VARIANT* Plane, VARIANT* LineCount, VARIANT* LineOffset,
                          VARIANT* DoneFlag) override;
    STDMETHODIMP SendBandInterleaved(VARIANT Band, VARIANT* LineCount, VARIANT* LineOffset,
                                     VARIANT* DoneFlag) override;
    STDMETHODIMP SendImageFile(BSTR Filename) override;
    STDMETHODIMP SendImageBuffer(VARIANT ImageBuffer) override;
    STDMETHODIMP EndPage() override;
    STDMETHODIMP EndJob() override;
    STDMETHODIMP SetCalTable(VARIANT CalTable) override;
    STDMETHODIMP SetCutList(VARIANT CutList) override;
    STDMETHODIMP GetCutList(VARIANT* CutList) override;
    STDMETHODIMP get_CalSlot(::CalibrationSlotEnum* pVal) override;
    STDMETHODIMP put_CalSlot(::CalibrationSlotEnum newVal) override;

  private:
    // Both band forms; the interleaved one has no plane.
    HRESULT sendBand(const VARIANT& band, bool interleaved, VARIANT* plane, VARIANT* lineCount,
                     VARIANT* lineOffset, VARIANT* doneFlag);
    // The number list of SetCalTable and SetCutList.
    HRESULT readNumberList(const VARIANT& value, std::vector<uint16_t>& list);
    HRESULT invalidArgument() { return ReportHResult(E_INVALIDARG); }
    HRESULT nullPointer() { return ReportHResult(E_POINTER); }

    ComJobBuilder m_builder;
    bool m_fileOpen = false;  // a successful Open not yet closed
};

}  // namespace vrk::sdk
