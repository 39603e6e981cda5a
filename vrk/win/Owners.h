// One owner type for each kind of Win32 resource the programs hold: kernel
// handles, registry keys, loaded modules, spooler printer handles, find handles,
// service handles, SetupAPI device information sets, event log sources, CNG
// algorithm providers and hashes, memory of LocalAlloc, views of a file mapping,
// sockets and the socket library, GDI objects, window device contexts and an
// object selected into one, COM apartments, COM interface pointers and the OLE
// Automation types (BSTR, VARIANT, SAFEARRAY and a lock of its data), and the
// thread's last error kept across work that may change it. Each owner closes what
// it holds when it goes, can be moved but not copied (a COM pointer, a BSTR and a
// VARIANT can be copied: the copy adds a reference or holds a copy of its own),
// and hands out the raw value for calls and an out-parameter slot that drops the
// previous value first.
#pragma once

// windows.h brings the socket declarations (winsock.h) unless a file included
// winsock2.h before it; both declare what the socket owners call.
#include <windows.h>

// After windows.h, which they need.
#include <bcrypt.h>
#include <oleauto.h>
#include <setupapi.h>
#include <winspool.h>

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace vrk {

// Closes a value of Traits::Type with Traits::close unless Traits::isValid says
// it holds nothing.
template <class Traits>
class UniqueResource {
  public:
    using Type = typename Traits::Type;

    UniqueResource() = default;
    explicit UniqueResource(Type value) : m_value(value) {}
    ~UniqueResource() { reset(); }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : m_value(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    Type get() const { return m_value; }
    bool valid() const { return Traits::isValid(m_value); }
    explicit operator bool() const { return valid(); }
    void reset(Type value = Traits::none()) {
        Type old = std::exchange(m_value, value);
        if (Traits::isValid(old)) Traits::close(old);
    }
    Type release() { return std::exchange(m_value, Traits::none()); }
    // For out-parameters: what was held is closed first.
    Type* put() {
        reset();
        return &m_value;
    }

  private:
    Type m_value = Traits::none();
};

namespace owner_traits {

// CreateFile answers INVALID_HANDLE_VALUE, most other calls null: both mean none.
struct KernelHandle {
    using Type = HANDLE;
    static Type none() { return nullptr; }
    static bool isValid(Type value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
    static void close(Type value) { CloseHandle(value); }
};

struct RegistryKey {
    using Type = HKEY;
    static Type none() { return nullptr; }
    static bool isValid(Type value) { return value != nullptr; }
    static void close(Type value) { RegCloseKey(value); }
};

struct LoadedModule {
    using Type = HMODULE;
    static Type none() { return nullptr; }
    static bool isValid(Type value) { return value != nullptr; }
    static void close(Type value) { FreeLibrary(value); }
};

struct SpoolerPrinter {
    using Type = HANDLE;
    static Type none() { return nullptr; }
    static bool isValid(Type value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
    static void close(Type value) { ClosePrinter(value); }
};

struct FindFile {
    using Type = HANDLE;
    static Type none() { return INVALID_HANDLE_VALUE; }
    static bool isValid(Type value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
    static void close(Type value) { FindClose(value); }
};

struct ServiceControl {
    using Type = SC_HANDLE;
    static Type none() { return nullptr; }
    static bool isValid(Type value) { return value != nullptr; }
    static void close(Type value) { CloseServiceHandle(value); }
};

struct DeviceInfoList {
    using Type = HDEVINFO;
    static Type none() { return INVALID_HANDLE_VALUE; }
    static bool isValid(Type value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
    static void close(Type value) { SetupDiDestroyDeviceInfoList(value); }
};

struct MemoryDevice {
    using Type = HDC;
    static Type none() { return nullptr; }
    static bool isValid(Type value) { return value != nullptr; }
    static void close(Type value) { DeleteDC(value); }
};

struct EventSource {
    using Type = HANDLE;
    static Type none() { return nullptr; }
    static bool isValid(Type value) { return value != nullptr; }
    static void close(Type value) { DeregisterEventSource(value); }
};

struct CngAlgorithm {
    using Type = BCRYPT_ALG_HANDLE;
    static Type none() { return nullptr; }
    static bool isValid(Type value) { return value != nullptr; }
    static void close(Type value) { BCryptCloseAlgorithmProvider(value, 0); }
};

struct CngHash {
    using Type = BCRYPT_HASH_HANDLE;
    static Type none() { return nullptr; }
    static bool isValid(Type value) { return value != nullptr; }
    static void close(Type value) { BCryptDestroyHash(value); }
};

// What LocalAlloc gave, or a call that allocates with it for the caller
// (FormatMessage's FORMAT_MESSAGE_ALLOCATE_BUFFER, CommandLineToArgvW).
template <class T>
struct LocalMemory {
    using Type = T*;
    static Type none() { return nullptr; }
    static bool isValid(Type value) { return value != nullptr; }
    static void close(Type value) { LocalFree(reinterpret_cast<HLOCAL>(value)); }
};

struct WindowsHookHandle {
    using Type = HHOOK;
    static Type none() { return nullptr; }
    static bool isValid(Type value) { return value != nullptr; }
    static void close(Type value) { UnhookWindowsHookEx(value); }
};

struct MappedView {
    using Type = void*;
    static Type none() { return nullptr; }
    static bool isValid(Type value) { return value != nullptr; }
    static void close(Type value) { UnmapViewOfFile(value); }
};

struct SocketHandle {
    using Type = SOCKET;
    static Type none() { return INVALID_SOCKET; }
    static bool isValid(Type value) { return value != INVALID_SOCKET; }
    static void close(Type value) { closesocket(value); }
};

template <class Object>
struct GdiObject {
    using Type = Object;
    static Type none() { return nullptr; }
    static bool isValid(Type value) { return value != nullptr; }
    static void close(Type value) { DeleteObject(value); }
};

}  // namespace owner_traits

using UniqueHandle = UniqueResource<owner_traits::KernelHandle>;
using UniqueModule = UniqueResource<owner_traits::LoadedModule>;
using PrinterHandle = UniqueResource<owner_traits::SpoolerPrinter>;
using FindHandle = UniqueResource<owner_traits::FindFile>;
using ServiceHandle = UniqueResource<owner_traits::ServiceControl>;
using DeviceInfoSet = UniqueResource<owner_traits::DeviceInfoList>;
using EventSourceHandle = UniqueResource<owner_traits::EventSource>;
using CngAlgorithmHandle = UniqueResource<owner_traits::CngAlgorithm>;
using CngHashHandle = UniqueResource<owner_traits::CngHash>;
template <class T>
using LocalMemory = UniqueResource<owner_traits::LocalMemory<T>>;
using MappedView = UniqueResource<owner_traits::MappedView>;
using WindowsHook = UniqueResource<owner_traits::WindowsHookHandle>;
using Socket = UniqueResource<owner_traits::SocketHandle>;
template <class Object>
using GdiObject = UniqueResource<owner_traits::GdiObject<Object>>;
// A device context of CreateCompatibleDC or CreateDC, deleted when it goes.
using MemoryDC = UniqueResource<owner_traits::MemoryDevice>;

// A window's device context, released to its window.
class WindowDC {
  public:
    explicit WindowDC(HWND window) : m_window(window), m_dc(GetDC(window)) {}
    ~WindowDC() {
        if (m_dc != nullptr) ReleaseDC(m_window, m_dc);
    }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    HDC get() const { return m_dc; }

  private:
    HWND m_window;
    HDC m_dc;
};

// An object selected into a device context for as long as it lives; the one
// selected before comes back when it goes.
class SelectedObject {
  public:
    SelectedObject(HDC dc, HGDIOBJ object) : m_dc(dc), m_previous(SelectObject(dc, object)) {}
    ~SelectedObject() {
        if (m_previous != nullptr && m_previous != HGDI_ERROR) SelectObject(m_dc, m_previous);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

  private:
    HDC m_dc;
    HGDIOBJ m_previous;
};

// The calling thread's COM apartment for as long as it lives. A thread that has
// one already only adds a reference, and the owner undoes only what it did: an
// apartment of the other kind (RPC_E_CHANGED_MODE) is left alone.
class ComApartment {
  public:
    explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED)
        : m_result(CoInitializeEx(nullptr, model)) {}
    ~ComApartment() {
        if (SUCCEEDED(m_result)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    HRESULT result() const { return m_result; }
    bool entered() const { return SUCCEEDED(m_result); }

  private:
    HRESULT m_result;
};

// The socket library (version 2.0) started for as long as it lives.
class WinsockSession {
  public:
    WinsockSession() { m_started = WSAStartup(MAKEWORD(2, 0), &m_data) == 0; }
    ~WinsockSession() {
        if (m_started) WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool started() const { return m_started; }

  private:
    WSADATA m_data{};
    bool m_started = false;
};

// Keeps the thread's last error across work that may change it (a trace, a
// question to the spooler): what it held when the keeper was made, or what
// set() gave it since, is the last error again when the keeper goes.
class LastErrorKeeper {
  public:
    LastErrorKeeper() : m_error(GetLastError()) {}
    explicit LastErrorKeeper(DWORD error) : m_error(error) {}
    ~LastErrorKeeper() { SetLastError(m_error); }
    LastErrorKeeper(const LastErrorKeeper&) = delete;
    LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

    DWORD value() const { return m_error; }
    void set(DWORD error) { m_error = error; }

  private:
    DWORD m_error;
};

// An open registry key and the few operations on it that callers share.
class RegKey : public UniqueResource<owner_traits::RegistryKey> {
  public:
    RegKey() = default;
    explicit RegKey(HKEY key) : UniqueResource(key) {}

    LONG create(HKEY parent, const std::wstring& path, REGSAM access = KEY_READ | KEY_WRITE) {
        return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, access, nullptr, put(),
                               nullptr);
    }
    LONG open(HKEY parent, const std::wstring& path, REGSAM access = KEY_READ) {
        return RegOpenKeyExW(parent, path.c_str(), 0, access, put());
    }
    void close() { reset(); }

    // A null name sets the key's default value.
    LONG setText(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
        return RegSetValueExW(get(), name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    LONG setDword(const wchar_t* name, DWORD value) {
        return RegSetValueExW(get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof(value));
    }
};

// An exported function of a loaded module as the caller's function type; null
// when the module or the export is missing.
template <class Function>
Function moduleFunction(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// One reference of a COM interface, released when the owner goes.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adds a reference of its own; the caller keeps its reference.
    explicit ComPtr(T* ptr) : m_ptr(ptr) {
        if (m_ptr) m_ptr->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_ptr) {}
    ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (T* old = std::exchange(m_ptr, nullptr)) old->Release();
    }
    // For out-parameters: the previous reference is dropped first.
    T** put() {
        reset();
        return &m_ptr;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // Hands the reference to the caller.
    T* detach() { return std::exchange(m_ptr, nullptr); }
    // Takes over a reference the caller owns.
    void attach(T* ptr) {
        reset();
        m_ptr = ptr;
    }

    template <class U>
    HRESULT queryInterface(REFIID iid, ComPtr<U>& out) const {
        if (!m_ptr) return E_POINTER;
        return m_ptr->QueryInterface(iid, out.putVoid());
    }

  private:
    T* m_ptr = nullptr;
};

class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(std::wstring_view text)
        : m_bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    // A copy of its own, as a BSTR copied for a container of texts.
    Bstr(const Bstr& other)
        : Bstr(std::wstring_view(other.m_bstr ? other.m_bstr : L"", other.length())) {}
    Bstr& operator=(const Bstr& other) {
        Bstr copy(other);
        std::swap(m_bstr, copy.m_bstr);
        return *this;
    }
    Bstr(Bstr&& other) noexcept : m_bstr(std::exchange(other.m_bstr, nullptr)) {}
    Bstr& operator=(Bstr&& other) noexcept {
        std::swap(m_bstr, other.m_bstr);
        return *this;
    }
    ~Bstr() { SysFreeString(m_bstr); }

    // Takes over a BSTR the caller owned.
    static Bstr attach(BSTR bstr) {
        Bstr owner;
        owner.m_bstr = bstr;
        return owner;
    }
    BSTR get() const { return m_bstr; }
    BSTR* put() {
        SysFreeString(std::exchange(m_bstr, nullptr));
        return &m_bstr;
    }
    BSTR detach() { return std::exchange(m_bstr, nullptr); }
    UINT length() const { return SysStringLen(m_bstr); }
    // A null BSTR is the empty text, as Automation defines it.
    std::wstring str() const { return m_bstr ? std::wstring(m_bstr, SysStringLen(m_bstr)) : L""; }

  private:
    BSTR m_bstr = nullptr;
};

// A copy holds a copy of its own (VariantCopy: a BSTR or an array copied deep,
// an interface with a reference added). A copy that cannot be made throws
// std::bad_alloc (for a well-formed value VariantCopy fails only for want of
// memory); an assignment that throws leaves the target as it was.
class Variant {
  public:
    Variant() { VariantInit(&m_value); }
    Variant(const Variant& other) {
        VariantInit(&m_value);
        // VariantCopy only reads its source; its declaration lacks the const.
        if (FAILED(VariantCopy(&m_value, const_cast<VARIANT*>(&other.m_value))))
            throw std::bad_alloc();
    }
    Variant& operator=(const Variant& other) {
        if (this != &other) {
            Variant copy(other);
            std::swap(m_value, copy.m_value);
        }
        return *this;
    }
    Variant(Variant&& other) noexcept : m_value(other.m_value) { VariantInit(&other.m_value); }
    Variant& operator=(Variant&& other) noexcept {
        std::swap(m_value, other.m_value);
        return *this;
    }
    ~Variant() { VariantClear(&m_value); }

    VARIANT* get() { return &m_value; }
    const VARIANT* get() const { return &m_value; }
    VARIANT* operator&() { return &m_value; }
    VARTYPE vt() const { return V_VT(&m_value); }
    void clear() { VariantClear(&m_value); }
    // Hands the contents over and leaves this one empty.
    VARIANT detach() {
        VARIANT out = m_value;
        VariantInit(&m_value);
        return out;
    }
    // Takes over the contents of a VARIANT and leaves that one empty.
    void attach(VARIANT& source) {
        VariantClear(&m_value);
        m_value = source;
        VariantInit(&source);
    }

  private:
    VARIANT m_value;
};

class SafeArray {
  public:
    SafeArray() = default;
    explicit SafeArray(SAFEARRAY* array) : m_array(array) {}
    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;
    SafeArray(SafeArray&& other) noexcept : m_array(std::exchange(other.m_array, nullptr)) {}
    ~SafeArray() {
        if (m_array) SafeArrayDestroy(m_array);
    }
    // A one-dimensional array with lower bound 0.
    static SafeArray vector(VARTYPE type, ULONG count) {
        return SafeArray(SafeArrayCreateVector(type, 0, count));
    }
    SAFEARRAY* get() const { return m_array; }
    SAFEARRAY* detach() { return std::exchange(m_array, nullptr); }
    explicit operator bool() const { return m_array != nullptr; }

  private:
    SAFEARRAY* m_array = nullptr;
};

// Locks an array's data for as long as it lives. unlock() reports the unlock's
// result to callers that must return it. An empty array may be locked with no
// data; it is unlocked all the same.
class SafeArrayDataLock {
  public:
    explicit SafeArrayDataLock(SAFEARRAY* array) : m_array(array) {
        m_result = array ? SafeArrayAccessData(array, &m_data) : E_POINTER;
        m_held = SUCCEEDED(m_result);
    }
    SafeArrayDataLock(const SafeArrayDataLock&) = delete;
    SafeArrayDataLock& operator=(const SafeArrayDataLock&) = delete;
    ~SafeArrayDataLock() { unlock(); }

    HRESULT result() const { return m_result; }
    // Locked with data to read; an empty array's lock may have none.
    bool locked() const { return m_held && m_data != nullptr; }
    template <class T>
    T* data() const {
        return static_cast<T*>(m_data);
    }
    HRESULT unlock() {
        if (!m_held) return S_OK;
        m_held = false;
        m_data = nullptr;
        return SafeArrayUnaccessData(m_array);
    }

  private:
    SAFEARRAY* m_array;
    void* m_data = nullptr;
    HRESULT m_result;
    bool m_held = false;
};

}  // namespace vrk
