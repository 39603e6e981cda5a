// Reference counting for the plug-ins' COM objects and for the interfaces the
// harnesses publish to them.
#pragma once

#include <unknwn.h>
#include <windows.h>

namespace unidrv {

// A COM object serving exactly one interface besides IUnknown, created with one
// reference held by its creator.
template <class Interface, const IID& kInterfaceId>
class OemComObject : public Interface {
  public:
    OemComObject() = default;
    OemComObject(const OemComObject&) = delete;
    OemComObject& operator=(const OemComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kInterfaceId)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_references); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG count = InterlockedDecrement(&m_references);
        if (count == 0) delete this;
        return count;
    }

  protected:
    // Only Release ends an object, so the interface it hands out never dangles.
    virtual ~OemComObject() = default;

  private:
    LONG m_references = 1;
};

}  // namespace unidrv
