#include "driver/render/OemDevMode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace qxrender {

namespace {

constexpr char kMarker[4] = {'*', 'Q', 'X', '*'};

bool same(const char* keyword, const char* name) {
    return keyword != nullptr && std::strcmp(keyword, name) == 0;
}

// The header and the settings a fresh or foreign part starts from.
void resetSettings(OemDevMode& part) {
    part.scale = 100;
    std::fill(std::begin(part.adjustments), std::end(part.adjustments), int16_t{0});
    part.printFormat = kPrintFormatNormal;
    part.packageIndex = 0;
    part.customPackagePath[0] = 0;
    part.holeCount = 0;
}

}  // namespace

bool OemDevModeDispatch(uint32_t mode, const OemDmParams* params) {
    if (params == nullptr || mode < kOemDmSize || mode > kOemDmMerge) return false;
    auto* out = static_cast<OemDevMode*>(params->oemOut);
    const auto* in = static_cast<const OemDevMode*>(params->oemIn);
    switch (mode) {
        case kOemDmSize:
            if (params->bufSize == nullptr) return false;
            *params->bufSize = kOemDevModeSize;
            return true;
        case kOemDmDefault:
            if (out == nullptr) return false;
            out->dwSize = kOemDevModeSize;
            out->dwSignature = kOemSignature;
            out->dwVersion = kOemVersion;
            if (params->publicIcmMethod != nullptr) *params->publicIcmMethod = kIcmMethodSystem;
            DefaultOemDevMode(*out);
            return true;
        case kOemDmConvert:
            ConvertOemDevMode(in, out);
            return true;
        default:
            ConvertOemDevMode(in, out);
            ValidateOemDevMode(out);
            return true;
    }
}

void DefaultOemDevMode(OemDevMode& out) {
    // Only the header stays as the caller set it: the rest of the buffer may be
    // whatever the Unidrv core had in it, and the custom holes must never be read
    // from stale bytes.
    const uint32_t size = out.dwSize, signature = out.dwSignature, version = out.dwVersion;
    std::memset(&out, 0, sizeof out);
    out.dwSize = size;
    out.dwSignature = signature;
    out.dwVersion = version;
    std::memcpy(out.startMarker, kMarker, 4);
    std::memcpy(out.endMarker, kMarker, 4);
    resetSettings(out);
}

bool ConvertOemDevMode(const OemDevMode* in, OemDevMode* out) {
    if (in == nullptr || out == nullptr) return false;
    if (in->dwSignature != out->dwSignature) {
        out->dwSize = kOemDevModeSize;
        out->dwSignature = kOemSignature;
        out->dwVersion = kOemVersion;
        resetSettings(*out);
        return true;
    }
    out->scale = 100;
    // Neither header is trusted beyond the part's own size.
    const size_t count = std::min({size_t{in->dwSize}, size_t{out->dwSize}, sizeof(OemDevMode)});
    if (in != out) std::memmove(out, in, count);
    out->dwSize = kOemDevModeSize;
    out->dwVersion = kOemVersion;
    return true;
}

void ClampAdjustment(int16_t* value, int16_t limit, int16_t defaultValue) {
    if (value != nullptr && std::abs(int{*value}) > limit) *value = defaultValue;
}

// The custom-package byte goes with the path and the holes: the page shows a
// custom package by the index, the rendering plug-in prints one by the byte, and a
// byte left behind a built-in index would print the empty custom package instead.
void ClearCustomPackage(OemDevMode& part) {
    part.customPackagePath[0] = 0;
    part.holeCount = 0;
    part.customPackage = 0;
}

void SetNormalFormat(OemDevMode& part) {
    part.printFormat = kPrintFormatNormal;
    part.packageIndex = 0;
    ClearCustomPackage(part);
}

void SetPackageIndex(OemDevMode& part, int16_t index) {
    part.packageIndex = index;
    part.customPackage = index == kCustomPackageIndex ? 1 : 0;
}

bool ValidateOemDevMode(OemDevMode* part) {
    if (part == nullptr) return false;
    part->dwSize = kOemDevModeSize;
    part->dwSignature = kOemSignature;
    part->dwVersion = kOemVersion;
    if (part->scale > 400 || part->scale < 10) part->scale = 100;
    for (auto& adjustment : part->adjustments) {
        ClampAdjustment(&adjustment, kAdjustmentLimit, 0);
    }
    if (part->printFormat == kPrintFormatPackage) {
        if (part->packageIndex >= 0 && part->packageIndex < kCustomPackageIndex) {
            ClearCustomPackage(*part);
        } else if (part->packageIndex == kCustomPackageIndex) {
            // The page shows the custom package for this index; it prints it too.
            part->customPackage = 1;
        } else {
            SetNormalFormat(*part);
        }
    } else {
        SetNormalFormat(*part);
    }
    return true;
}

PaperIndex GetPaperIndex(const char* keyword) {
    static constexpr struct {
        const char* name;
        PaperIndex index;
    } kPapers[] = {
        {"LETTER", kPaperLetter},
        {"8x10", kPaper8x10},
        {"8x12", kPaper8x12},
        {"7x12", kPaper7x12},
        {"7x10", kPaper7x10},
        {"A4QX", kPaperA4QX},
        {"CUSTOMSIZE", kPaperCustomSize},
        {"5x7", kPaper5x7},
        {"6x8S", kPaper6x8S},
        {"6x8L", kPaper6x8L},
    };
    for (const auto& paper : kPapers) {
        if (same(keyword, paper.name)) return paper.index;
    }
    return kPaper8x10;
}

bool MatteRibbonOfKeyword(const char* keyword) {
    return same(keyword, "Matte");
}

bool LaminationOfKeyword(const char* keyword) {
    return !same(keyword, "OFF");
}

uint32_t SharpenLevelOfKeyword(const char* keyword) {
    if (same(keyword, "NONE")) return 0;
    if (same(keyword, "HIGH")) return 25;
    return 18;
}

uint32_t BisectModeOfKeyword(const char* keyword) {
    if (same(keyword, "ON1CUT")) return 1;
    if (same(keyword, "ON2CUT")) return 2;
    return 0;
}

}  // namespace qxrender
