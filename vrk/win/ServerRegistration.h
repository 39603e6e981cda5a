// The registration exports of an in-process COM server (DllRegisterServer,
// DllUnregisterServer), called the way regsvr32 calls them. The program registers
// the servers it ships with this, and the tests register theirs the same way.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "vrk/win/Owners.h"

namespace vrk {

enum class ServerCall { kRegister, kUnregister };

inline const char* serverExportName(ServerCall call) {
    return call == ServerCall::kRegister ? "DllRegisterServer" : "DllUnregisterServer";
}

// The export's result for a loaded server; nothing when the server has no such
// export.
inline std::optional<HRESULT> callServerExport(HMODULE server, ServerCall call) {
    using Export = HRESULT(STDAPICALLTYPE*)();
    const auto function = moduleFunction<Export>(server, serverExportName(call));
    if (!function) return std::nullopt;
    return function();
}

// The same for a server file, loaded for the call only: the load's error when it
// does not load, E_NOTIMPL when it has no such export.
inline HRESULT callServerFileExport(const std::wstring& path, ServerCall call) {
    const UniqueModule server(LoadLibraryW(path.c_str()));
    if (!server.valid()) return HRESULT_FROM_WIN32(GetLastError());
    return callServerExport(server.get(), call).value_or(E_NOTIMPL);
}

}  // namespace vrk
