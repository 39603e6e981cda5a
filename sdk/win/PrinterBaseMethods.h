// IPrinterBase, the job-building interface that the printer and the job builder
// coclasses both implement, written once. What differs between the two stays in
// the coclass, which supplies:
//   - jobTarget(): the object the job goes into (the printer object or the file
//     job builder), with the builder's methods and imageWidth()/imageHeight();
//   - jobStep(operation, room, body): runs one job call as a COM method; `room`
//     says whether the call must first wait for room in a printer's buffer;
//   - bandSession(): what a band call holds while it runs, with waitForRoom()
//     (false: return without sending, the client sends the band again) and end();
//   - writeBandNumber: how a number goes back into a caller's band VARIANT;
//   - kEmptiesCutListVariant: whether GetCutList clears the caller's VARIANT
//     before writing the list (an empty list otherwise leaves it as it was);
//   - Open and Close, which have nothing in common between the two.
// Settings are property accessors and run the same way in both.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TWPM380.h"
#include "platform/atl/Dispatch.h"
#include "sdk/win/JobBuildingArgs.h"
#include "sdk/win/VariantConversions.h"
#include "vrk/Error.h"
#include "vrk/win/TextConversion.h"

namespace vrk::sdk {

// Whether a job call first waits until the printer has room for what it sends.
enum class BufferRoom { kNotNeeded, kWaitForIt };

template <class Derived, class Interface, const IID* kIid>
class JobBuildingMethods : public atl::DispatchImpl<Interface, kIid> {
  public:
    // --- settings ---

    STDMETHODIMP get_PrintCopies(short* pVal) override {
        return getSetting(pVal, [](auto& target) { return target.getPrintCopies(); });
    }
    STDMETHODIMP put_PrintCopies(short newVal) override {
        return putChecked([&](auto& target) { return setPrintCopies(target, newVal); });
    }
    STDMETHODIMP get_Lamguard(VARIANT_BOOL* pVal) override {
        return getSetting(pVal,
                          [](auto& target) { return toVariantBool(target.getLamguard() != 0); });
    }
    STDMETHODIMP put_Lamguard(VARIANT_BOOL newVal) override {
        return putAlways([&](auto& target) { target.setLamguard(newVal == VARIANT_TRUE ? 1 : 0); });
    }
    STDMETHODIMP get_Sharpening(short* pVal) override {
        return getSetting(pVal, [](auto& target) { return target.getSharpening(); });
    }
    STDMETHODIMP put_Sharpening(short newVal) override {
        return putChecked([&](auto& target) { return setSharpening(target, newVal); });
    }
    STDMETHODIMP get_Rotation(::RotationEnum* pVal) override {
        return getSetting(pVal, [](auto& target) { return target.getRotation(); });
    }
    STDMETHODIMP put_Rotation(::RotationEnum newVal) override {
        return putChecked([&](auto& target) { return setRotation(target, newVal); });
    }
    STDMETHODIMP get_Mirroring(VARIANT_BOOL* pVal) override {
        return getSetting(pVal,
                          [](auto& target) { return toVariantBool(target.getMirroring() != 0); });
    }
    STDMETHODIMP put_Mirroring(VARIANT_BOOL newVal) override {
        return putAlways(
            [&](auto& target) { target.setMirroring(newVal == VARIANT_TRUE ? 1 : 0); });
    }
    STDMETHODIMP get_PixelFormat(::PixelFormatEnum* pVal) override {
        return getSetting(pVal, [](auto& target) { return target.getPixelFormat(); });
    }
    STDMETHODIMP put_PixelFormat(::PixelFormatEnum newVal) override {
        return putChecked([&](auto& target) { return setPixelFormat(target, newVal); });
    }
    STDMETHODIMP get_MarkingMedia(::MarkingMediaEnum* pVal) override {
        return getSetting(pVal, [](auto& target) { return target.getMarkingMedia(); });
    }
    STDMETHODIMP put_MarkingMedia(::MarkingMediaEnum newVal) override {
        return putChecked([&](auto& target) { return setMarkingMedia(target, newVal); });
    }
    STDMETHODIMP get_PaperType(::PaperTypeEnum* pVal) override {
        return getSetting(pVal, [](auto& target) { return target.getPaperType(); });
    }
    STDMETHODIMP put_PaperType(::PaperTypeEnum newVal) override {
        return putChecked([&](auto& target) { return setPaperType(target, newVal); });
    }
    STDMETHODIMP get_CalSlot(::CalibrationSlotEnum* pVal) override {
        return getSetting(pVal, [](auto& target) { return target.getCalSlot(); });
    }
    STDMETHODIMP put_CalSlot(::CalibrationSlotEnum newVal) override {
        return putAlways([&](auto& target) { target.setCalSlot(static_cast<uint32_t>(newVal)); });
    }

