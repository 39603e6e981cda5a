/*
 * Writes and deletes keys under HKEY_CLASSES_ROOT for a COM server, and registers or unregisters
 * the type library inside its module. The register functions chain small writes through setKey,
 * and the unregister functions go through deleteTree; each chain stops at the first failure and
 * returns its HRESULT. Nothing is rolled back, so a failed registration leaves the keys written so
 * far.
 */
#include "platform/atl/Registrar.h"

#include <windows.h>

#include "vrk/win/Owners.h"

namespace vrk::atl {

namespace {

// Creates the key if it is missing, or opens the existing one, so repeated calls can add values to
// one key. A null value pointer leaves just the key; a null name with a value writes the default
// value.
HRESULT setKey(const std::wstring& path, const wchar_t* name, const std::wstring* value) {
    RegKey key;
    LONG status = key.create(HKEY_CLASSES_ROOT, path, KEY_WRITE);
    if (status == ERROR_SUCCESS && value != nullptr) status = key.setText(name, *value);
    return HRESULT_FROM_WIN32(status);
}

HRESULT setDefault(const std::wstring& path, const std::wstring& value) {
    return setKey(path, nullptr, &value);
}

HRESULT deleteTree(const std::wstring& path) {
    const LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    // A missing key counts as deleted, so unregistering twice, or after a partial registration,
    // still succeeds.
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return S_OK;
    return HRESULT_FROM_WIN32(status);
}

}  // namespace

std::wstring guidText(REFGUID guid) {
    wchar_t text[40] = {};
    // A GUID in braces takes 38 characters and a null, 39 in all, so 40 is enough.
    StringFromGUID2(guid, text, 40);
    return text;
}

HRESULT registerAppId(REFGUID appId, const std::wstring& moduleName) {
    const std::wstring key = L"AppID\\" + guidText(appId);
    const std::wstring id = guidText(appId);
    HRESULT hr = setDefault(key, moduleName);
    if (SUCCEEDED(hr)) hr = setKey(key, L"AppID", &id);
    return hr;
}

HRESULT unregisterAppId(REFGUID appId) {
    return deleteTree(L"AppID\\" + guidText(appId));
}

// The clsid, progIdStem and description pointers must not be null, since they are dereferenced or
// copied into strings at once.
HRESULT registerCoclass(const CoclassRegistration& coclass, const std::wstring& modulePath,
                        REFGUID libId, REFGUID appId) {
    const std::wstring clsid = guidText(*coclass.clsid);
    const std::wstring stem = coclass.progIdStem;
    const std::wstring versioned = stem + L".1";
    const std::wstring description = coclass.description;
    const std::wstring clsidKey = L"CLSID\\" + clsid;
    const std::wstring apartment = L"Apartment";
    const std::wstring app = guidText(appId);

    HRESULT hr = setDefault(versioned, description);
    if (SUCCEEDED(hr)) hr = setDefault(versioned + L"\\CLSID", clsid);
    if (SUCCEEDED(hr)) hr = setDefault(stem, description);
    if (SUCCEEDED(hr)) hr = setDefault(stem + L"\\CLSID", clsid);
    if (SUCCEEDED(hr)) hr = setDefault(stem + L"\\CurVer", versioned);
    // The class key is replaced whole, so nothing of an earlier registration lingers.
    if (SUCCEEDED(hr)) hr = deleteTree(clsidKey);
    // Has to follow the delete above, which would otherwise take these values with it.
    if (SUCCEEDED(hr)) hr = setDefault(clsidKey, description);
    if (SUCCEEDED(hr)) hr = setKey(clsidKey, L"AppID", &app);
    if (SUCCEEDED(hr)) hr = setDefault(clsidKey + L"\\ProgID", versioned);
    if (SUCCEEDED(hr)) hr = setDefault(clsidKey + L"\\VersionIndependentProgID", stem);
    if (SUCCEEDED(hr)) hr = setKey(clsidKey + L"\\Programmable", nullptr, nullptr);
    if (SUCCEEDED(hr)) hr = setDefault(clsidKey + L"\\InprocServer32", modulePath);
    if (SUCCEEDED(hr)) hr = setKey(clsidKey + L"\\InprocServer32", L"ThreadingModel", &apartment);
    if (SUCCEEDED(hr)) hr = setDefault(clsidKey + L"\\TypeLib", guidText(libId));
    return hr;
}

HRESULT unregisterCoclass(const CoclassRegistration& coclass) {
    const std::wstring stem = coclass.progIdStem;
    HRESULT hr = deleteTree(stem + L".1");
    if (SUCCEEDED(hr)) hr = deleteTree(stem);
    if (SUCCEEDED(hr)) hr = deleteTree(L"CLSID\\" + guidText(*coclass.clsid));
    return hr;
}

HRESULT registerModuleTypeLib(const std::wstring& modulePath) {
    ComPtr<ITypeLib> typeLib;
    // REGKIND_NONE loads the library without registering it; the registration is made explicitly
    // below.
    HRESULT hr = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, typeLib.put());
    if (FAILED(hr)) return hr;
    std::wstring path = modulePath;
    // The help folder is named, not left to RegisterTypeLib: left out, a
    // registration from another folder keeps the HELPDIR of the one before.
    std::wstring folder = modulePath.substr(0, modulePath.find_last_of(L"\\/") + 1);
    // Both strings are local copies because the call takes non-const pointers. For C:\app\srv.dll
    // the folder is C:\app\, and for a bare file name it is empty, as npos + 1 is 0.
    return RegisterTypeLib(typeLib.get(), path.data(), folder.data());
}

HRESULT unregisterModuleTypeLib(const std::wstring& modulePath) {
    ComPtr<ITypeLib> typeLib;
    HRESULT hr = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, typeLib.put());
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = typeLib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    // Copied first because the attributes belong to the library and are gone after
    // ReleaseTLibAttr.
    const TLIBATTR copy = *attr;
    typeLib->ReleaseTLibAttr(attr);
    hr =
        UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid, copy.syskind);
    // Nothing registered is nothing to remove.
    return hr == TYPE_E_REGISTRYACCESS ? S_OK : hr;
}

}  // namespace vrk::atl
