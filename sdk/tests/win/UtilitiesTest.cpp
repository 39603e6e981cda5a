/*
 * Converts between VARIANT arrays and typed arrays in two ways: through the Utilities COM object,
 * and by calling the conversion functions directly. The fixture creates the object through the
 * registry, so it relies on the registration done by the global environment of the test support
 * code. Small helpers build the input VARIANTs, and makeArray and arrayValues pack and unpack
 * typed arrays. Besides good input, the tests pin the exact error codes and what happens to the
 * caller's output on refusal.
 */
#include <gtest/gtest.h>

#include "SdkTestSupport.h"
#include "sdk/win/VariantConversions.h"

namespace vrk::sdk::test {
namespace {

using vrk::ComPtr;
using vrk::Variant;

// A VARIANT array of the given VARIANTs (taken over).
void makeVariantArray(VARIANT* out, std::vector<VARIANT> elements, LONG lowerBound = 0) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(elements.size()), lowerBound};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
    for (size_t i = 0; i < elements.size(); ++i) {
        // Element indices count from the lower bound: with lowerBound 1 the first element goes to
        // index 1.
        LONG index = lowerBound + static_cast<LONG>(i);
        SafeArrayPutElement(array, &index, &elements[i]);
        // SafeArrayPutElement stores a copy of the VARIANT, text included, so the original is
        // cleared here to give up what the caller handed over.
        VariantClear(&elements[i]);
    }
    VariantInit(out);
    V_VT(out) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(out) = array;
}

VARIANT i4(LONG value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
}

// The returned VARIANT owns the new BSTR; makeVariantArray frees it when it takes the element
// over.
VARIANT text(const wchar_t* value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(value);
    return v;
}

class Utilities : public testing::Test {
  protected:
    void SetUp() override {
        // SUCCEEDED also accepts S_FALSE, which CoInitialize returns when COM is already
        // initialized on this thread.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CoCreateInstance(CLSID_Utilities, nullptr, CLSCTX_INPROC_SERVER, IID_IUtilities,
                                   utilities.putVoid()),
                  S_OK);
    }
    void TearDown() override {
        // The interface has to be released while COM is still initialized, so the reset comes
        // before CoUninitialize.
        utilities.reset();
        CoUninitialize();
    }
    ComPtr<IUtilities> utilities;
};

// Sends the values to a VARIANT array and back, with the two methods given as member pointers, and
// expects the same values again. The typed input is offered in three forms that must behave alike.
template <class T>
void roundTrip(IUtilities* utilities, VARTYPE type, const std::vector<T>& values,
               HRESULT (STDMETHODCALLTYPE IUtilities::*toVariants)(VARIANT, VARIANT*),
               HRESULT (STDMETHODCALLTYPE IUtilities::*toTyped)(VARIANT, VARIANT*)) {
    Variant typed, variants, back;
    makeArray<T>(typed.get(), type, values);
    // Directly, by reference, and behind a VARIANT reference.
    Variant byRef;
    V_VT(byRef.get()) = VT_BYREF | VT_ARRAY | type;
    // Both reference forms borrow from typed, which keeps ownership of the array and has to
    // outlive them.
    V_ARRAYREF(byRef.get()) = &V_ARRAY(typed.get());
    Variant variantRef;
    V_VT(variantRef.get()) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(variantRef.get()) = typed.get();
    for (VARIANT* input : {typed.get(), byRef.get(), variantRef.get()}) {
        // Each pass starts with empty outputs, so a result left from the previous form cannot
        // satisfy the checks.
        variants.clear();
        back.clear();
        ASSERT_EQ((utilities->*toVariants)(*input, variants.get()), S_OK);
        ASSERT_EQ(variants.vt(), VT_ARRAY | VT_VARIANT);
        // The elements are copied bit by bit. That is enough here because they hold plain numbers
        // and own nothing to be freed.
        const auto elements = arrayValues<VARIANT>(*variants.get(), VT_VARIANT);
        ASSERT_EQ(elements.size(), values.size());
        for (const auto& element : elements) EXPECT_EQ(V_VT(&element), type);
        ASSERT_EQ((utilities->*toTyped)(*variants.get(), back.get()), S_OK);
        EXPECT_EQ(arrayValues<T>(*back.get(), type), values);
    }
}

TEST_F(Utilities, EveryTypedFormRoundTripsThroughVariants) {
    roundTrip<SHORT>(utilities.get(), VT_I2, {-32768, -1, 0, 7, 32767},
                     &IUtilities::IntArrayToVariantArray, &IUtilities::VariantArrayToIntArray);
    roundTrip<BYTE>(utilities.get(), VT_UI1, {0, 1, 128, 255}, &IUtilities::ByteArrayToVariantArray,
                    &IUtilities::VariantArrayToByteArray);
    // The smallest LONG is written as a subtraction because 2147483648 does not fit the type
    // before the minus sign is applied.
    roundTrip<LONG>(utilities.get(), VT_I4, {-2147483647 - 1, -5, 0, 2147483647},
                    &IUtilities::LongArrayToVariantArray, &IUtilities::VariantArrayToLongArray);
}