    // --- job flow ---

    STDMETHODIMP BeginJob(::JobTypeEnum JobType, LONG* JobId) override {
        return derived().jobStep("BeginJob", BufferRoom::kWaitForIt, [&]() -> HRESULT {
            const auto id =
                static_cast<LONG>(derived().jobTarget().beginJob(static_cast<uint32_t>(JobType)));
            if (JobId == nullptr) return derived().ReportHResult(E_POINTER);
            *JobId = id;
            return S_OK;
        });
    }
    STDMETHODIMP SetImageSizePixels(LONG Width, LONG Height) override {
        return derived().jobStep("SetImageSizePixels", BufferRoom::kNotNeeded, [&] {
            derived().jobTarget().setImageSizePixels(static_cast<uint32_t>(Width),
                                                     static_cast<uint32_t>(Height));
            return S_OK;
        });
    }
    STDMETHODIMP SetImageOffsetPixels(LONG X, LONG Y) override {
        return derived().jobStep("SetImageOffsetPixels", BufferRoom::kNotNeeded, [&] {
            derived().jobTarget().setImageOffsetPixels(static_cast<uint32_t>(X),
                                                       static_cast<uint32_t>(Y));
            return S_OK;
        });
    }
    STDMETHODIMP BeginPage(LONG Width, LONG Height) override {
        return derived().jobStep("BeginPage", BufferRoom::kWaitForIt, [&] {
            derived().jobTarget().beginPage(static_cast<uint32_t>(Width),
                                            static_cast<uint32_t>(Height));
            return S_OK;
        });
    }
    STDMETHODIMP SendBand(VARIANT Band, VARIANT* Plane, VARIANT* LineCount, VARIANT* LineOffset,
                          VARIANT* DoneFlag) override {
        return derived().comMethod("SendBand", [&] {
            return sendBand(Band, false, Plane, LineCount, LineOffset, DoneFlag);
        });
    }
    STDMETHODIMP SendBandInterleaved(VARIANT Band, VARIANT* LineCount, VARIANT* LineOffset,
                                     VARIANT* DoneFlag) override {
        return derived().comMethod("SendBandInterleaved", [&] {
            return sendBand(Band, true, nullptr, LineCount, LineOffset, DoneFlag);
        });
    }
    STDMETHODIMP SendImageFile(BSTR Filename) override {
        return derived().jobStep("SendImageFile", BufferRoom::kNotNeeded, [&] {
            const std::string path = narrowBstr(Filename);
            derived().jobTarget().sendImageFile(path.c_str());
            return S_OK;
        });
    }
    STDMETHODIMP SendImageBuffer(VARIANT ImageBuffer) override {
        return derived().jobStep("SendImageBuffer", BufferRoom::kNotNeeded, [&] {
            return sendImageBuffer(derived(), derived().jobTarget(), ImageBuffer);
        });
    }
    STDMETHODIMP EndPage() override {
        return derived().jobStep("EndPage", BufferRoom::kWaitForIt, [&] {
            derived().jobTarget().endPage();
            return S_OK;
        });
    }
    STDMETHODIMP EndJob() override {
        return derived().jobStep("EndJob", BufferRoom::kWaitForIt, [&] {
            derived().jobTarget().endJob();
            return S_OK;
        });
    }

    // --- lists ---

    STDMETHODIMP SetCalTable(VARIANT CalTable) override {
        return setList(
            "SetCalTable", CalTable,
            [](auto& target, const std::vector<uint16_t>& table) { target.setCalTable(table); });
    }
    STDMETHODIMP SetCutList(VARIANT CutList) override {
        return setList("SetCutList", CutList,
                       [](auto& target, const std::vector<uint16_t>& positions) {
                           target.setCutList(positions);
                       });
    }
    STDMETHODIMP GetCutList(VARIANT* CutList) override {
        return derived().jobStep("GetCutList", BufferRoom::kNotNeeded, [&]() -> HRESULT {
            if (CutList == nullptr) return derived().ReportHResult(E_POINTER);
            if constexpr (Derived::kEmptiesCutListVariant) VariantClear(CutList);
            std::vector<uint16_t> positions;
            derived().jobTarget().getCutList(positions);
            return VectorToTypedArray(std::vector<int16_t>(positions.begin(), positions.end()),
                                      CutList);
        });
    }

