// The GDI engine's driver interface as far as Unidrv plug-ins use it: surfaces,
// device information, the driver function table and the drawing entry points a
// rendering plug-in hooks. Objects a hook only passes on stay opaque.
#pragma once

#include <windows.h>

#include <cstddef>

// Each handle points to a struct that is only named here, so the compiler refuses to mix the kinds
// although all are one pointer wide. The harness casts the address of its DEVOBJ to DHPDEV and
// stores it in SURFOBJ.dhpdev, which leads a hook from a surface to its device.
typedef struct DHPDEV__* DHPDEV;
typedef struct DHSURF__* DHSURF;
typedef struct HSURF__* HSURF;
typedef struct HDEV__* HDEV;
// One type holds entry points of every signature in a DRVFN table. It carries no parameter list,
// so a caller must cast it back to the PFN_Drv type that belongs to its index before calling.
typedef LONG_PTR(APIENTRY* PFN)();
typedef ULONG HGLYPH;
typedef ULONG MIX;
typedef ULONG ROP4;
typedef ULONG FLONG;
// Fixed point with four fraction bits, so values count sixteenths: 24 stands for 1.5.
typedef LONG FIX;
// An integer with four implied decimal places: 10000 stands for 1.0 and 3127 for 0.3127.
typedef LONG LDECI4;

struct BRUSHOBJ;
struct CLIPOBJ;
struct XLATEOBJ;
struct XFORMOBJ;
struct STROBJ;
struct FONTOBJ;
struct PATHOBJ;
struct LINEATTRS;
struct BLENDOBJ;
struct GLYPHDATA;
struct IFIMETRICS;

typedef struct _POINTFIX {
    FIX x;
    FIX y;
} POINTFIX;

typedef struct _SURFOBJ {
    DHSURF dhsurf;
    HSURF hsurf;
    DHPDEV dhpdev;
    HDEV hdev;
    SIZEL sizlBitmap;
    ULONG cjBits;
    PVOID pvBits;
    PVOID pvScan0;
    // Bytes from one row to the next lower one: row r starts at pvScan0 + r * lDelta. A bottom-up
    // bitmap has a negative value, and pvScan0 then differs from pvBits; the harness builds
    // top-down surfaces where both are equal.
    LONG lDelta;
    ULONG iUniq;
    ULONG iBitmapFormat;
    USHORT iType;
    USHORT fjBitmap;
} SURFOBJ;

// SURFOBJ.iBitmapFormat
enum : ULONG {
    // These are codes, not depths: 24 bits a dot is 5, not 24. Zero is no format in this list,
    // which lets bitmapFormatOf return it for a depth that has none.
    BMF_1BPP = 1,
    BMF_4BPP = 2,
    BMF_8BPP = 3,
    BMF_16BPP = 4,
    BMF_24BPP = 5,
    BMF_32BPP = 6,
    BMF_4RLE = 7,
    BMF_8RLE = 8,
    BMF_JPEG = 9,
    BMF_PNG = 10,
};

typedef struct _CIECHROMA {
    LDECI4 x;
    LDECI4 y;
    LDECI4 Y;
} CIECHROMA;

typedef struct _COLORINFO {
    CIECHROMA Red, Green, Blue, Cyan, Magenta, Yellow, AlignmentWhite;
    LDECI4 RedGamma, GreenGamma, BlueGamma;
    LDECI4 MagentaInCyanDye, YellowInCyanDye, CyanInMagentaDye, YellowInMagentaDye, CyanInYellowDye,
        MagentaInYellowDye;
} COLORINFO;

// Passed by pointer to the plug-in's EnablePDEV, which may change it. printPage later sizes its
// bands from ulHorzRes, ulVertRes and cBitsPixel as they stand after that call, not from the
// geometry first asked for.
typedef struct _GDIINFO {
    ULONG ulVersion;
    ULONG ulTechnology;
    ULONG ulHorzSize;
    ULONG ulVertSize;
    ULONG ulHorzRes;
    ULONG ulVertRes;
    ULONG cBitsPixel;
    ULONG cPlanes;
    ULONG ulNumColors;
    ULONG flRaster;
    ULONG ulLogPixelsX;
    ULONG ulLogPixelsY;
    ULONG flTextCaps;
    ULONG ulDACRed;
    ULONG ulDACGreen;
    ULONG ulDACBlue;
    ULONG ulAspectX;
    ULONG ulAspectY;
    ULONG ulAspectXY;
    LONG xStyleStep;
    LONG yStyleStep;
    LONG denStyleStep;
    POINTL ptlPhysOffset;
    SIZEL szlPhysSize;
    ULONG ulNumPalReg;
    COLORINFO ciDevice;
    ULONG ulDevicePelsDPI;
    ULONG ulPrimaryOrder;
    ULONG ulHTPatternSize;
    ULONG ulHTOutputFormat;
    ULONG flHTFlags;
    ULONG ulVRefresh;
    ULONG ulBltAlignment;
    ULONG ulPanningHorzRes;
    ULONG ulPanningVertRes;
    ULONG xPanningAlignment;
    ULONG yPanningAlignment;
    ULONG cxHTPat;
    ULONG cyHTPat;
    LPBYTE pHTPatA;
    LPBYTE pHTPatB;
    LPBYTE pHTPatC;
    ULONG flShadeBlend;
    ULONG ulPhysicalPixelCharacteristics;
    ULONG ulPhysicalPixelGamma;
} GDIINFO;

