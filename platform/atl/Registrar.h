// Writes and removes the registry entries of an in-process server: its application
// id, its coclasses with their ProgIDs, and its type library.
#pragma once

#include <windows.h>

#include <string>

namespace vrk::atl {

std::wstring guidText(REFGUID guid);

struct CoclassRegistration {
    const CLSID* clsid;
    const wchar_t* progIdStem;   // the version-independent ProgID; ".1" is the versioned one
    const wchar_t* description;  // default value of the ProgID and CLSID keys
};

// HKCR\AppID\{appId}: default = the module's file name, value AppID = the id.
HRESULT registerAppId(REFGUID appId, const std::wstring& moduleName);
// Removes AppID\{appId}; the AppID key itself stays.
HRESULT unregisterAppId(REFGUID appId);

// ProgIDs (with CLSID and CurVer) and CLSID\{clsid}, which is replaced whole, with
// ProgID, VersionIndependentProgID, Programmable, InprocServer32 (apartment model),
// TypeLib and the AppID value.
HRESULT registerCoclass(const CoclassRegistration& coclass, const std::wstring& modulePath,
                        REFGUID libId, REFGUID appId);
// Removes the two ProgID keys and CLSID\{clsid}; the CLSID key itself stays.
HRESULT unregisterCoclass(const CoclassRegistration& coclass);

// The module's own TYPELIB resource, with the interface entries the type library
// marshaller serves.
HRESULT registerModuleTypeLib(const std::wstring& modulePath);
HRESULT unregisterModuleTypeLib(const std::wstring& modulePath);

}  // namespace vrk::atl
