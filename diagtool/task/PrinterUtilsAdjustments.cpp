// History, identification and adjustments: the printer's error history and
// counters, its serial numbers and versions, the registration offsets and the
// matte level.
#include <algorithm>
#include <string>
#include <type_traits>

#include "resource.h"
#include "task/PrinterUtilsCommon.h"
#include "task/VariantConversions.h"

using namespace printer_utils;

namespace {

// Moves the printer's diagnostic items, error history and versions between the SDK's variants and
// the program's records and lists. Most methods run their calls inside OnOpenPrinter, while those
// that need another order or their own error texts spell out its steps. Plain reads go through
// TolerantRead, so an accepted device error can leave text in the result of a method that still
// returns kStatusSuccess. Writes go through Check, which ends the operation at the first failure
// without undoing earlier steps. The output records are reset or filled in place, so callers
// should use them only after success.
constexpr HRESULT kErrInvalidJobParam = SdkError(TWPM380ErrInvalidJobParam);
constexpr HRESULT kErrInvalidSerialNumber = SdkError(TWPM380ErrInvalidSerialNumber);
// The full width of the printer's serial number record, so a number can take at most 63 bytes
// before its closing zero.
constexpr size_t kSerialNumberBytes = 64;

// The narrow text at the start of a zero-terminated buffer.
CString BufferText(const uint8_t (&buffer)[kSerialNumberBytes]) {
    // Without a zero in the buffer the search stops at its end, so all 64 bytes become text and
    // nothing beyond them is read.
    const auto end = std::find(std::begin(buffer), std::end(buffer), uint8_t{0});
    return CString(NarrowToWideString(std::string(std::begin(buffer), end)));
}

}  // namespace

// Opens the printer without calling StartOperation itself, unlike the write below. The caller's
// level changes only once the answer has been converted.
int CTallwindDiagToolPrinterUtils::ReadMatteLevel(uint8_t& level, OperationResult& result) {
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    return Guarded(result, [&]() -> int {
        const vrk::ComPtr<IQWP> qwp = Qwp();
        vrk::Variant answer;
        TolerantRead(result, kCmdDiagGet, kItemMatteLevel,
                     [&] { return qwp->DiagGet(kItemMatteLevel, 0, 0, answer.get()); });
        // A local value takes the conversion, so a failed one leaves the caller's level as it was.
        uint8_t value = 0;
        if (FAILED(VariantToRecord(*answer.get(), value))) return kStatusFailure;
        level = value;
        return kStatusSuccess;
    });
}

// Sends the level as a one-byte record without checking its range; a refusal by the printer
// arrives as a failed DiagSet and its text.
int CTallwindDiagToolPrinterUtils::WriteMatteLevel(uint8_t level, OperationResult& result) {
    return OnOpenPrinter(*this, result, [&]() -> int {
        vrk::Variant data;
        if (FAILED(RecordToVariant(level, data.get()))) return kStatusFailure;
        Check(Qwp()->DiagSet(kItemMatteLevel, 0, 0, *data.get()));
        return kStatusSuccess;
    });
}

// Fills the counters first and then one row per error, with the lists in the history kept at equal
// length.
int CTallwindDiagToolPrinterUtils::ReadErrorHistory(int32_t historyType, PrinterHistory& history,
                                                    OperationResult& result) {
    history = PrinterHistory{};
    return OnOpenPrinter(*this, result, [&]() -> int {
        const vrk::ComPtr<IQWP> qwp = Qwp();
        vrk::Variant counters;
        TolerantRead(result, kCmdDiagGet, kItemCounterVals,
                     [&] { return qwp->DiagGet(kItemCounterVals, 0, 0, counters.get()); });
        HRESULT converted = S_OK;
        // A tolerated failure leaves the answer empty; the counters then stay zero and the error
        // lists are still read.
        if (!IsEmptyVariant(*counters.get()))
            converted = VariantToRecord(*counters.get(), history.counters);
        if (FAILED(converted)) return kStatusSuccess;

        vrk::Variant errors, types, planes, printNumbers, ribbonUsed, paperUsed;
        // The history type serves twice: as the SDK's argument and, cut to a byte, as the
        // sub-command by which TolerantRead judges an error.
        TolerantRead(result, kCmdErrorHistory, static_cast<uint8_t>(historyType), [&] {
            return Printer()->GetErrorHistory(
                static_cast<ErrorHistoryTypeEnum>(historyType), errors.get(), types.get(),
                planes.get(), printNumbers.get(), ribbonUsed.get(), paperUsed.get());
        });
        // No error list means no rows, and the counters read above are still returned.
        if (IsEmptyVariant(*errors.get())) return kStatusSuccess;
        std::vector<uint16_t> errorList;
        std::vector<uint8_t> planeList;
        std::vector<uint32_t> printList, ribbonList, paperList;
        VariantToVector(*errors.get(), errorList);
        VariantToVector(*planes.get(), planeList);
        VariantToVector(*printNumbers.get(), printList);
        VariantToVector(*ribbonUsed.get(), ribbonList);
        VariantToVector(*paperUsed.get(), paperList);
        // The lists are parallel; a list shorter than the error list contributes
        // zeros rather than reading past its end.
        const auto at = [](const auto& list, size_t i) {
            // The lambda sees each list as a const reference, so decay_t is needed before
            // value_type can be named; its empty braces give the zero.
            return i < list.size() ? list[i] : typename std::decay_t<decltype(list)>::value_type{};
        };
        // The error list alone sets the number of rows. With three errors and print numbers 10 and
        // 11, the rows get 10, 11 and 0.
        for (size_t i = 0; i < errorList.size(); ++i) {
            static constexpr wchar_t kPlaneLetters[] = L"YMCX";
            // 0xFF marks a missing plane. Planes 0 to 3 index the letters, so 2 gives C, while 4
            // and above, including 0xFF, give a space.
            const uint8_t plane = i < planeList.size() ? planeList[i] : 0xFF;
            history.errorCodes.push_back(errorList[i]);
            history.planes.push_back(plane < 4 ? kPlaneLetters[plane] : L' ');
            history.printNumbers.push_back(at(printList, i));
            history.ribbonUsed.push_back(at(ribbonList, i));
            history.paperUsed.push_back(at(paperList, i));
        }
        return kStatusSuccess;
    });
}

