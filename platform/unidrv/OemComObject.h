// Reference counting for the plug-ins' COM objects and for the interfaces the
// harnesses publish to them, and the making of a plug-in's object.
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

// The plug-in object of a loaded plug-in DLL, made as the core makes it: the
// class factory from DllGetClassObject, then the object with the interface asked
// for, and the core's driver interface published to it.
template <class Plugin>
HRESULT CreatePlugin(HMODULE module, const GUID& classId, REFIID iid, IUnknown* driverInterface,
                     Plugin** plugin) {
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (getClassObject == nullptr) return E_FAIL;
    IClassFactory* factory = nullptr;
    HRESULT status = getClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(status)) return status;
    status = factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(plugin));
    factory->Release();
    if (FAILED(status)) return status;
    return (*plugin)->PublishDriverInterface(driverInterface);
}

}  // namespace unidrv
