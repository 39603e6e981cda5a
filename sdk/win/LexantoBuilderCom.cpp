#include "sdk/win/LexantoBuilderCom.h"

#include "platform/atl/ComObject.h"
#include "sdk/win/Coclasses.h"
#include "sdk/win/JobBuildingArgs.h"
#include "sdk/win/VariantConversions.h"
#include "vrk/win/Owners.h"
#include "vrk/win/TextConversion.h"

namespace vrk::sdk {

namespace {

constexpr const char* kSourceFile = "LexantoBuilderCom.cpp";

// Writes a number back into a caller's in/out VARIANT: a VT_BOOL keeps its type
// (as -1 or 0), anything else becomes `type`.
void writeBack(VARIANT* out, VARTYPE type, LONG value) {
    if (V_VT(out) == VT_BOOL) {
        V_BOOL(out) = toVariantBool(value != 0);
        return;
    }
    VariantClear(out);
    V_VT(out) = type;
    if (type == VT_I2) {
        V_I2(out) = static_cast<SHORT>(value);
    } else {
        V_I4(out) = value;
    }
}

}  // namespace

CTallwindLexantoJobBuilder::CTallwindLexantoJobBuilder()
    : ErrorReporting(kEventSourceName, &CLSID_LexantoBuilder, &IID_ILexantoBuilder) {}

HRESULT CTallwindLexantoJobBuilder::findInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_ILexantoBuilder) || IsEqualIID(iid, IID_IDispatch)) {
        *out = static_cast<ILexantoBuilder*>(this);
    } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
        *out = static_cast<ISupportErrorInfo*>(this);
    } else {
        return E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT CTallwindLexantoJobBuilder::create(IUnknown* outer, REFIID iid, void** out) {
    return atl::ComObject<CTallwindLexantoJobBuilder>::create(outer, iid, out);
}

STDMETHODIMP CTallwindLexantoJobBuilder::InterfaceSupportsErrorInfo(REFIID iid) {
    return atl::isOneOf(iid, {&IID_IPrinterBase, &IID_ILexantoBuilder}) ? S_OK : S_FALSE;
}

// --- settings -------------------------------------------------------------------

STDMETHODIMP CTallwindLexantoJobBuilder::get_PrintCopies(short* pVal) {
    return comAccessor([&] {
        const auto copies = static_cast<short>(m_builder.getPrintCopies());
        if (pVal == nullptr) return nullPointer();
        *pVal = copies;
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::put_PrintCopies(short newVal) {
    return comAccessor(
        [&] { return setPrintCopies(m_builder, newVal) ? S_OK : invalidArgument(); });
}

STDMETHODIMP CTallwindLexantoJobBuilder::get_Lamguard(VARIANT_BOOL* pVal) {
    return comAccessor([&] {
        const bool on = m_builder.getLamguard() != 0;
        if (pVal == nullptr) return nullPointer();
        *pVal = toVariantBool(on);
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::put_Lamguard(VARIANT_BOOL newVal) {
    return comAccessor([&] {
        m_builder.setLamguard(newVal == VARIANT_TRUE ? 1 : 0);
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::get_Sharpening(short* pVal) {
    return comAccessor([&] {
        const short level = m_builder.getSharpening();
        if (pVal == nullptr) return nullPointer();
        *pVal = level;
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::put_Sharpening(short newVal) {
    return comAccessor([&] { return setSharpening(m_builder, newVal) ? S_OK : invalidArgument(); });
}

STDMETHODIMP CTallwindLexantoJobBuilder::get_Rotation(::RotationEnum* pVal) {
    return comAccessor([&] {
        const auto rotation = static_cast<::RotationEnum>(m_builder.getRotation());
        if (pVal == nullptr) return nullPointer();
        *pVal = rotation;
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::put_Rotation(::RotationEnum newVal) {
    return comAccessor([&] { return setRotation(m_builder, newVal) ? S_OK : invalidArgument(); });
}

STDMETHODIMP CTallwindLexantoJobBuilder::get_Mirroring(VARIANT_BOOL* pVal) {
    return comAccessor([&] {
        const bool on = m_builder.getMirroring() != 0;
        if (pVal == nullptr) return nullPointer();
        *pVal = toVariantBool(on);
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::put_Mirroring(VARIANT_BOOL newVal) {
    return comAccessor([&] {
        m_builder.setMirroring(newVal == VARIANT_TRUE ? 1 : 0);
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::get_PixelFormat(::PixelFormatEnum* pVal) {
    return comAccessor([&] {
        const auto format = static_cast<::PixelFormatEnum>(m_builder.getPixelFormat());
        if (pVal == nullptr) return nullPointer();
        *pVal = format;
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::put_PixelFormat(::PixelFormatEnum newVal) {
    return comAccessor(
        [&] { return setPixelFormat(m_builder, newVal) ? S_OK : invalidArgument(); });
}

STDMETHODIMP CTallwindLexantoJobBuilder::get_MarkingMedia(::MarkingMediaEnum* pVal) {
    return comAccessor([&] {
        const auto media = static_cast<::MarkingMediaEnum>(m_builder.getMarkingMedia());
        if (pVal == nullptr) return nullPointer();
        *pVal = media;
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::put_MarkingMedia(::MarkingMediaEnum newVal) {
    return comAccessor(
        [&] { return setMarkingMedia(m_builder, newVal) ? S_OK : invalidArgument(); });
}

STDMETHODIMP CTallwindLexantoJobBuilder::get_PaperType(::PaperTypeEnum* pVal) {
    return comAccessor([&] {
        const auto paper = static_cast<::PaperTypeEnum>(m_builder.getPaperType());
        if (pVal == nullptr) return nullPointer();
        *pVal = paper;
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::put_PaperType(::PaperTypeEnum newVal) {
    return comAccessor([&] { return setPaperType(m_builder, newVal) ? S_OK : invalidArgument(); });
}

STDMETHODIMP CTallwindLexantoJobBuilder::get_CalSlot(::CalibrationSlotEnum* pVal) {
    return comAccessor([&] {
        const auto slot = static_cast<::CalibrationSlotEnum>(m_builder.getCalSlot());
        if (pVal == nullptr) return nullPointer();
        *pVal = slot;
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::put_CalSlot(::CalibrationSlotEnum newVal) {
    return comAccessor([&] {
        m_builder.setCalSlot(static_cast<uint32_t>(newVal));
        return S_OK;
    });
}

// --- job file and job flow ------------------------------------------------------

STDMETHODIMP CTallwindLexantoJobBuilder::Open(BSTR PrintStream) {
    return comMethod("Open", [&] {
        const std::string path = narrowBstr(PrintStream);
        m_builder.open(path.c_str());
        m_fileOpen = true;
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::Close() {
    return comMethod("Close", [&] {
        // The file is closed even when its last bytes cannot be written; that
        // failure is reported, never taken for success.
        m_fileOpen = false;
        m_builder.close();
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::BeginJob(::JobTypeEnum JobType, LONG* JobId) {
    return comMethod("BeginJob", [&] {
        if (!m_fileOpen) {
            // Without a job file the job would go nowhere.
            throw vrk::Error(kSourceFile, __LINE__, vrk::TallwindLexantoJobBuilder::kErrorComponent,
                             vrk::TallwindLexantoJobBuilder::kErrNotOpenStream,
                             vrk::Error::kSevFatal, "open() must be called first.");
        }
        const auto id = static_cast<LONG>(m_builder.beginJob(static_cast<uint32_t>(JobType)));
        if (JobId == nullptr) return nullPointer();
        *JobId = id;
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::SetImageSizePixels(LONG Width, LONG Height) {
    return comMethod("SetImageSizePixels", [&] {
        m_builder.setImageSizePixels(static_cast<uint32_t>(Width), static_cast<uint32_t>(Height));
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::SetImageOffsetPixels(LONG X, LONG Y) {
    return comMethod("SetImageOffsetPixels", [&] {
        m_builder.setImageOffsetPixels(static_cast<uint32_t>(X), static_cast<uint32_t>(Y));
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::BeginPage(LONG Width, LONG Height) {
    return comMethod("BeginPage", [&] {
        m_builder.beginPage(static_cast<uint32_t>(Width), static_cast<uint32_t>(Height));
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::SendBand(VARIANT Band, VARIANT* Plane, VARIANT* LineCount,
                                                  VARIANT* LineOffset, VARIANT* DoneFlag) {
    return comMethod("SendBand",
                     [&] { return sendBand(Band, false, Plane, LineCount, LineOffset, DoneFlag); });
}

STDMETHODIMP CTallwindLexantoJobBuilder::SendBandInterleaved(VARIANT Band, VARIANT* LineCount,
                                                             VARIANT* LineOffset,
                                                             VARIANT* DoneFlag) {
    return comMethod("SendBandInterleaved", [&] {
        return sendBand(Band, true, nullptr, LineCount, LineOffset, DoneFlag);
    });
}

HRESULT CTallwindLexantoJobBuilder::sendBand(const VARIANT& band, bool interleaved, VARIANT* plane,
                                             VARIANT* lineCount, VARIANT* lineOffset,
                                             VARIANT* doneFlag) {
    if ((!interleaved && plane == nullptr) || lineCount == nullptr || lineOffset == nullptr ||
        doneFlag == nullptr) {
        return nullPointer();
    }
    BandArguments args(interleaved, plane, lineCount, lineOffset, doneFlag);
    HRESULT hr = args.read();
    if (FAILED(hr)) {
        args.handBack();
        return ReportHResult(hr);
    }

    BandData bandData(band);
    hr = bandData.result();
    if (bandData.tooShort(args.count, m_builder.imageWidth(), interleaved)) {
        // The builder never sees a short band.
        args.fail();
        hr = ReportHResult(E_INVALIDARG);
    } else {
        try {
            if (interleaved) {
                m_builder.sendBandInterleaved(bandData.data(), bandData.size(), args.count,
                                              args.offset, args.done);
            } else {
                m_builder.sendBand(bandData.data(), bandData.size(), args.plane, args.count,
                                   args.offset, args.done);
            }
        } catch (const vrk::Error& error) {
            args.fail();
            hr = ReportError(error);
        }
    }
    bandData.unlock();

    args.writeBack(writeBack);
    args.handBack();
    return hr;
}

STDMETHODIMP CTallwindLexantoJobBuilder::SendImageFile(BSTR Filename) {
    return comMethod("SendImageFile", [&] {
        const std::string path = narrowBstr(Filename);
        m_builder.sendImageFile(path.c_str());
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::SendImageBuffer(VARIANT ImageBuffer) {
    return comMethod("SendImageBuffer",
                     [&] { return sendImageBuffer(*this, m_builder, ImageBuffer); });
}

STDMETHODIMP CTallwindLexantoJobBuilder::EndPage() {
    return comMethod("EndPage", [&] {
        m_builder.endPage();
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::EndJob() {
    return comMethod("EndJob", [&] {
        m_builder.endJob();
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::SetCalTable(VARIANT CalTable) {
    return comMethod("SetCalTable", [&] {
        std::vector<uint16_t> table;
        // A refused list leaves the table as it was.
        const HRESULT hr = readNumberList(CalTable, table);
        if (FAILED(hr)) return hr;
        m_builder.setCalTable(table);
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::SetCutList(VARIANT CutList) {
    return comMethod("SetCutList", [&] {
        std::vector<uint16_t> positions;
        const HRESULT hr = readNumberList(CutList, positions);
        if (FAILED(hr)) return hr;
        m_builder.setCutList(positions);
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::GetCutList(VARIANT* CutList) {
    return comMethod("GetCutList", [&] {
        if (CutList == nullptr) return nullPointer();
        std::vector<uint16_t> positions;
        m_builder.getCutList(positions);
        const std::vector<int16_t> values(positions.begin(), positions.end());
        return VectorToTypedArray(values, CutList);
    });
}

}  // namespace vrk::sdk
