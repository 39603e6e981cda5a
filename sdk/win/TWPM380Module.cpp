// The module of the TWPM380 in-process server: its entry point and its four exports.
#include <olectl.h>
#include <windows.h>

#include <vector>

#include "platform/atl/ComObject.h"
#include "platform/atl/Module.h"
#include "platform/atl/RegKey.h"
#include "platform/atl/Registrar.h"
#include "sdk/win/Coclasses.h"
#include "sdk/win/ObjectMap.h"

using vrk::atl::Module;

namespace {

// One factory per coclass with a class, made once and kept for the module's life.
vrk::atl::ClassFactory* factoryFor(const vrk::sdk::ObjectMapEntry& entry) {
    static std::vector<vrk::atl::ClassFactory> factories = [] {
        std::vector<vrk::atl::ClassFactory> made;
        for (auto* e = vrk::sdk::objectMapBegin(); e != vrk::sdk::objectMapEnd(); ++e) {
            made.emplace_back(e->creator);
        }
        return made;
    }();
    return &factories[static_cast<size_t>(&entry - vrk::sdk::objectMapBegin())];
}

// The event-log source points at this file's message table. Registration goes on
// whatever happens here.
void registerEventSource(const std::wstring& modulePath) {
    vrk::atl::RegKey key;
    if (key.create(HKEY_LOCAL_MACHINE, vrk::sdk::kEventSourceKey, KEY_WRITE) != ERROR_SUCCESS) {
        return;
    }
    key.setText(L"EventMessageFile", modulePath.substr(0, MAX_PATH - 1), REG_EXPAND_SZ);
    key.setDword(L"TypesSupported", 7);
}

}  // namespace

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
    for (auto* entry = vrk::sdk::objectMapBegin(); entry != vrk::sdk::objectMapEnd(); ++entry) {
        if (IsEqualCLSID(clsid, *entry->registration.clsid) && entry->creator != nullptr) {
            return factoryFor(*entry)->QueryInterface(iid, out);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllRegisterServer() {
    const std::wstring path = Module::instance().path();
    registerEventSource(path);
    HRESULT hr = vrk::atl::registerAppId(vrk::sdk::kAppId, vrk::sdk::kModuleFileName);
    if (FAILED(hr)) return hr;
    for (auto* entry = vrk::sdk::objectMapBegin(); entry != vrk::sdk::objectMapEnd(); ++entry) {
        hr = vrk::atl::registerCoclass(entry->registration, path, LIBID_TWPM380Lib,
                                       vrk::sdk::kAppId);
        if (FAILED(hr)) return hr;
    }
    // The interfaces are marshalled by the type-library marshaller, which this
    // registers for them; there is no proxy/stub code of our own.
    return vrk::atl::registerModuleTypeLib(path);
}

STDAPI DllUnregisterServer() {
    const std::wstring path = Module::instance().path();
    for (auto* entry = vrk::sdk::objectMapBegin(); entry != vrk::sdk::objectMapEnd(); ++entry) {
        const HRESULT hr = vrk::atl::unregisterCoclass(entry->registration);
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = vrk::atl::unregisterModuleTypeLib(path);
    if (FAILED(hr)) return hr;
    // The event-log source stays: entries already written still need its texts.
    return vrk::atl::unregisterAppId(vrk::sdk::kAppId);
}
