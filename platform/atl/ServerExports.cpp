#include "platform/atl/ServerExports.h"

#include <olectl.h>

#include <vector>

#include "platform/atl/Module.h"
#include "vrk/win/Owners.h"

using vrk::atl::Module;
using vrk::atl::ServerCoclass;
using vrk::atl::serverDescription;

namespace {

// One factory per coclass, made once and kept for the module's life.
vrk::atl::ClassFactory* factoryFor(const ServerCoclass& coclass) {
    static std::vector<vrk::atl::ClassFactory> factories = [] {
        std::vector<vrk::atl::ClassFactory> made;
        const auto& server = serverDescription();
        for (auto* c = server.coclassesBegin; c != server.coclassesEnd; ++c) {
            made.emplace_back(c->creator);
        }
        return made;
    }();
    return &factories[static_cast<size_t>(&coclass - serverDescription().coclassesBegin)];
}

// Unregistering a type library that is not registered fails; there is nothing
// to remove then.
bool typeLibRegistered(REFGUID libId) {
    vrk::Bstr registered;
    return SUCCEEDED(QueryPathOfRegTypeLib(libId, 1, 0, LOCALE_NEUTRAL, registered.put()));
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
    const auto& server = serverDescription();
    for (auto* coclass = server.coclassesBegin; coclass != server.coclassesEnd; ++coclass) {
        if (IsEqualCLSID(clsid, *coclass->registration.clsid) && coclass->creator != nullptr) {
            return factoryFor(*coclass)->QueryInterface(iid, out);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllRegisterServer() {
    const auto& server = serverDescription();
    const std::wstring path = Module::instance().path();
    if (server.registerExtras != nullptr) server.registerExtras(path);
    HRESULT hr = vrk::atl::registerAppId(*server.appId, server.moduleFileName);
    if (FAILED(hr)) return hr;
    for (auto* coclass = server.coclassesBegin; coclass != server.coclassesEnd; ++coclass) {
        hr = vrk::atl::registerCoclass(coclass->registration, path, *server.libId, *server.appId);
        if (FAILED(hr)) return hr;
    }
    // The interfaces are marshalled by the type-library marshaller, which this
    // registers for them; there is no proxy/stub code of our own.
    return vrk::atl::registerModuleTypeLib(path);
}

STDAPI DllUnregisterServer() {
    const auto& server = serverDescription();
    for (auto* coclass = server.coclassesBegin; coclass != server.coclassesEnd; ++coclass) {
        const HRESULT hr = vrk::atl::unregisterCoclass(coclass->registration);
        if (FAILED(hr)) return hr;
    }
    if (typeLibRegistered(*server.libId)) {
        const HRESULT hr = vrk::atl::unregisterModuleTypeLib(Module::instance().path());
        if (FAILED(hr)) return hr;
    }
    // What registerExtras made stays: an event-log source, say, still serves the
    // entries already written.
    return vrk::atl::unregisterAppId(*server.appId);
}
