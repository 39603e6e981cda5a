// A COM object around a class T: reference count, aggregation, module lock, and the
// creation path a class factory runs.
//
// T derives from its COM interfaces and provides
//   HRESULT findInterface(REFIID iid, void** out);  // the interface pointer, no AddRef
//   HRESULT finalConstruct();                       // second-phase set-up, may fail
// findInterface is a table of the class's interfaces handed to findIn.
#pragma once

#include <windows.h>

#include <atomic>
#include <initializer_list>
#include <new>

#include "platform/atl/Module.h"

namespace vrk::atl {

// One interface of a class: its id and the class's pointer as that interface.
struct InterfaceEntry {
    const IID* iid;
    void* pointer;
};

// The pointer of the interface asked for from a class's table, without a
// reference added; E_NOINTERFACE for one not in it.
inline HRESULT findIn(std::initializer_list<InterfaceEntry> interfaces, REFIID iid, void** out) {
    for (const InterfaceEntry& entry : interfaces) {
        if (IsEqualIID(iid, *entry.iid)) {
            *out = entry.pointer;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

template <class T>
class ComObject final : public T {
  public:
    explicit ComObject(IUnknown* outer) : m_inner(this), m_outer(outer ? outer : &m_inner) {}
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    // Aggregated, every call goes to the outer object; alone, to the inner unknown.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return m_outer->QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_outer->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_outer->Release(); }

    static HRESULT create(IUnknown* outer, REFIID iid, void** out) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // An outer object may only ask for the inner unknown.
        if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        ComObject* object = nullptr;
        try {
            object = new ComObject(outer);
        } catch (...) {
            // Whatever went wrong while building, the client sees a failed allocation.
            return E_OUTOFMEMORY;
        }
        object->m_inner.AddRef();
        HRESULT hr = object->finalConstruct();
        if (SUCCEEDED(hr)) hr = object->m_inner.QueryInterface(iid, out);
        object->m_inner.Release();
        return hr;
    }

  private:
    class Inner final : public IUnknown {
      public:
        explicit Inner(ComObject* self) : m_self(self) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
            if (out == nullptr) return E_POINTER;
            *out = nullptr;
            if (IsEqualIID(iid, IID_IUnknown)) {
                *out = static_cast<IUnknown*>(this);
                AddRef();
                return S_OK;
            }
            const HRESULT hr = m_self->findInterface(iid, out);
            if (FAILED(hr)) {
                *out = nullptr;
                return hr;
            }
            static_cast<IUnknown*>(*out)->AddRef();
            return S_OK;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
        STDMETHODIMP_(ULONG) Release() override {
            const ULONG refs = --m_refs;
            if (refs == 0) delete m_self;
            return refs;
        }

      private:
        ComObject* m_self;
        std::atomic<ULONG> m_refs{0};
    };

    Inner m_inner;
    IUnknown* m_outer;
    ModuleLock m_moduleLock;
};

// A class factory for one coclass; static, so its own references do not count.
class ClassFactory final : public IClassFactory {
  public:
    using Creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);
    explicit ClassFactory(Creator creator) : m_creator(creator) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        return m_creator(outer, iid, out);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        lock ? Module::instance().lock() : Module::instance().unlock();
        return S_OK;
    }

  private:
    Creator m_creator;
};

}  // namespace vrk::atl
