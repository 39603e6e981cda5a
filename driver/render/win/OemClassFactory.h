// Reference counting and the class factory shared by both plug-in DLLs: the
// user-interface plug-in builds this same code into itself.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <new>

#include "platform/unidrv/OemComObject.h"

namespace qxrender {

using unidrv::OemComObject;

// Makes `Product` objects; LockServer counts into the DLL's own lock counter,
// which its DllCanUnloadNow reads.
template <class Product>
class OemClassFactory final : public OemComObject<IClassFactory, IID_IClassFactory> {
  public:
    explicit OemClassFactory(LONG& serverLocks) : m_serverLocks(serverLocks) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* made = new (std::nothrow) Product;
        if (made == nullptr) return E_OUTOFMEMORY;
        const HRESULT result = made->QueryInterface(iid, object);
        made->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            InterlockedIncrement(&m_serverLocks);
        } else {
            InterlockedDecrement(&m_serverLocks);
        }
        return S_OK;
    }

  private:
    ~OemClassFactory() override = default;
    LONG& m_serverLocks;
};

// The body of DllGetClassObject once the class id has been matched.
template <class Product>
HRESULT MakeClassFactory(LONG& serverLocks, REFIID iid, void** object) {
    auto* factory = new (std::nothrow) OemClassFactory<Product>(serverLocks);
    if (factory == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
}

}  // namespace qxrender