TEST_F(Utilities, ConversionRulesAndRefusals) {
    Variant mixed, bytes;
    VARIANT real;
    VariantInit(&real);
    V_VT(&real) = VT_R8;
    V_R8(&real) = 3.0;
    // The elements need not share a type: the number 1, the text "2" and the floating-point 3.0
    // become the bytes 1, 2 and 3.
    makeVariantArray(mixed.get(), {i4(1), text(L"2"), real});
    ASSERT_EQ(utilities->VariantArrayToByteArray(*mixed.get(), bytes.get()), S_OK);
    EXPECT_EQ(arrayValues<BYTE>(*bytes.get(), VT_UI1), (std::vector<BYTE>{1, 2, 3}));

    Variant tooBig, out;
    // 300 is above 255, the largest byte, and must be reported as an overflow instead of being cut
    // to 44.
    makeVariantArray(tooBig.get(), {i4(300)});
    EXPECT_EQ(utilities->VariantArrayToByteArray(*tooBig.get(), out.get()), DISP_E_OVERFLOW);
    Variant lowerOne;
    // An array that starts at index 1 is refused even though its element is convertible.
    makeVariantArray(lowerOne.get(), {i4(1)}, 1);
    EXPECT_EQ(utilities->VariantArrayToIntArray(*lowerOne.get(), out.get()), E_UNEXPECTED);
    Variant typed;
    makeArray<SHORT>(typed.get(), VT_I2, {1});
    // The same SHORT array is wrong for both calls, but the codes differ: DISP_E_TYPEMISMATCH
    // where VARIANT elements are expected, E_UNEXPECTED where bytes are.
    EXPECT_EQ(utilities->VariantArrayToIntArray(*typed.get(), out.get()), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(utilities->ByteArrayToVariantArray(*typed.get(), out.get()), E_UNEXPECTED);

    // Empty in, empty out: an empty VARIANT array, or the caller's VARIANT untouched.
    Variant empty, variants;
    ASSERT_EQ(utilities->IntArrayToVariantArray(*empty.get(), variants.get()), S_OK);
    EXPECT_EQ(variants.vt(), VT_ARRAY | VT_VARIANT);
    EXPECT_TRUE(arrayValues<VARIANT>(*variants.get(), VT_VARIANT).empty());
    Variant untouched;
    ASSERT_EQ(utilities->VariantArrayToIntArray(*variants.get(), untouched.get()), S_OK);
    EXPECT_EQ(untouched.vt(), VT_EMPTY);
}

TEST_F(Utilities, ByReferenceOutputReceivesTheArrayThroughItsReference) {
    Variant target, reference, input;
    V_VT(reference.get()) = VT_BYREF | VT_VARIANT;
    // The output argument is itself a reference, so the result must arrive in target.
    V_VARIANTREF(reference.get()) = target.get();
    makeVariantArray(input.get(), {i4(4), i4(5)});
    ASSERT_EQ(utilities->VariantArrayToLongArray(*input.get(), reference.get()), S_OK);
    EXPECT_EQ(arrayValues<LONG>(*target.get(), VT_I4), (std::vector<LONG>{4, 5}));
}

TEST(VariantConversions, TextListsFromScriptsAndTypedArrays) {
    // The old entry shows that a successful call replaces the list and does not append to it.
    std::vector<std::wstring> out{L"old"};
    Variant scriptList;
    makeVariantArray(scriptList.get(), {text(L"a@example.com"), text(L"b@example.com")});
    ASSERT_EQ(TextArrayToVector(*scriptList.get(), out), S_OK);
    EXPECT_EQ(out, (std::vector<std::wstring>{L"a@example.com", L"b@example.com"}));

    Variant bstrs;
    // The array takes over the BSTR. A null BSTR counts as empty text, so the second element is
    // expected as L"".
    makeArray<BSTR>(bstrs.get(), VT_BSTR, {SysAllocString(L"x"), nullptr});
    ASSERT_EQ(TextArrayToVector(*bstrs.get(), out), S_OK);
    EXPECT_EQ(out, (std::vector<std::wstring>{L"x", L""}));

    Variant mixed, lowerOne, number;
    makeVariantArray(mixed.get(), {text(L"a"), i4(1)});
    makeVariantArray(lowerOne.get(), {text(L"a")}, 1);
    V_VT(number.get()) = VT_I4;
    // The first array starts with valid text and fails at its second element, so the unchanged
    // list below also shows that no partial result gets out.
    for (VARIANT* refused : {mixed.get(), lowerOne.get(), number.get()}) {
        EXPECT_EQ(TextArrayToVector(*refused, out), E_UNEXPECTED);
        EXPECT_EQ(out, (std::vector<std::wstring>{L"x", L""}));
    }

    // Out: BSTRs, or VARIANTs holding BSTRs when the caller's VARIANT says so.
    Variant asBstrs, asVariants;
    ASSERT_EQ(VectorToTextArray({L"p", L"q"}, asBstrs.get()), S_OK);
    EXPECT_EQ(asBstrs.vt(), VT_ARRAY | VT_BSTR);
    // The type tag alone, with no value set, is how the caller asks for VARIANT elements.
    V_VT(asVariants.get()) = VT_VARIANT;
    ASSERT_EQ(VectorToTextArray({L"p"}, asVariants.get()), S_OK);
    EXPECT_EQ(asVariants.vt(), VT_ARRAY | VT_VARIANT);
}

// The three VARIANTs describe one array, by value, through a VARIANT reference and through an
// array reference. None of them is cleared; the single SafeArrayDestroy at the end frees the array
// once.
TEST(VariantConversions, FindsArraysByValueAndByReference) {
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
    // The same reference now leads to a VT_NULL, so the lookup has to follow it and still find no
    // array.
    V_VARIANTREF(&reference) = &null;
    EXPECT_EQ(GetVariantArray(reference), nullptr);
    SafeArrayDestroy(array);
}

}  // namespace
}  // namespace vrk::sdk::test
