// Printing: image jobs band by band, job files, the printer's own test prints,
// and the status and cancelling of jobs.
#include <algorithm>
#include <string>
#include <vector>

#include "app/Trace.h"
#include "resource.h"
#include "task/PrinterUtilsCommon.h"
#include "task/VariantConversions.h"

using namespace printer_utils;

namespace {

// These two refusals of BeginJob are the ones PrintImageJob recovers from by cancelling and
// starting again; any other error ends the print.
constexpr HRESULT kErrJobAlreadyBegan = SdkError(TWPM380ErrJobAlreadyBegan);
constexpr HRESULT kErrJobAlreadyOpen = SdkError(TWPM380ErrJobAlreadyOpen);
// Height limits in pixels, all inclusive: an image of exactly 1500 is accepted and 1499 is
// refused. The upper limit depends on the ribbon type last read.
constexpr int32_t kMinImageHeight = 1500;
constexpr int32_t kNarrowRibbonMaxHeight = 3024;
constexpr int32_t kWideRibbonMaxHeight = 3624;

// Gives the part after the last backslash, so "C:\jobs\a.bmp" becomes "a.bmp". A path without one
// is returned whole, and one that ends in a backslash gives an empty name.
CString FileNamePart(const CString& path) {
    const std::wstring& text = path.str();
    const auto slash = text.find_last_of(L'\\');
    return CString(slash == std::wstring::npos ? text : text.substr(slash + 1));
}

}  // namespace

// Sets the media properties before BeginJob and leaves the id to the SDK. Errors leave as
// ComError, so the caller can tell a job already open from other failures. The retry runs the
// whole sequence again, properties included.
void CTallwindDiagToolPrinterUtils::StartJob(const PrintJobRecord& job, long& jobId) {
    Check(Printer()->put_MarkingMedia(static_cast<MarkingMediaEnum>(job.markingMedia)));
    Check(Printer()->put_PaperType(static_cast<PaperTypeEnum>(job.paperType)));
    Check(Printer()->put_Lamguard(static_cast<VARIANT_BOOL>(job.lamination)));
    Check(Printer()->BeginJob(JobPrint, &jobId));
}

