#include <gtest/gtest.h>
#include <windows.h>

#include "platform/atl/ComObject.h"
#include "vrk/win/Owners.h"

namespace vrk::atl {
namespace {

// Any interface of the platform will do for a test object.
class Counter : public IErrorLog {
  public:
    HRESULT findInterface(REFIID iid, void** out) {
        if (!IsEqualIID(iid, IID_IErrorLog)) return E_NOINTERFACE;
        *out = static_cast<IErrorLog*>(this);
        return S_OK;
    }
    HRESULT finalConstruct() { return failConstruct ? E_ACCESSDENIED : S_OK; }
    STDMETHODIMP AddError(LPCOLESTR, EXCEPINFO*) override { return S_OK; }
    static inline bool failConstruct = false;
};

// An outer object that aggregates a Counter and forwards to it.
class Outer : public IUnknown {
  public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
    ComPtr<IUnknown> inner;
};

TEST(ComObject, PlainObjectHoldsTheModuleWhileAlive) {
    const LONG before = Module::instance().lockCount();
    ComPtr<IErrorLog> log;
    ASSERT_EQ(ComObject<Counter>::create(nullptr, IID_IErrorLog, log.putVoid()), S_OK);
    EXPECT_EQ(Module::instance().lockCount(), before + 1);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(log.queryInterface(IID_IUnknown, unknown), S_OK);
    ComPtr<IDispatch> none;
    EXPECT_EQ(log.queryInterface(IID_IDispatch, none), E_NOINTERFACE);
    log.reset();
    unknown.reset();
    EXPECT_EQ(Module::instance().lockCount(), before);
}

TEST(ComObject, AggregatedObjectDelegatesToItsOuter) {
    Outer outer;
    IErrorLog* viaOuter = nullptr;
    EXPECT_EQ(
        ComObject<Counter>::create(&outer, IID_IErrorLog, reinterpret_cast<void**>(&viaOuter)),
        CLASS_E_NOAGGREGATION);
    ASSERT_EQ(ComObject<Counter>::create(&outer, IID_IUnknown, outer.inner.putVoid()), S_OK);
    ASSERT_EQ(outer.QueryInterface(IID_IErrorLog, reinterpret_cast<void**>(&viaOuter)), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the inner object's interface counts on the outer object
    IUnknown* identity = nullptr;
    ASSERT_EQ(viaOuter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    identity->Release();
    viaOuter->Release();
    EXPECT_EQ(outer.refs, 1u);
}

TEST(ComObject, FailedSetUpLeavesNothingBehind) {
    const LONG before = Module::instance().lockCount();
    Counter::failConstruct = true;
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(ComObject<Counter>::create(nullptr, IID_IErrorLog, &out), E_ACCESSDENIED);
    Counter::failConstruct = false;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Module::instance().lockCount(), before);
}

TEST(AutomationTypes, HoldersOwnAndReleaseTheirValues) {
    Bstr none;
    EXPECT_EQ(none.str(), L"");
    Bstr text(L"a\0b");
    EXPECT_EQ(SysStringLen(text.get()), 1u);

    SafeArray array = SafeArray::vector(VT_I2, 3);
    ASSERT_TRUE(array);
    {
        SafeArrayDataLock lock(array.get());
        ASSERT_TRUE(lock.locked());
        lock.data<SHORT>()[2] = 7;
        // A locked array cannot be destroyed: the lock really is held.
        EXPECT_EQ(SafeArrayDestroy(array.get()), DISP_E_ARRAYISLOCKED);
        EXPECT_EQ(lock.unlock(), S_OK);
        EXPECT_EQ(lock.unlock(), S_OK);
    }
    Variant value;
    V_VT(value.get()) = VT_ARRAY | VT_I2;
    V_ARRAY(value.get()) = array.detach();
    VARIANT moved = value.detach();
    EXPECT_EQ(value.vt(), VT_EMPTY);
    EXPECT_EQ(V_VT(&moved), VT_ARRAY | VT_I2);
    VariantClear(&moved);

    // A copied text is a text of its own.
    const Bstr copy = text;
    EXPECT_NE(copy.get(), text.get());
    EXPECT_EQ(copy.str(), text.str());
}

// An empty array may have no data at all; its lock is still a lock, released
// when the holder goes, or the array could never be destroyed.
TEST(AutomationTypes, ALockOfAnArrayWithoutDataIsReleasedToo) {
    SAFEARRAY* empty = nullptr;
    ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 1, &empty), S_OK);
    empty->rgsabound[0] = {0, 0};
    {
        SafeArrayDataLock lock(empty);
        ASSERT_EQ(lock.result(), S_OK);
        EXPECT_FALSE(lock.locked());  // nothing to read
        EXPECT_EQ(empty->cLocks, 1u);
    }
    EXPECT_EQ(empty->cLocks, 0u);
    EXPECT_EQ(SafeArrayDestroyDescriptor(empty), S_OK);
}

}  // namespace
}  // namespace vrk::atl
