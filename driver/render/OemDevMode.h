// The driver's private DEVMODE part, shared by the rendering and user-interface
// plug-ins through the DEVMODE the Unidrv core hands over with every job, and the
// option keywords of the driver's GPD file that the rendering plug-in reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxrender {

// '_QX_' with its first character in the most significant byte.
constexpr uint32_t kOemSignature =
    (uint32_t('_') << 24) | (uint32_t('Q') << 16) | (uint32_t('X') << 8) | uint32_t('_');
constexpr uint32_t kOemVersion = 1;
constexpr uint32_t kOemDevModeSize = 2628;
constexpr int kMaxCustomHoles = 128;
constexpr int kCustomPackageIndex = 16;
constexpr int16_t kAdjustmentLimit = 25;

enum PrintFormatEnum : int32_t { kPrintFormatNormal = 0, kPrintFormatPackage = 1 };

// The order of the seven colour adjustments everywhere they are stored or shown.
enum AdjustmentIndex : int {
    kBrightness = 0,
    kContrast,
    kSaturation,
    kGamma,
    kRed,
    kGreen,
    kBlue,
    kAdjustmentCount
};

struct OemHole {
    int32_t x, y, width, height;
};

// Little-endian, laid out exactly as the user-interface plug-in writes it; the
// header is the Unidrv OEM_DMEXTRAHEADER.
struct OemDevMode {
    uint32_t dwSize;
    uint32_t dwSignature;
    uint32_t dwVersion;
    char startMarker[4];
    uint32_t reserved16;
    uint8_t reserved20[4];
    int16_t adjustments[kAdjustmentCount];
    uint8_t reserved38[2];
    int32_t printFormat;
    int16_t packageIndex;
    uint8_t customPackage;
    uint8_t reserved47;
    char16_t customPackagePath[260];
    int16_t holeCount;
    uint8_t reserved570[2];
    OemHole holes[kMaxCustomHoles];
    int16_t scale;
    char endMarker[4];
    uint8_t reserved2626[2];
};

static_assert(sizeof(OemDevMode) == kOemDevModeSize);
static_assert(offsetof(OemDevMode, adjustments) == 24);
static_assert(offsetof(OemDevMode, printFormat) == 40);
static_assert(offsetof(OemDevMode, customPackagePath) == 48);
static_assert(offsetof(OemDevMode, holeCount) == 568);
static_assert(offsetof(OemDevMode, holes) == 572);
static_assert(offsetof(OemDevMode, scale) == 2620);
static_assert(offsetof(OemDevMode, endMarker) == 2622);

enum OemDmMode : uint32_t {
    kOemDmSize = 1,
    kOemDmDefault = 2,
    kOemDmConvert = 3,
    kOemDmMerge = 4,
};

constexpr int16_t kIcmMethodSystem = 2;  // DMICMMETHOD_SYSTEM

// What the DevMode operations read and write of the Unidrv core's OEMDMPARAM.
struct OemDmParams {
    uint32_t* bufSize = nullptr;          // cbBufSize
    uint32_t* publicIcmMethod = nullptr;  // dmICMMethod of pPublicDMIn; null without one
    const void* oemIn = nullptr;          // pOEMDMIn
    void* oemOut = nullptr;               // pOEMDMOut
};

// False for a missing parameter block or an unknown mode (the caller reports
// ERROR_INVALID_PARAMETER); nothing is written then.
bool OemDevModeDispatch(uint32_t mode, const OemDmParams* params);
void DefaultOemDevMode(OemDevMode& out);
bool ConvertOemDevMode(const OemDevMode* in, OemDevMode* out);
bool ValidateOemDevMode(OemDevMode* part);
void ClampAdjustment(int16_t* value, int16_t limit, int16_t defaultValue);
void ClearCustomPackage(OemDevMode& part);
void SetNormalFormat(OemDevMode& part);
// The package index with the custom-package byte that goes with it: set exactly
// for the custom package file's index, so that what prints is what the page shows.
void SetPackageIndex(OemDevMode& part, int16_t index);

enum PaperIndex : uint32_t {
    kPaperLetter = 0,
    kPaper8x10 = 1,
    kPaper8x12 = 2,
    kPaper7x10 = 3,
    kPaper7x12 = 4,
    kPaperA4QX = 5,
    kPaper5x7 = 6,
    kPaper6x8S = 7,
    kPaper6x8L = 8,
    kPaperCustomSize = 9,
    kPaperCount = 10,
};

// "PaperSize" option keyword -> PaperIndex; an unknown (or absent) keyword is 8x10.
PaperIndex GetPaperIndex(const char* keyword);

// The other option keywords the rendering plug-in reads; every unknown keyword
// gives the value listed last.
bool MatteRibbonOfKeyword(const char* keyword);       // "RibbonType": "Matte"; else glossy
bool LaminationOfKeyword(const char* keyword);        // "Lamguard": "OFF" off; else on
uint32_t SharpenLevelOfKeyword(const char* keyword);  // "NONE" 0, "HIGH" 25, else 18
uint32_t BisectModeOfKeyword(const char* keyword);    // "ON1CUT" 1, "ON2CUT" 2, else 0

}  // namespace qxrender