// Treats options as bits: 1 clears the three error histories, 2 the print counts, 4 the paper use
// and 8 the cutter count. A value of 5 clears the histories and then zeroes only
// paperUseForPrinter.
int CTallwindDiagToolPrinterUtils::ClearHistoryAndCounters(uint32_t options,
                                                           OperationResult& result) {
    return OnOpenPrinter(*this, result, [&]() -> int {
        const vrk::ComPtr<IQWP> qwp = Qwp();
        CounterValues counters{};
        vrk::Variant answer;
        // Uses Check rather than TolerantRead because this record is written back whole below: an
        // accepted error with no answer would offer no true values to keep.
        Check(qwp->DiagGet(kItemCounterVals, 0, 0, answer.get()));
        if (FAILED(VariantToRecord(*answer.get(), counters))) {
            result.text = LoadText(IDS_CLEAR_HISTORY_FAILED);
            return kStatusFailure;
        }
        if (options & 1) {
            for (ClearEnum clear :
                 {ClearServiceErrorHistory, ClearUserErrorHistory, ClearInterfaceErrorHistory}) {
                Sleep(kCommandSpacingMs);
                Check(qwp->Clear(clear));
            }
        }
        // True when a bit above the lowest is set, so options of 1 skips the write. The counters
        // not chosen go back with the values read at the start.
        if (options > 1) {
            if (options & 8) counters.cutterActuations = 0;
            if (options & 2) {
                counters.printsCompleted = 0;
                counters.printsStarted = 0;
            }
            if (options & 4) counters.paperUseForPrinter = 0;
            vrk::Variant packed;
            if (FAILED(RecordToVariant(counters, packed.get()))) {
                result.text = LoadText(IDS_CLEAR_HISTORY_FAILED);
                return kStatusFailure;
            }
            Sleep(kCommandSpacingMs);
            Check(qwp->DiagSet(kItemCounterVals, 0, 0, *packed.get()));
        }
        result.MessageKind = MSGKIND_SUCCESS;
        result.text = LoadText(IDS_CLEAR_HISTORY_SUCCEEDED);
        return kStatusSuccess;
    });
}

// Reads both offsets before converting either, with a pause after each command.
int CTallwindDiagToolPrinterUtils::ReadRegistrationOffsets(OffsetSettings& offsets,
                                                           OperationResult& result) {
    offsets = OffsetSettings{};
    return OnOpenPrinter(*this, result, [&]() -> int {
        const vrk::ComPtr<IQWP> qwp = Qwp();
        vrk::Variant cutter;
        vrk::Variant page;
        TolerantRead(result, kCmdDiagGet, kItemCutterReg,
                     [&] { return qwp->DiagGet(kItemCutterReg, 0, 0, cutter.get()); });
        Sleep(kCommandSpacingMs);
        TolerantRead(result, kCmdDiagGet, kItemHeadRecvrAlign,
                     [&] { return qwp->DiagGet(kItemHeadRecvrAlign, 0, 0, page.get()); });
        Sleep(kCommandSpacingMs);
        if (FAILED(VariantToRecord(*cutter.get(), offsets.cutterRegistration)) ||
            FAILED(VariantToRecord(*page.get(), offsets.pageRegistration)))
            return kStatusFailure;
        return kStatusSuccess;
    });
}