// Left incomplete, so it can be pointed to but not created or measured; the harness passes a null
// pointer and size 0 for it.
typedef struct _DEVINFO DEVINFO;

// A table entry names its function by iFunc, not by its place, so tables may be in any order and
// leave entry points out. With a duplicate index, PluginHarness::hook finds the first.
typedef struct _DRVFN {
    ULONG iFunc;
    PFN pfn;
} DRVFN;

// Holds a pointer to the table, not a copy: the array of c entries must outlive the use of this
// struct. It serves in both directions, for the core's functions going to the plug-in and for the
// plug-in's hooks coming back.
typedef struct _DRVENABLEDATA {
    ULONG iDriverVersion;
    ULONG c;
    DRVFN* pdrvfn;
} DRVENABLEDATA;

// Indices of the entry points in a DRVFN table.
enum : ULONG {
    // The numbers are fixed by the engine's interface and have gaps; they are no array positions.
    // Both sides of the DLL boundary must agree on them, since a wrong one makes a function run
    // with another one's arguments.
    INDEX_DrvRealizeBrush = 12,
    INDEX_DrvDitherColor = 13,
    INDEX_DrvStrokePath = 14,
    INDEX_DrvFillPath = 15,
    INDEX_DrvStrokeAndFillPath = 16,
    INDEX_DrvPaint = 17,
    INDEX_DrvBitBlt = 18,
    INDEX_DrvCopyBits = 19,
    INDEX_DrvStretchBlt = 20,
    INDEX_DrvTextOut = 23,
    INDEX_DrvEscape = 24,
    INDEX_DrvQueryFont = 26,
    INDEX_DrvQueryFontTree = 27,
    INDEX_DrvQueryFontData = 28,
    INDEX_DrvLineTo = 31,
    INDEX_DrvSendPage = 32,
    INDEX_DrvStartPage = 33,
    INDEX_DrvEndDoc = 34,
    INDEX_DrvStartDoc = 35,
    INDEX_DrvGetGlyphMode = 37,
    INDEX_DrvFontManagement = 47,
    INDEX_DrvQueryAdvanceWidths = 53,
    INDEX_DrvStartBanding = 57,
    INDEX_DrvNextBand = 58,
    INDEX_DrvGradientFill = 68,
    INDEX_DrvStretchBltROP = 69,
    INDEX_DrvPlgBlt = 70,
    INDEX_DrvAlphaBlend = 71,
    INDEX_DrvTransparentBlt = 74,
};

// Each type must match its entry point exactly in parameters and calling convention. Calls go
// through casts from PFN, so the compiler can't notice a mismatch.
typedef BOOL(APIENTRY* PFN_DrvRealizeBrush)(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*,
                                            ULONG);
typedef ULONG(APIENTRY* PFN_DrvDitherColor)(DHPDEV, ULONG, ULONG, ULONG*);
typedef BOOL(APIENTRY* PFN_DrvCopyBits)(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*);
typedef BOOL(APIENTRY* PFN_DrvBitBlt)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*,
                                      POINTL*, POINTL*, BRUSHOBJ*, POINTL*, ROP4);
typedef BOOL(APIENTRY* PFN_DrvStretchBlt)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*,
                                          COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*, POINTL*,
                                          ULONG);
typedef BOOL(APIENTRY* PFN_DrvTextOut)(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*,
                                       BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX);
typedef BOOL(APIENTRY* PFN_DrvStrokePath)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*,
                                          POINTL*, LINEATTRS*, MIX);
typedef BOOL(APIENTRY* PFN_DrvFillPath)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX,
                                        FLONG);
typedef BOOL(APIENTRY* PFN_DrvStrokeAndFillPath)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*,
                                                 LINEATTRS*, BRUSHOBJ*, POINTL*, MIX, FLONG);
typedef BOOL(APIENTRY* PFN_DrvPaint)(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX);
typedef BOOL(APIENTRY* PFN_DrvLineTo)(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, LONG, LONG, LONG, LONG, RECTL*,
                                      MIX);
