// The module of the TWPM380 in-process server: what it serves, for the shared
// entry point and exports of platform/atl.
#include <windows.h>

#include "TWPM380.h"
#include "platform/atl/ServerExports.h"
#include "sdk/win/Coclasses.h"
#include "sdk/win/ObjectMap.h"
#include "vrk/win/Owners.h"

namespace {

// The event-log source points at this file's message table. Registration goes on
// whatever happens here.
void registerEventSource(const std::wstring& modulePath) {
    vrk::RegKey key;
    if (key.create(HKEY_LOCAL_MACHINE, vrk::sdk::kEventSourceKey, KEY_WRITE) != ERROR_SUCCESS) {
        return;
    }
    key.setText(L"EventMessageFile", modulePath.substr(0, MAX_PATH - 1), REG_EXPAND_SZ);
    key.setDword(L"TypesSupported", 7);
}

}  // namespace

const vrk::atl::ServerDescription& vrk::atl::serverDescription() {
    static const ServerDescription server{vrk::sdk::objectMapBegin(), vrk::sdk::objectMapEnd(),
                                          &LIBID_TWPM380Lib,          &vrk::sdk::kAppId,
                                          vrk::sdk::kModuleFileName,  &registerEventSource};
    return server;
}