// Checks the height, opens a job, applies the image settings, sends the bands within one page and
// closes the job. The job id is written back into the record, where GetJobStatus later picks it
// up.
int CTallwindDiagToolPrinterUtils::PrintImageJob(PrintJobRecord& job, OperationResult& result) {
    StartOperation(result);
    // Marks that no job exists yet. The catch at the end cancels only for an id above 0, so a
    // failure before BeginJob answers leaves other jobs alone.
    job.jobId = -1;
    if (!EnsurePrinterOpen(result)) return kStatusFailure;

    const CString name = FileNamePart(job.fileName);
    if (job.imageHeight < kMinImageHeight) {
        result.text.Format(LoadText(IDS_IMAGE_HEIGHT_TOO_SMALL), Chars(name),
                           static_cast<unsigned>(kMinImageHeight));
        return kStatusFailure;
    }
    // mRibbonType is what the last ReadMediaStatus stored, not a fresh reading. A height of 3300
    // is refused for types 1 and 2, accepted for 3 and 4, and let through with a notice for 0 and
    // 255.
    const bool narrowRibbon = mRibbonType == 1 || mRibbonType == 2;
    const bool wideRibbon = mRibbonType == 3 || mRibbonType == 4;
    if ((narrowRibbon && job.imageHeight > kNarrowRibbonMaxHeight) ||
        (wideRibbon && job.imageHeight > kWideRibbonMaxHeight)) {
        result.text.Format(LoadText(IDS_IMAGE_HEIGHT_TOO_LARGE), Chars(name));
        return kStatusFailure;
    }
    if (job.imageHeight > kNarrowRibbonMaxHeight && (mRibbonType == 0 || mRibbonType == 255)) {
        result.MessageKind = MSGKIND_INFO;
        result.text.Format(LoadText(IDS_IMAGE_HEIGHT_RIBBON_UNKNOWN), Chars(name));
        if (CWnd* main = AfxGetMainWnd())
            main->SendMessage(WM_SHOW_MESSAGE, 1, reinterpret_cast<LPARAM>(&result));
        // The notice has been shown by now, since SendMessage waits for the window. Starting the
        // result afresh keeps its text from being taken for the outcome of the print.
        StartOperation(result);
    }

    // Tells the catch that SendImageBands has already put its own message into result, so the
    // E_FAIL thrown to leave the block does not overwrite it.
    bool bandsFailed = false;
    try {
        long jobId = -1;
        try {
            StartJob(job, jobId);
        } catch (const ComError& error) {
            // Inside this handler a bare throw passes the original error on to the outer catch,
            // which reports it.
            if (error.Error() != kErrJobAlreadyBegan && error.Error() != kErrJobAlreadyOpen) throw;
            // A job an earlier run left open: cancel it and start once more.
            if (error.Error() == kErrJobAlreadyOpen)
                CancelJobLeftOpen();
            else
                Check(Printer()->CancelJob(CancelCurrentJob, 0));
            Sleep(1000);
            // A second refusal is thrown from within the handler and so reaches the outer catch:
            // there is one retry and no loop. The job id is still -1 then, so nothing is
            // cancelled.
            StartJob(job, jobId);
        }
        // Stored before the settings below, so that a failure in any of them lets the catch cancel
        // this job by its id.
        job.jobId = static_cast<int32_t>(jobId);

        Check(Printer()->put_Mirroring(static_cast<VARIANT_BOOL>(job.mirroring)));
        Check(Printer()->put_Rotation(static_cast<RotationEnum>(job.rotation)));
        Check(Printer()->put_Sharpening(static_cast<short>(job.sharpening)));
        Check(Printer()->put_PrintCopies(static_cast<short>(job.copies)));
        Check(Printer()->SetImageSizePixels(job.imageWidth, job.imageHeight));
        Check(Printer()->SetImageOffsetPixels(job.offsetX, job.offsetY));

        vrk::Variant cuts;
        // VARIANT_TRUE is -1, which as a uint16_t is 0xFFFF, so a useCutList of 1 does not switch
        // the list on. If the list cannot be converted, the print goes on with an empty variant.
        if (job.useCutList == static_cast<uint16_t>(VARIANT_TRUE) && !job.cutList.empty() &&
            FAILED(VectorToVariant(job.cutList, cuts.get())))
            cuts.clear();
        Check(Printer()->SetCutList(*cuts.get()));
        // The bands belong between BeginPage and EndPage, and EndJob comes last; any failure in
        // between skips the closing calls and goes to the cancel below.
        Check(Printer()->BeginPage(job.pageWidth, job.pageHeight));
        if (SendImageBands(*job.imagePlanes.get(), job.imageWidth, job.imageHeight, result) !=
            kStatusSuccess) {
            bandsFailed = true;
            throw ComError(E_FAIL);
        }
        Check(Printer()->EndPage());
        Check(Printer()->EndJob());
        return kStatusSuccess;
    } catch (const ComError& error) {
        if (!bandsFailed) ReportError(result, error.Error());
        // Only this print's own job, by its id: "the current job" may be another
        // print of ours still printing, or a job another host holds open. Before
        // BeginJob answered there is no job of this print to cancel.
        if (mPrinter.get() && job.jobId > 0) mPrinter->CancelJob(CancelJobID, job.jobId);
        return kStatusFailure;
    }
}

void CTallwindDiagToolPrinterUtils::CancelJobLeftOpen() {
    // The SDK knows which job its refusal was for: after the printer refused a
    // job for a job it holds open, its current-job cancel reaches that open job,
    // not our own print still under way ahead of it, and cancels nothing when it
    // cannot tell. No guess from the queue's order here.
    Check(Printer()->CancelJob(CancelCurrentJob, 0));
}

