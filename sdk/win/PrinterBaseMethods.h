// The methods of IPrinterBase, the job-building interface that the printer and
// the job builder coclasses both implement.
#pragma once

#include "TWPM380.h"

#define VRK_IPRINTERBASE_METHODS                                                                 \
    STDMETHODIMP get_PrintCopies(short* pVal) override;                                          \
    STDMETHODIMP put_PrintCopies(short newVal) override;                                         \
    STDMETHODIMP get_Lamguard(VARIANT_BOOL* pVal) override;                                      \
    STDMETHODIMP put_Lamguard(VARIANT_BOOL newVal) override;                                     \
    STDMETHODIMP get_Sharpening(short* pVal) override;                                           \
    STDMETHODIMP put_Sharpening(short newVal) override;                                          \
    STDMETHODIMP get_Rotation(::RotationEnum* pVal) override;                                    \
    STDMETHODIMP put_Rotation(::RotationEnum newVal) override;                                   \
    STDMETHODIMP get_Mirroring(VARIANT_BOOL* pVal) override;                                     \
    STDMETHODIMP put_Mirroring(VARIANT_BOOL newVal) override;                                    \
    STDMETHODIMP get_PixelFormat(::PixelFormatEnum* pVal) override;                              \
    STDMETHODIMP put_PixelFormat(::PixelFormatEnum newVal) override;                             \
    STDMETHODIMP get_MarkingMedia(::MarkingMediaEnum* pVal) override;                            \
    STDMETHODIMP put_MarkingMedia(::MarkingMediaEnum newVal) override;                           \
    STDMETHODIMP get_PaperType(::PaperTypeEnum* pVal) override;                                  \
    STDMETHODIMP put_PaperType(::PaperTypeEnum newVal) override;                                 \
    STDMETHODIMP Open(BSTR PrintStream) override;                                                \
    STDMETHODIMP Close() override;                                                               \
    STDMETHODIMP BeginJob(::JobTypeEnum JobType, LONG* JobId) override;                          \
    STDMETHODIMP SetImageSizePixels(LONG Width, LONG Height) override;                           \
    STDMETHODIMP SetImageOffsetPixels(LONG X, LONG Y) override;                                  \
    STDMETHODIMP BeginPage(LONG Width, LONG Height) override;                                    \
    STDMETHODIMP SendBand(VARIANT Band, VARIANT* Plane, VARIANT* LineCount, VARIANT* LineOffset, \
                          VARIANT* DoneFlag) override;                                           \
    STDMETHODIMP SendBandInterleaved(VARIANT Band, VARIANT* LineCount, VARIANT* LineOffset,      \
                                     VARIANT* DoneFlag) override;                                \
    STDMETHODIMP SendImageFile(BSTR Filename) override;                                          \
    STDMETHODIMP SendImageBuffer(VARIANT ImageBuffer) override;                                  \
    STDMETHODIMP EndPage() override;                                                             \
    STDMETHODIMP EndJob() override;                                                              \
    STDMETHODIMP SetCalTable(VARIANT CalTable) override;                                         \
    STDMETHODIMP SetCutList(VARIANT CutList) override;                                           \
    STDMETHODIMP GetCutList(VARIANT* CutList) override;                                          \
    STDMETHODIMP get_CalSlot(::CalibrationSlotEnum* pVal) override;                              \
    STDMETHODIMP put_CalSlot(::CalibrationSlotEnum newVal) override;
