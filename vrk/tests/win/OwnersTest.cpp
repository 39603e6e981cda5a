/*
 * Checks that the Windows resource owners release and restore exactly what they took. The VARIANT
 * tests build values with the two helpers, destroy or change one holder and read the others. The
 * remaining tests put an owner in an inner scope, disturb or inspect the state inside it, and look
 * again once the scope has closed, so the owner's destructor is what is being tested.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vrk/win/Owners.h"

namespace {

using vrk::Variant;

Variant bstrVariant(const wchar_t* text) {
    Variant value;
    V_VT(&value) = VT_BSTR;
    V_BSTR(&value) = SysAllocString(text);
    return value;
}

Variant byteArrayVariant(const std::vector<uint8_t>& bytes) {
    Variant value;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    {
        // The inner scope ends the lock before the array goes into the value: an array that is
        // still locked cannot be destroyed.
        const vrk::SafeArrayDataLock lock(array);
        std::copy(bytes.begin(), bytes.end(), lock.data<uint8_t>());
    }
    V_VT(&value) = VT_ARRAY | VT_UI1;
    V_ARRAY(&value) = array;
    return value;
}

std::vector<uint8_t> bytesOf(const Variant& value) {
    SAFEARRAY* array = V_ARRAY(value.get());
    const vrk::SafeArrayDataLock lock(array);
    const auto* data = lock.data<const uint8_t>();
    // The first bound is the whole length, since byteArrayVariant creates a one-dimensional
    // vector.
    return std::vector<uint8_t>(data, data + array->rgsabound[0].cElements);
}

// A copy of a copy holds its own value once the original and the first copy are
// gone: a shallow copy would read freed memory here, or free it twice.
TEST(VariantCopy, SurvivesTheOriginalAndTheFirstCopy) {
    struct Case {
        const char* name;
        std::function<Variant()> make;
        std::function<void(const Variant&)> expectSame;
    };
    const std::vector<Case> cases = {
        {"BSTR", [] { return bstrVariant(L"M410 photo"); },
         [](const Variant& copy) {
             ASSERT_EQ(copy.vt(), VT_BSTR);
             EXPECT_EQ(std::wstring(V_BSTR(copy.get()), SysStringLen(V_BSTR(copy.get()))),
                       L"M410 photo");
         }},
        {"SAFEARRAY",
         [] {
             return byteArrayVariant({1, 2, 3, 250});
         },
         [](const Variant& copy) {
             ASSERT_EQ(copy.vt(), VT_ARRAY | VT_UI1);
             EXPECT_EQ(bytesOf(copy), (std::vector<uint8_t>{1, 2, 3, 250}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto original = std::make_unique<Variant>(c.make());
        auto first = std::make_unique<Variant>(*original);
        // One copy comes from assignment and the other from the copy constructor, so both ways are
        // held to the same check.
        Variant assigned;
        assigned = *first;
        const Variant second(*first);
        // Both sources go before either check, leaving the two copies to stand on their own.
        original.reset();
        first.reset();
        c.expectSame(second);
        c.expectSame(assigned);
    }
}

TEST(VariantCopy, CopiesAreIndependentOfEachOther) {
    const Variant original = byteArrayVariant({7, 8});
    Variant copy(original);
    // Different array pointers come first: the 99 written below must land in the copy's own
    // storage.
    ASSERT_NE(V_ARRAY(copy.get()), V_ARRAY(original.get()));
    {
        const vrk::SafeArrayDataLock lock(V_ARRAY(copy.get()));
        lock.data<uint8_t>()[0] = 99;
    }
    EXPECT_EQ(bytesOf(original), (std::vector<uint8_t>{7, 8}));
    // The target already holds an array, {99, 8}, which the assignment has to replace with {7, 8}.
    copy = original;
    EXPECT_EQ(bytesOf(copy), (std::vector<uint8_t>{7, 8}));
}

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
            // Stands for work that fails inside the scope. On leaving it, "kept" must give
            // ERROR_ACCESS_DENIED again and "set" ERROR_GEN_FAILURE, never this error.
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
    // If the DC started with this very font, the checks below would pass without anything being
    // selected or put back.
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
    // COM apartments belong to a thread, so a fresh one starts with none, whatever the test thread
    // has entered.
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            // A refused CoInitializeEx adds no reference. Were this owner to call CoUninitialize
            // all the same, it would end the apartment entered above, and the last CoInitializeEx
            // would answer S_OK instead of S_FALSE.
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
        // One call for the S_OK at the top and one for the S_FALSE just above; the owner named
        // same balances its own.
        CoUninitialize();
        CoUninitialize();
    }).join();
}

}  // namespace
