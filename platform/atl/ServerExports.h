// The entry point and the four exports every in-process server of ours has
// (DllMain, DllCanUnloadNow, DllGetClassObject, DllRegisterServer,
// DllUnregisterServer), written once in ServerExports.cpp. A server module builds
// that file into its DLL and defines serverDescription() to say what it serves.
#pragma once

#include <windows.h>

#include <string>

#include "platform/atl/ComObject.h"
#include "platform/atl/Registrar.h"

namespace vrk::atl {

// A coclass of the server with the function that creates its objects; without
// one, DllGetClassObject answers CLASS_E_CLASSNOTAVAILABLE for it.
struct ServerCoclass {
    CoclassRegistration registration;
    ClassFactory::Creator creator;
};

struct ServerDescription {
    const ServerCoclass* coclassesBegin;
    const ServerCoclass* coclassesEnd;
    const GUID* libId;
    const GUID* appId;
    const wchar_t* moduleFileName;
    // Run first by DllRegisterServer; registration goes on whatever happens there.
    void (*registerExtras)(const std::wstring& modulePath) = nullptr;
};

// Defined by each server module.
const ServerDescription& serverDescription();

}  // namespace vrk::atl
