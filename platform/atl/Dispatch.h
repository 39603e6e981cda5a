// IDispatch for a dual interface, served by the ITypeInfo of the module's own
// embedded type library, and ISupportErrorInfo for a fixed set of interfaces.
#pragma once

#include <windows.h>

#include <initializer_list>

#include "vrk/win/Owners.h"

namespace vrk::atl {

// The type information of an interface in the module's TYPELIB resource, loaded once
// per process.
HRESULT moduleTypeInfo(REFIID iid, ITypeInfo** info);

// Invokes through the type information; a failing method that set error information
// comes back to late-bound clients as DISP_E_EXCEPTION with that description.
HRESULT invokeThroughTypeInfo(void* object, ITypeInfo* info, DISPID id, WORD flags,
                              DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                              UINT* argError);

template <class Interface, const IID* kIid>
class DispatchImpl : public Interface {
  public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (info == nullptr) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return moduleTypeInfo(*kIid, info);
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        ComPtr<ITypeInfo> info;
        const HRESULT hr = moduleTypeInfo(*kIid, info.put());
        if (FAILED(hr)) return hr;
        return DispGetIDsOfNames(info.get(), names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override {
        ComPtr<ITypeInfo> info;
        const HRESULT hr = moduleTypeInfo(*kIid, info.put());
        if (FAILED(hr)) return hr;
        return invokeThroughTypeInfo(static_cast<Interface*>(this), info.get(), id, flags, params,
                                     result, exception, argError);
    }
};

// Answers S_OK for the interfaces given, S_FALSE for any other.
bool isOneOf(REFIID iid, std::initializer_list<const IID*> iids);

}  // namespace vrk::atl
