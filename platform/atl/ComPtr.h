// Owning COM interface pointer: one reference, released when the owner goes.
#pragma once

#include <windows.h>

#include <utility>

namespace vrk::atl {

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

    template <class U>
    HRESULT queryInterface(REFIID iid, ComPtr<U>& out) const {
        if (!m_ptr) return E_POINTER;
        return m_ptr->QueryInterface(iid, out.putVoid());
    }

  private:
    T* m_ptr = nullptr;
};

}  // namespace vrk::atl