typedef BOOL(APIENTRY* PFN_DrvStartPage)(SURFOBJ*);
typedef BOOL(APIENTRY* PFN_DrvSendPage)(SURFOBJ*);
typedef ULONG(APIENTRY* PFN_DrvEscape)(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID);
typedef BOOL(APIENTRY* PFN_DrvStartDoc)(SURFOBJ*, LPWSTR, DWORD);
typedef BOOL(APIENTRY* PFN_DrvEndDoc)(SURFOBJ*, FLONG);
// The point is an output: the hook stores the origin of the next band there, or an x of -1 when
// the page has no more. It has the same shape as DrvStartBanding, so one core function can fill
// both table entries.
typedef BOOL(APIENTRY* PFN_DrvNextBand)(SURFOBJ*, POINTL*);
typedef BOOL(APIENTRY* PFN_DrvStartBanding)(SURFOBJ*, POINTL*);
typedef IFIMETRICS*(APIENTRY* PFN_DrvQueryFont)(DHPDEV, ULONG_PTR, ULONG, ULONG_PTR*);
typedef PVOID(APIENTRY* PFN_DrvQueryFontTree)(DHPDEV, ULONG_PTR, ULONG, ULONG, ULONG_PTR*);
typedef LONG(APIENTRY* PFN_DrvQueryFontData)(DHPDEV, FONTOBJ*, ULONG, HGLYPH, GLYPHDATA*, PVOID,
                                             ULONG);
typedef BOOL(APIENTRY* PFN_DrvQueryAdvanceWidths)(DHPDEV, FONTOBJ*, ULONG, HGLYPH*, PVOID, ULONG);
typedef ULONG(APIENTRY* PFN_DrvFontManagement)(SURFOBJ*, FONTOBJ*, ULONG, ULONG, PVOID, ULONG,
                                               PVOID);
typedef ULONG(APIENTRY* PFN_DrvGetGlyphMode)(DHPDEV, FONTOBJ*);
// The parameters of DrvStretchBlt with a brush and a raster operation added at the end.
typedef BOOL(APIENTRY* PFN_DrvStretchBltROP)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*,
                                             COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*, POINTL*,
                                             ULONG, BRUSHOBJ*, DWORD);
// Takes corner points in FIX units where DrvStretchBlt takes its destination rectangle, so these
// coordinates are sixteen times the pixel values.
typedef BOOL(APIENTRY* PFN_DrvPlgBlt)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*,
                                      COLORADJUSTMENT*, POINTL*, POINTFIX*, RECTL*, POINTL*, ULONG);
typedef BOOL(APIENTRY* PFN_DrvTransparentBlt)(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*,
                                              RECTL*, ULONG, ULONG);
typedef BOOL(APIENTRY* PFN_DrvAlphaBlend)(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, RECTL*,
                                          BLENDOBJ*);
typedef BOOL(APIENTRY* PFN_DrvGradientFill)(SURFOBJ*, CLIPOBJ*, XLATEOBJ*, TRIVERTEX*, ULONG, PVOID,
                                            ULONG, RECTL*, POINTL*, ULONG);

// The layouts the engine and the Unidrv core hand over on x64.
#ifdef _WIN64
static_assert(sizeof(SURFOBJ) == 80);
// Two 8-byte handles come first, hence 16. Further down, cjBits ends at 44 and four padding bytes
// bring pvBits to 48 and pvScan0 to 56.
static_assert(offsetof(SURFOBJ, dhpdev) == 16);
static_assert(offsetof(SURFOBJ, sizlBitmap) == 32);
static_assert(offsetof(SURFOBJ, cjBits) == 40);
static_assert(offsetof(SURFOBJ, pvScan0) == 56);
static_assert(offsetof(SURFOBJ, lDelta) == 64);
static_assert(offsetof(SURFOBJ, fjBitmap) == 78);
// Seven chromaticities of 12 bytes make 84, and nine LDECI4 values add 36.
static_assert(sizeof(COLORINFO) == 120);
// The last member ends at 316; the pointers inside require 8-byte alignment, which rounds the size
// up to 320.
static_assert(sizeof(GDIINFO) == 320);
static_assert(offsetof(GDIINFO, ulHorzRes) == 16);
static_assert(offsetof(GDIINFO, cBitsPixel) == 24);
static_assert(offsetof(GDIINFO, ulLogPixelsX) == 40);
static_assert(offsetof(GDIINFO, ptlPhysOffset) == 88);
static_assert(offsetof(GDIINFO, szlPhysSize) == 96);
static_assert(offsetof(GDIINFO, ciDevice) == 108);
static_assert(offsetof(GDIINFO, pHTPatA) == 280);
static_assert(offsetof(GDIINFO, ulPhysicalPixelGamma) == 312);
// Four padding bytes follow iFunc so that the pointer is aligned; DRVENABLEDATA needs none, as its
// two ULONGs fill the first 8 bytes.
static_assert(sizeof(DRVFN) == 16);
static_assert(offsetof(DRVFN, pfn) == 8);
static_assert(sizeof(DRVENABLEDATA) == 16);
static_assert(offsetof(DRVENABLEDATA, pdrvfn) == 8);
#endif

// The engine's erase call; user-mode printer drivers find it in gdi32 at run time.
typedef BOOL(APIENTRY* PFN_EngEraseSurface)(SURFOBJ*, RECTL*, ULONG);