  private:
    Derived& derived() { return static_cast<Derived&>(*this); }

    // A getter answers E_POINTER, with error information, for a missing pointer.
    template <class Out, class Read>
    HRESULT getSetting(Out* out, Read&& read) {
        return derived().comAccessor([&]() -> HRESULT {
            if (out == nullptr) return derived().ReportHResult(E_POINTER);
            *out = static_cast<Out>(read(derived().jobTarget()));
            return S_OK;
        });
    }
    // A refused value answers E_INVALIDARG and keeps the setting.
    template <class Write>
    HRESULT putChecked(Write&& write) {
        return derived().comAccessor([&]() -> HRESULT {
            return write(derived().jobTarget()) ? S_OK : derived().ReportHResult(E_INVALIDARG);
        });
    }
    template <class Write>
    HRESULT putAlways(Write&& write) {
        return derived().comAccessor([&]() -> HRESULT {
            write(derived().jobTarget());
            return S_OK;
        });
    }

    template <class Store>
    HRESULT setList(const char* operation, const VARIANT& value, Store&& store) {
        return derived().jobStep(operation, BufferRoom::kNotNeeded, [&]() -> HRESULT {
            std::vector<uint16_t> list;
            // A refused list leaves the setting as it was.
            const HRESULT hr = readNumberList(value, list);
            if (FAILED(hr)) return hr;
            store(derived().jobTarget(), list);
            return S_OK;
        });
    }

    // Both band forms; the interleaved one has no plane. The caller's values go
    // back unchanged when the band is not sent for want of room.
    HRESULT sendBand(const VARIANT& band, bool interleaved, VARIANT* plane, VARIANT* lineCount,
                     VARIANT* lineOffset, VARIANT* doneFlag) {
        if ((!interleaved && plane == nullptr) || lineCount == nullptr || lineOffset == nullptr ||
            doneFlag == nullptr) {
            return derived().ReportHResult(E_POINTER);
        }
        auto session = derived().bandSession();

        BandArguments args(interleaved, plane, lineCount, lineOffset, doneFlag);
        HRESULT hr = args.read();
        if (FAILED(hr)) {
            args.handBack();
            session.end();
            return derived().ReportHResult(hr);
        }

        BandData bandData(band);
        hr = bandData.result();
        auto& target = derived().jobTarget();
        try {
            if (session.waitForRoom()) {
                const bool rows =
                    bandData.data() != nullptr && bandData.size() != 0 && args.count != 0;
                if (bandData.tooShort(args.count, target.imageWidth(), interleaved)) {
                    // A short band would be read past its end: it never reaches the job.
                    args.fail();
                    hr = derived().ReportHResult(E_INVALIDARG);
                } else if (!interleaved && rows && !target.isBandInTurn(args.plane, args.offset)) {
                    // Rows for another place than the one asked for would print in the
                    // wrong one; the page goes on from the band it asked for.
                    args.fail();
                    hr = derived().ReportHResult(E_INVALIDARG);
                } else if (interleaved) {
                    target.sendBandInterleaved(bandData.data(), bandData.size(), args.count,
                                               args.offset, args.done);
                } else {
                    target.sendBand(bandData.data(), bandData.size(), args.plane, args.count,
                                    args.offset, args.done);
                }
            }
        } catch (const vrk::Error& error) {
            args.fail();
            hr = derived().ReportError(error);
        } catch (...) {
            args.fail();
            hr = derived().ReportHResult(E_UNEXPECTED);
        }
        session.end();
        bandData.unlock();

        args.writeBack(&Derived::writeBandNumber);
        args.handBack();
        return hr;
    }
};

// A band session with nothing to hold and never a wait: the job goes into a file.
struct UnpacedBandSession {
    bool waitForRoom() { return true; }
    void end() {}
};

}  // namespace vrk::sdk
