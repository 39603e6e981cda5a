// Self-registering in-process server with one dual-interface class, dispatching
// IDispatch through the ITypeInfo of its own embedded type library.
#include "TypelibProbe.h"

#include <oleauto.h>
#include <olectl.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "vrk/win/Owners.h"

namespace {

// Set by DllMain on process attach. modulePath depends on it: a null handle would name the host
// executable instead of this DLL.
HMODULE g_module = nullptr;
// Counts live Probe objects plus LockServer locks; DllCanUnloadNow agrees to unloading only at
// zero.
std::atomic<long> g_locks{0};

const wchar_t kProgId[] = L"TypelibProbe.Probe";
const wchar_t kVersionedProgId[] = L"TypelibProbe.Probe.1";

std::wstring modulePath() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
    return std::wstring(path, length);
}

// A GUID in braces takes 38 characters and a terminator, so 64 is enough.
std::wstring guidText(REFGUID guid) {
    wchar_t text[64];
    StringFromGUID2(guid, text, 64);
    return text;
}

// Creates the key under HKEY_CLASSES_ROOT, then writes one value. A null name stands for the key's
// default value. If the key can't be created, the write is skipped and that status is returned.
HRESULT writeKey(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    vrk::RegKey key;
    LONG status = key.create(HKEY_CLASSES_ROOT, path, KEY_WRITE);
    if (status == ERROR_SUCCESS) status = key.setText(name, value);
    return HRESULT_FROM_WIN32(status);
}

// REGKIND_NONE opens the library without registering it, so creating an object leaves the registry
// alone. The caller releases the result.
HRESULT loadOwnTypeLib(ITypeLib** typeLib) {
    return LoadTypeLibEx(modulePath().c_str(), REGKIND_NONE, typeLib);
}

// The object starts with one reference, owned by its creator. init must succeed before it is
// handed out, because the IDispatch methods use m_typeInfo without checking it.
class Probe final : public IProbe {
  public:
    Probe() { ++g_locks; }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    ~Probe() {
        // Still null when init failed, and CreateInstance destroys such an object too.
        if (m_typeInfo) m_typeInfo->Release();
        --g_locks;
    }

    HRESULT init() {
        ITypeLib* typeLib = nullptr;
        HRESULT hr = loadOwnTypeLib(&typeLib);
        if (FAILED(hr)) return hr;
        hr = typeLib->GetTypeInfoOfGuid(IID_IProbe, &m_typeInfo);
        // The type info keeps its library alive, so this reference can go at once.
        typeLib->Release();
        return hr;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        // IProbe is a dual interface, so one pointer serves all three IDs and the object keeps a
        // single COM identity.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IProbe) {
            *object = static_cast<IProbe*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because the member is gone once the object deletes itself.
        ULONG refs = --m_refs;
        if (refs == 0) delete this;
        return refs;
    }

    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (info == nullptr) return E_POINTER;
        if (index != 0) return DISP_E_BADINDEX;
        // The caller receives its own reference, apart from the one the destructor releases.
        m_typeInfo->AddRef();
        *info = m_typeInfo;
        return S_OK;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return DispGetIDsOfNames(m_typeInfo, names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override {
        // DispInvoke calls through the vtable that the type info describes, so it must be given
        // the IProbe pointer.
        return DispInvoke(static_cast<IProbe*>(this), m_typeInfo, id, flags, params, result,
                          exception, argError);
    }

    STDMETHODIMP Add(LONG a, LONG b, LONG* sum) override {
        if (sum == nullptr) return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    STDMETHODIMP get_Greeting(BSTR* text) override {
        if (text == nullptr) return E_POINTER;
        *text = SysAllocString(L"Hello from the probe");
        // The caller owns the string and frees it with SysFreeString.
        return *text ? S_OK : E_OUTOFMEMORY;
    }

  private:
    std::atomic<ULONG> m_refs{1};
    ITypeInfo* m_typeInfo = nullptr;
};

class ProbeFactory final : public IClassFactory {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            // No AddRef is needed here: the factory's reference counts are fixed values.
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static; its lifetime is the module's.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        Probe* probe = new (std::nothrow) Probe();
        if (probe == nullptr) return E_OUTOFMEMORY;
        HRESULT hr = probe->init();
        // QueryInterface adds the caller's reference and the Release below drops the creator's. On
        // success the count goes 1, 2, 1; if init or the query fails it goes 1, 0 and the object
        // is deleted.
        if (SUCCEEDED(hr)) hr = probe->QueryInterface(riid, object);
        probe->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        // A lock keeps the DLL loaded even while no Probe exists.
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }
};

ProbeFactory g_factory;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        // DllMain acts on process attach alone, so thread notifications can be turned off.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_Probe) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, object);
}

STDAPI DllCanUnloadNow() {
    return g_locks == 0 ? S_OK : S_FALSE;
}

// Writes the class and ProgID keys first, then registers the type library. After a failed write
// the remaining ones are skipped, and the returned code tells which of the two stages failed.
STDAPI DllRegisterServer() {
    const std::wstring clsid = guidText(CLSID_Probe);
    const std::wstring clsidKey = L"CLSID\\" + clsid;
    HRESULT hr = writeKey(clsidKey, nullptr, L"Probe Class");
    if (SUCCEEDED(hr)) hr = writeKey(clsidKey + L"\\InprocServer32", nullptr, modulePath());
    // With this model COM can create the object directly in a caller's single-threaded apartment.
    if (SUCCEEDED(hr))
        hr = writeKey(clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    if (SUCCEEDED(hr)) hr = writeKey(clsidKey + L"\\ProgID", nullptr, kVersionedProgId);
    if (SUCCEEDED(hr)) hr = writeKey(clsidKey + L"\\VersionIndependentProgID", nullptr, kProgId);
    // CLSIDFromProgID follows this key from the name to the class; the versioned name gets its own
    // below.
    if (SUCCEEDED(hr)) hr = writeKey(kProgId + std::wstring(L"\\CLSID"), nullptr, clsid);
    if (SUCCEEDED(hr))
        hr = writeKey(kProgId + std::wstring(L"\\CurVer"), nullptr, kVersionedProgId);
    if (SUCCEEDED(hr)) hr = writeKey(kVersionedProgId + std::wstring(L"\\CLSID"), nullptr, clsid);
    if (FAILED(hr)) return SELFREG_E_CLASS;

    ITypeLib* typeLib = nullptr;
    hr = loadOwnTypeLib(&typeLib);
    if (FAILED(hr)) return SELFREG_E_TYPELIB;
    std::wstring path = modulePath();
    // This entry is what lets LoadRegTypeLib find the library by its ID.
    hr = RegisterTypeLib(typeLib, path.data(), nullptr);
    typeLib->Release();
    return FAILED(hr) ? SELFREG_E_TYPELIB : S_OK;
}

// Results of the removals are not checked, so a key that is already absent doesn't stop the rest.
STDAPI DllUnregisterServer() {
    const std::wstring clsid = guidText(CLSID_Probe);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kVersionedProgId);
    // Version 1.0, the neutral locale and the 64-bit platform select the entry to remove.
    UnRegisterTypeLib(LIBID_TypelibProbeLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
    return S_OK;
}
