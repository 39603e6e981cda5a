#include "QXImageRaw.h"

namespace vrk::imgconv {

const atl::CoclassRegistration kQXImageRawRegistration = {&CLSID_QXImageRaw, L"QXImgCnv.QXImageRaw",
                                                          L"QXImageRaw Class"};

HRESULT QXImageRaw::findInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IQXImageRaw) || IsEqualIID(iid, IID_IDispatch)) {
        *out = static_cast<IQXImageRaw*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

}  // namespace vrk::imgconv
