// The converter's one coclass: decodes a JPEG, PNG, TIFF or BMP picture through WIC
// and hands its pixels out as three 8-bit planes or as 24-bit pixels.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QXImgCnv.h"
#include "platform/atl/ComObject.h"
#include "platform/atl/Dispatch.h"
#include "platform/atl/Registrar.h"

namespace vrk::imgconv {

// {319542E2-53ED-492D-A341-2622BA0D6FC9}
constexpr GUID kAppId = {
    0x319542E2, 0x53ED, 0x492D, {0xA3, 0x41, 0x26, 0x22, 0xBA, 0x0D, 0x6F, 0xC9}};
constexpr const wchar_t* kModuleFileName = L"QXImgCnv.dll";

// Its ProgID is the stem plus ".1": "QXImgCnv.QXImageRaw.1".
extern const atl::CoclassRegistration kQXImageRawRegistration;

// A decoded picture: rows top-down, pixels blue, green, red, no row padding.
struct DecodedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    double resolutionX = 0;
    double resolutionY = 0;
    std::wstring format;
    std::vector<uint8_t> bgr;
};

class QXImageRaw : public atl::DispatchImpl<IQXImageRaw, &IID_IQXImageRaw> {
  public:
    HRESULT findInterface(REFIID iid, void** out);
    HRESULT finalConstruct() { return S_OK; }

    STDMETHODIMP Open(BSTR fileName) override;
    STDMETHODIMP get_IsOpen(VARIANT_BOOL* open) override;
    STDMETHODIMP get_Width(long* pixels) override;
    STDMETHODIMP get_Height(long* rows) override;
    STDMETHODIMP get_BitsPerPixel(long* bits) override;
    STDMETHODIMP get_ResolutionX(double* dpi) override;
    STDMETHODIMP get_ResolutionY(double* dpi) override;
    STDMETHODIMP get_Planar(VARIANT_BOOL* planar) override;
    STDMETHODIMP put_Planar(VARIANT_BOOL planar) override;
    STDMETHODIMP GetRawData(VARIANT* data) override;
    STDMETHODIMP GetPlane(long plane, long firstRow, long rows, VARIANT* data) override;
    STDMETHODIMP get_FileName(BSTR* name) override;
    STDMETHODIMP get_ImageFormat(BSTR* format) override;
    STDMETHODIMP Close() override;
    STDMETHODIMP OpenResource(long resourceId) override;

  private:
    void Forget();
    HRESULT Adopt(DecodedImage&& image, std::wstring source);

    bool m_open = false;
    // True: raw data comes as three planes (blue, green, red); false: as pixels.
    bool m_planar = false;
    std::wstring m_fileName;
    DecodedImage m_image;
};

using QXImageRawObject = atl::ComObject<QXImageRaw>;

}  // namespace vrk::imgconv
