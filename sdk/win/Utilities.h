// The Utilities coclass: converts typed arrays to and from arrays of VARIANTs for
// clients that can only pass VARIANT arrays (scripts). No state; plain HRESULTs.
#pragma once

#include "TWPM380.h"
#include "platform/atl/Dispatch.h"

namespace vrk::sdk {

class CUtilities : public ISupportErrorInfo, public atl::DispatchImpl<IUtilities, &IID_IUtilities> {
  public:
    HRESULT findInterface(REFIID iid, void** out);
    HRESULT finalConstruct() { return S_OK; }
    static HRESULT create(IUnknown* outer, REFIID iid, void** out);

    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

    STDMETHODIMP VariantArrayToIntArray(VARIANT VarArray, VARIANT* IntArray) override;
    STDMETHODIMP VariantArrayToByteArray(VARIANT VarArray, VARIANT* ByteArray) override;
    STDMETHODIMP VariantArrayToLongArray(VARIANT VarArray, VARIANT* LongArray) override;
    STDMETHODIMP IntArrayToVariantArray(VARIANT IntArray, VARIANT* VarArray) override;
    STDMETHODIMP ByteArrayToVariantArray(VARIANT ByteArray, VARIANT* VarArray) override;
    STDMETHODIMP LongArrayToVariantArray(VARIANT LongArray, VARIANT* VarArray) override;
};

}  // namespace vrk::sdk
