// The image converter's in-process server module: entry point and the four exports.
#include <olectl.h>
#include <windows.h>

#include "QXImageRaw.h"
#include "platform/atl/Module.h"
#include "platform/atl/Registrar.h"

using vrk::atl::Module;
using vrk::imgconv::kAppId;
using vrk::imgconv::kQXImageRawRegistration;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        Module::instance().setHandle(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllCanUnloadNow() {
    return Module::instance().lockCount() == 0 ? S_OK : S_FALSE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_QXImageRaw)) return CLASS_E_CLASSNOTAVAILABLE;
    static vrk::atl::ClassFactory factory(&vrk::imgconv::QXImageRawObject::create);
    return factory.QueryInterface(iid, out);
}

STDAPI DllRegisterServer() {
    const std::wstring path = Module::instance().path();
    HRESULT hr = vrk::atl::registerAppId(kAppId, vrk::imgconv::kModuleFileName);
    if (SUCCEEDED(hr))
        hr = vrk::atl::registerCoclass(kQXImageRawRegistration, path, LIBID_QXImgCnvLib, kAppId);
    if (SUCCEEDED(hr)) hr = vrk::atl::registerModuleTypeLib(path);
    return hr;
}

STDAPI DllUnregisterServer() {
    HRESULT hr = vrk::atl::unregisterCoclass(kQXImageRawRegistration);
    // A type library that is not registered is nothing to remove.
    BSTR registered = nullptr;
    const bool typeLibRegistered =
        SUCCEEDED(QueryPathOfRegTypeLib(LIBID_QXImgCnvLib, 1, 0, LOCALE_NEUTRAL, &registered));
    SysFreeString(registered);
    if (SUCCEEDED(hr) && typeLibRegistered)
        hr = vrk::atl::unregisterModuleTypeLib(Module::instance().path());
    if (SUCCEEDED(hr)) hr = vrk::atl::unregisterAppId(kAppId);
    return hr;
}
