/*
 * Finds an interface's type information in the type library embedded in the module's own file, and
 * runs IDispatch calls through it, turning error information left by a failed call into an
 * EXCEPINFO. One mutex guards both the library's single load and the lookups.
 */
#include "platform/atl/Dispatch.h"

#include <mutex>

#include "platform/atl/Module.h"

namespace vrk::atl {

namespace {

std::mutex g_typeLibMutex;
ITypeLib* g_typeLib = nullptr;  // kept for the life of the process once loaded

}  // namespace

HRESULT moduleTypeInfo(REFIID iid, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    std::lock_guard<std::mutex> guard(g_typeLibMutex);
    if (g_typeLib == nullptr) {
        // REGKIND_NONE loads the library without registering it. A failure is not remembered: the
        // pointer stays null, so the next call tries again.
        const HRESULT hr =
            LoadTypeLibEx(Module::instance().path().c_str(), REGKIND_NONE, &g_typeLib);
        if (FAILED(hr)) {
            g_typeLib = nullptr;
            return hr;
        }
    }
    return g_typeLib->GetTypeInfoOfGuid(iid, info);
}

HRESULT invokeThroughTypeInfo(void* object, ITypeInfo* info, DISPID id, WORD flags,
                              DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                              UINT* argError) {
    // Clear what an earlier call left, so that only this call's report is seen.
    SetErrorInfo(0, nullptr);
    const HRESULT hr = DispInvoke(object, info, id, flags, params, result, exception, argError);
    // DISP_E_EXCEPTION means DispInvoke has already filled the EXCEPINFO, so it must not be
    // overwritten.
    if (SUCCEEDED(hr) || hr == DISP_E_EXCEPTION || exception == nullptr) return hr;
    ComPtr<IErrorInfo> error;
    if (GetErrorInfo(0, error.put()) != S_OK || !error) return hr;
    *exception = EXCEPINFO{};
    // The caller owns both strings and must free them; scode keeps the method's own failure code.
    error->GetSource(&exception->bstrSource);
    error->GetDescription(&exception->bstrDescription);
    exception->scode = hr;
    return DISP_E_EXCEPTION;
}

bool isOneOf(REFIID iid, std::initializer_list<const IID*> iids) {
    for (const IID* candidate : iids) {
        if (IsEqualIID(iid, *candidate)) return true;
    }
    return false;
}

}  // namespace vrk::atl
