/*
 * Takes named mutexes from several threads and through several Mutex objects on one name. Windows
 * gives ownership to a thread, not to the object that waited, and the cases turn on that.
 */
#include <gtest/gtest.h>

#include <thread>

#include "sdk/core/win/Mutex.h"

namespace vrk {
namespace {

// The process id keeps two test processes running at once from sharing a mutex.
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
    // Windows hands an abandoned mutex to the next waiter with a result of its own, which has to
    // count as obtained.
    EXPECT_TRUE(next.wait(500));
    next.release();
}

TEST(MutexTest, HeldElsewhereTimesOutOwnThreadGetsItAtOnce) {
    const std::string name = uniqueName("held");
    Mutex mine(name);
    ASSERT_TRUE(mine.wait(0));
    EXPECT_TRUE(mine.wait(0));  // recursive on the owning thread
    bool obtained = true;
    std::thread other([&] {
        Mutex theirs(name);
        obtained = theirs.wait(500);
    });
    other.join();
    EXPECT_FALSE(obtained);
    // Two successful waits need two releases before the mutex is free.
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
    // Works although keeper never waited: this thread still owns the mutex through the destroyed
    // object's wait.
    keeper.release();
}

TEST(MutexTest, RefusedNameFailsEveryWait) {
    Mutex refused("Bad\\Namespace\\name");
    EXPECT_FALSE(refused.valid());
    EXPECT_FALSE(refused.wait(0));
    { MutexLock proceeds("Bad\\Namespace\\name"); }
}

}  // namespace
}  // namespace vrk
