// The converter's one coclass. Its decoding methods are added to IQXImageRaw in
// the IDL and implemented here.
#pragma once

#include <windows.h>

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

class QXImageRaw : public atl::DispatchImpl<IQXImageRaw, &IID_IQXImageRaw> {
  public:
    HRESULT findInterface(REFIID iid, void** out);
    HRESULT finalConstruct() { return S_OK; }
};

using QXImageRawObject = atl::ComObject<QXImageRaw>;

}  // namespace vrk::imgconv