// Has its own handler instead of OnOpenPrinter because the same SDK error needs a different text
// depending on which offset was refused.
int CTallwindDiagToolPrinterUtils::WriteRegistrationOffsets(const OffsetSettings& offsets,
                                                            OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    bool cutterWritten = false;
    try {
        const vrk::ComPtr<IQWP> qwp = Qwp();
        vrk::Variant cutter;
        vrk::Variant page;
        // Both records are converted before the first DiagSet, so a conversion failure leaves the
        // printer's offsets untouched.
        if (FAILED(RecordToVariant(offsets.cutterRegistration, cutter.get())) ||
            FAILED(RecordToVariant(offsets.pageRegistration, page.get())))
            return kStatusFailure;
        Check(qwp->DiagSet(kItemCutterReg, 0, 0, *cutter.get()));
        // Set only after the cutter write has returned without throwing. An invalid-parameter
        // error therefore means the cutter offset while this is false and the page offset once it
        // is true; in the latter case the new cutter value stays in the printer.
        cutterWritten = true;
        Sleep(kCommandSpacingMs);
        Check(qwp->DiagSet(kItemHeadRecvrAlign, 0, 0, *page.get()));
        return kStatusSuccess;
    } catch (const ComError& error) {
        if (error.Error() == kErrInvalidJobParam) {
            result.MessageKind = MSGKIND_ALERT;
            result.text = LoadText(cutterWritten ? IDS_OFFSET_PAGE_OUT_OF_RANGE
                                                 : IDS_OFFSET_CUTTER_OUT_OF_RANGE);
        } else {
            ReportError(result, error.Error());
        }
        return kStatusFailure;
    }
}

int CTallwindDiagToolPrinterUtils::ReadPrinterIdentification(PrinterIDs& ids,
                                                             OperationResult& result) {
    ids = PrinterIDs{};
    return OnOpenPrinter(*this, result, [&]() -> int {
        const vrk::ComPtr<IQWP> qwp = Qwp();
        // Index 0 asks for the printer's serial number and 1 for the head's; the pause is needed
        // only before the second command.
        for (uint8_t which : {uint8_t{0}, uint8_t{1}}) {
            if (which) Sleep(kCommandSpacingMs);
            vrk::Variant answer;
            TolerantRead(result, kCmdDiagGet, kItemSerialNumber,
                         [&] { return qwp->DiagGet(kItemSerialNumber, which, 0, answer.get()); });
            uint8_t buffer[kSerialNumberBytes] = {};
            if (FAILED(VariantToRecord(*answer.get(), buffer))) return kStatusFailure;
            (which ? ids.headSerialNumber : ids.printerSerialNumber) = BufferText(buffer);
        }
        Sleep(kCommandSpacingMs);
        vrk::Variant versions;
        TolerantRead(result, kCmdProductId, 0x00,
                     [&] { return Printer()->GetPrinterVersions(versions.get()); });
        std::vector<std::wstring> texts;
        if (FAILED(VariantToVector(*versions.get(), texts))) return kStatusFailure;
        CString* const targets[] = {&ids.feeVersion,
                                    &ids.dspVersion,
                                    &ids.engineVersion,
                                    &ids.systemInterfaceVersion,
                                    &ids.headLoadControllerVersion,
                                    &ids.resetControllerVersion};
        // Versions are matched by position, so the order of targets must follow the SDK's list.
        // Four texts fill the fields up to systemInterfaceVersion and leave the other two empty;
        // extra texts are ignored.
        for (size_t i = 0; i < std::size(targets) && i < texts.size(); ++i) *targets[i] = texts[i];
        return kStatusSuccess;
    });
}

int CTallwindDiagToolPrinterUtils::WriteSerialNumber(const CString& serial,
                                                     OperationResult& result) {
    StartOperation(result);
    if (!EnsurePrinterOpen(result)) return kStatusFailure;
    // Both lengths are checked below because the narrow form can be longer than the wide one: 40
    // characters of two bytes each make 80 bytes, over the limit of 63.
    const std::string narrow = WideToNarrowString(serial.str());
    // The printer keeps at least one zero byte after the number.
    if (serial.IsEmpty() || serial.GetLength() > 63 || narrow.size() > kSerialNumberBytes - 1) {
        ReportError(result, kErrInvalidSerialNumber);
        return kStatusFailure;
    }
    return Guarded(result, [&]() -> int {
        // The whole zero-filled record is sent, so a shorter number also overwrites the tail of a
        // longer old one.
        std::vector<uint8_t> bytes(kSerialNumberBytes, 0);
        std::copy(narrow.begin(), narrow.end(), bytes.begin());
        vrk::Variant data;
        if (FAILED(VectorToVariant(bytes, data.get()))) return kStatusFailure;
        Check(Qwp()->DiagSet(kItemSerialNumber, 0, 0, *data.get()));
        // Changed only after the printer took the number, because the wait after a reset looks for
        // and reopens the printer under this name.
        mPrinterName = serial;
        result.MessageKind = MSGKIND_SUCCESS;
        result.text.Format(LoadText(IDS_SERIAL_NUMBER_CHANGED), Chars(serial));
        return kStatusSuccess;
    });
}
