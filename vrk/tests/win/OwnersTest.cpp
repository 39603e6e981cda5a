#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "vrk/win/Owners.h"

namespace {

TEST(LastErrorKeeper, TheKeptOrTheSetErrorOutlivesWorkThatChangedIt) {
    struct Case {
        const char* name;
        std::optional<DWORD> set;
        DWORD expected;
    };
    for (const Case& c : {Case{"kept", std::nullopt, ERROR_ACCESS_DENIED},
                          Case{"set", ERROR_GEN_FAILURE, ERROR_GEN_FAILURE}}) {
        SCOPED_TRACE(c.name);
        SetLastError(ERROR_ACCESS_DENIED);
        {
            vrk::LastErrorKeeper keeper;
            EXPECT_EQ(keeper.value(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            if (c.set) keeper.set(*c.set);
            SetLastError(ERROR_FILE_NOT_FOUND);
        }
        EXPECT_EQ(GetLastError(), c.expected);
    }
}

TEST(SelectedObject, PutsThePreviousObjectBack) {
    vrk::MemoryDC dc(CreateCompatibleDC(nullptr));
    ASSERT_TRUE(dc);
    const HGDIOBJ before = GetCurrentObject(dc.get(), OBJ_FONT);
    const HGDIOBJ font = GetStockObject(ANSI_FIXED_FONT);
    ASSERT_NE(before, font);
    {
        const vrk::SelectedObject selected(dc.get(), font);
        EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_FONT), font);
    }
    EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_FONT), before);
}

// An apartment of the other kind is the thread's to end, not the owner's: after
// a refused owner the thread's own apartment is still there.
TEST(ComApartment, UndoesOnlyWhatItDid) {
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            const vrk::ComApartment other(COINIT_MULTITHREADED);
            EXPECT_EQ(other.result(), RPC_E_CHANGED_MODE);
            EXPECT_FALSE(other.entered());
        }
        {
            const vrk::ComApartment same;
            EXPECT_EQ(same.result(), S_FALSE);
        }
        // Still the thread's apartment: entering it again only adds a reference.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
    }).join();
}

}  // namespace
