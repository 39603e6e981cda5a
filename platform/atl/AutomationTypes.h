// Owning holders for the OLE Automation types: BSTR, VARIANT and SAFEARRAY, and a
// scoped lock of a SAFEARRAY's data.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace vrk::atl {

class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(std::wstring_view text)
        : m_bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& other) noexcept : m_bstr(std::exchange(other.m_bstr, nullptr)) {}
    Bstr& operator=(Bstr&& other) noexcept {
        std::swap(m_bstr, other.m_bstr);
        return *this;
    }
    ~Bstr() { SysFreeString(m_bstr); }

    BSTR get() const { return m_bstr; }
    BSTR* put() {
        SysFreeString(std::exchange(m_bstr, nullptr));
        return &m_bstr;
    }
    BSTR detach() { return std::exchange(m_bstr, nullptr); }
    // A null BSTR is the empty text, as Automation defines it.
    std::wstring str() const { return m_bstr ? std::wstring(m_bstr, SysStringLen(m_bstr)) : L""; }

  private:
    BSTR m_bstr = nullptr;
};

class Variant {
  public:
    Variant() { VariantInit(&m_value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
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
// result to callers that must return it.
class SafeArrayDataLock {
  public:
    explicit SafeArrayDataLock(SAFEARRAY* array) : m_array(array) {
        m_result = array ? SafeArrayAccessData(array, &m_data) : E_POINTER;
    }
    SafeArrayDataLock(const SafeArrayDataLock&) = delete;
    SafeArrayDataLock& operator=(const SafeArrayDataLock&) = delete;
    ~SafeArrayDataLock() { unlock(); }

    HRESULT result() const { return m_result; }
    bool locked() const { return SUCCEEDED(m_result) && m_data != nullptr; }
    template <class T>
    T* data() const {
        return static_cast<T*>(m_data);
    }
    HRESULT unlock() {
        if (!locked()) return S_OK;
        m_data = nullptr;
        return SafeArrayUnaccessData(m_array);
    }

  private:
    SAFEARRAY* m_array;
    void* m_data = nullptr;
    HRESULT m_result;
};

}  // namespace vrk::atl