// The SDK drives the transfer: each SendBand call takes one band and answers with the plane, line
// count and line offset it wants next. The image is three planes of width times height bytes, one
// behind the other.
int CTallwindDiagToolPrinterUtils::SendImageBands(const VARIANT& planes, int32_t width,
                                                  int32_t height, OperationResult& result) {
    const auto fail = [&] {
        result.MessageKind = MSGKIND_ERROR;
        result.text = LoadText(IDS_SEND_IMAGE_FAILED);
        return kStatusFailure;
    };
    // The band geometry comes from the SDK's answers; every band is checked
    // against the planes actually held before a byte of it is read.
    SAFEARRAY* array = IsVariantArrayOf(planes, VT_UI1) ? GetVariantArray(planes) : nullptr;
    // Width and height must be positive before they are cast to unsigned below, where a negative
    // value would turn into a huge plane size.
    if (!array || width <= 0 || height <= 0 || SafeArrayGetDim(array) != 1 ||
        SafeArrayGetElemsize(array) != 1)
        return fail();
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return fail();
    // SAFEARRAY bounds are inclusive, hence the added 1: bounds 0 to 5 hold 6 bytes. An empty
    // array has its upper bound below the lower one and counts as 0.
    const uint64_t available = upper >= lower ? static_cast<uint64_t>(upper - lower) + 1 : 0;
    const uint64_t planeSize = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // For 100 by 1500 pixels a plane is 150000 bytes and the buffer must hold 450000. A longer
    // buffer is accepted and its tail is not read.
    if (available < planeSize * 3) return fail();

    // The pointer taken from the lock is valid only while the array stays locked, so the lock has
    // to live until the last band has been copied.
    const vrk::SafeArrayDataLock lock(array);
    if (!lock.locked()) return fail();
    const auto* data = lock.data<const uint8_t>();
    try {
        vrk::Variant band, plane, lineCount, lineOffset, done;
        // The first call carries an empty band and serves to fetch the first request.
        Check(Printer()->SendBand(*band.get(), plane.get(), lineCount.get(), lineOffset.get(),
                                  done.get()));
        do {
            const int64_t planeIndex = VariantToI16(*plane.get());
            // Passing through int32_t turns an answer such as 0xFFFFFFFF into -1, which the check
            // below refuses. Holding it in 64 bits keeps offset + lines from overflowing.
            const int64_t lines = static_cast<int32_t>(VariantToU32(*lineCount.get()));
            const int64_t offset = static_cast<int32_t>(VariantToU32(*lineOffset.get()));
            if (planeIndex < 0 || planeIndex > 2 || lines < 0 || offset < 0 ||
                offset + lines > height)
                throw ComError(E_UNEXPECTED);
            const uint8_t* first = data + planeIndex * planeSize + offset * width;
            band.clear();
            if (FAILED(VectorToVariant(first, first + lines * width, band.get())))
                throw ComError(E_OUTOFMEMORY);
            Check(Printer()->SendBand(*band.get(), plane.get(), lineCount.get(), lineOffset.get(),
                                      done.get()));
        } while (VariantToI16(*done.get()) == 0);
        return kStatusSuccess;
    } catch (const ComError&) {
        // Any error during the transfer, from the SDK or from the checks above, ends in the same
        // message; the code itself is not kept.
        return fail();
    }
}

// Hands the cancel type and job id to the SDK as given. It does not call EnsurePrinterOpen first,
// unlike the methods that start a job.
int CTallwindDiagToolPrinterUtils::CancelPrintJob(const CancelJobParams& params,
                                                  OperationResult& result) {
    StartOperation(result);
    return Guarded(result, [&]() -> int {
        Check(Printer()->CancelJob(static_cast<CancelTypeEnum>(params.cancelType), params.jobId));
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::SendJobFile(const CString& file, int32_t& jobId,
                                               OperationResult& result) {
    // Set before the printer is tried, so a caller that gets a failure finds -1 and not the id of
    // an earlier job.
    jobId = -1;
    return OnOpenPrinter(*this, result, [&]() -> int {
        const vrk::Bstr path = WideStringToBstr(file.str());
        long id = -1;
        Check(Printer()->SendLexantoFile(path.get(), &id));
        jobId = static_cast<int32_t>(id);
        return kStatusSuccess;
    });
}

// Goes through the Qwp interface, not the job calls used for images. The id is filled in only
// after TestPrint has succeeded and stays -1 otherwise.
int CTallwindDiagToolPrinterUtils::StartTestPrint(int32_t testPrintId, int32_t copies,
                                                  int32_t& jobId, OperationResult& result) {
    jobId = -1;
    return OnOpenPrinter(*this, result, [&]() -> int {
        long id = -1;
        Check(Qwp()->TestPrint(testPrintId, copies, &id));
        jobId = static_cast<int32_t>(id);
        return kStatusSuccess;
    });
}

// Besides a failed query, a job that the printer reports as being in error also returns failure,
// with the reason in result. The page and copies-printed answers are requested because the call
// needs them, but are not passed on.
int CTallwindDiagToolPrinterUtils::GetJobStatus(PrintJobRecord& job, OperationResult& result) {
    return OnOpenPrinter(*this, result, [&]() -> int {
        vrk::Variant status, pagePrinting, copyPrinting, copiesPrinted, condition;
        Check(Printer()->GetJobStatus(job.jobId, status.get(), pagePrinting.get(),
                                      copyPrinting.get(), copiesPrinted.get(), condition.get()));
        job.jobStatus = VariantToI16(*status.get());
        DIAG_TRACE(L"GetJobStatus: Printing progress for job %u is %u\n",
                   static_cast<unsigned>(job.jobId), static_cast<unsigned>(job.jobStatus));
        // Stored before the error test, so the record is up to date even when the job has failed.
        job.copyPrinting = static_cast<uint16_t>(VariantToI16(*copyPrinting.get()));
        if (job.jobStatus == JobStatusError) {
            // Builds an HRESULT from the low 16 bits of the condition: 0x1050 becomes 0x80041050.
            // The mask keeps higher bits of the condition from changing the severity and facility.
            ReportError(result, static_cast<HRESULT>(0x80040000u |
                                                     (VariantToU32(*condition.get()) & 0xFFFF)));
            return kStatusFailure;
        }
        return kStatusSuccess;
    });
}
