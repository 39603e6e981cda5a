#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sdk/core/win/Mutex.h"
#include "sdk/core/win/VariantArray.h"

namespace vrk {
namespace {

std::string uniqueName(const char* what) {
    return std::string("sdkcore-test-") + what + "-" + std::to_string(GetCurrentProcessId());
}

TEST(MutexTest, AbandonedMutexIsObtained) {
    const std::string name = uniqueName("abandoned");
    std::thread owner([&] {
        Mutex held(name);
        ASSERT_TRUE(held.wait(0));
        // The thread ends owning it.
    });
    owner.join();
    Mutex next(name);
    EXPECT_TRUE(next.wait(500));
    next.release();
}

TEST(MutexTest, HeldElsewhereTimesOutOwnThreadGetsItAtOnce) {
    const std::string name = uniqueName("held");
    Mutex mine(name);
    ASSERT_TRUE(mine.wait(0));
    EXPECT_TRUE(mine.wait(0));  // recursive on the owning thread
    bool obtained = true;
    std::chrono::milliseconds waited{};
    std::thread other([&] {
        Mutex theirs(name);
        const auto start = std::chrono::steady_clock::now();
        obtained = theirs.wait(500);
        waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    });
    other.join();
    EXPECT_FALSE(obtained);
    EXPECT_GE(waited.count(), 400);
    mine.release();
    mine.release();
}

TEST(MutexTest, DestroyingAnOwnedMutexDoesNotReleaseIt) {
    const std::string name = uniqueName("destroyed");
    Mutex keeper(name);  // keeps the kernel object alive
    {
        Mutex owned(name);
        ASSERT_TRUE(owned.wait(0));
    }
    bool obtained = true;
    std::thread other([&] {
        Mutex theirs(name);
        obtained = theirs.wait(100);
    });
    other.join();
    EXPECT_FALSE(obtained);
    keeper.release();
}

TEST(MutexTest, RefusedNameFailsEveryWait) {
    Mutex refused("Bad\\Namespace\\name");
    EXPECT_FALSE(refused.valid());
    EXPECT_FALSE(refused.wait(0));
    { MutexLock proceeds("Bad\\Namespace\\name"); }
}

TEST(VariantArrayTest, FindsArraysByValueAndByReference) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_I2, 0, 3);
    ASSERT_NE(array, nullptr);
    VARIANT byValue;
    VariantInit(&byValue);
    V_VT(&byValue) = VT_ARRAY | VT_I2;
    V_ARRAY(&byValue) = array;
    VARIANT reference;
    VariantInit(&reference);
    V_VT(&reference) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&reference) = &byValue;
    VARIANT arrayReference;
    VariantInit(&arrayReference);
    V_VT(&arrayReference) = VT_BYREF | VT_ARRAY | VT_I2;
    V_ARRAYREF(&arrayReference) = &array;

    EXPECT_TRUE(IsVariantArrayOf(byValue, VT_I2));
    EXPECT_FALSE(IsVariantArrayOf(byValue, VT_I4));
    EXPECT_TRUE(IsVariantArrayOf(reference, VT_I2));
    EXPECT_TRUE(IsVariantArrayOf(arrayReference, VT_I2));
    EXPECT_EQ(GetVariantArray(byValue), array);
    EXPECT_EQ(GetVariantArray(reference), array);
    EXPECT_EQ(GetVariantArray(arrayReference), array);

    VARIANT empty;
    VariantInit(&empty);
    EXPECT_EQ(GetVariantArray(empty), nullptr);
    VARIANT null;
    VariantInit(&null);
    V_VT(&null) = VT_NULL;
    V_VARIANTREF(&reference) = &null;
    EXPECT_EQ(GetVariantArray(reference), nullptr);
    SafeArrayDestroy(array);
}

}  // namespace
}  // namespace vrk
