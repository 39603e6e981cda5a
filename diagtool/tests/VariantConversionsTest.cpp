/*
 * Checks the conversions between VARIANTs that hold SAFEARRAYs and the vectors, records, texts and
 * numbers of C++. A test builds its input with MakeArray and Hold or with VectorToVariant,
 * converts it and compares both the result code and the output. An array placed in a Variant is
 * owned by that holder. Where a VARIANT refers to the caller's own variable instead, the test
 * shows that the reference survives and frees the array itself.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "task/VariantConversions.h"
#include "vrk/win/Owners.h"

namespace {

using vrk::Variant;

// The caller owns the array until Hold passes it on. A count of 3 with lower bound 1 gives the
// indexes 1 to 3.
SAFEARRAY* MakeArray(VARTYPE type, ULONG count, LONG lowerBound = 0) {
    SAFEARRAYBOUND bound{count, lowerBound};
    return SafeArrayCreate(type, 1, &bound);
}

// Writes the fields directly, so the type in the tag may differ from the array's real one. The
// holder must be empty, as an earlier value is not cleared, and it owns the array from here on.
void Hold(Variant& holder, VARTYPE type, SAFEARRAY* array) {
    holder.get()->vt = static_cast<VARTYPE>(VT_ARRAY | type);
    holder.get()->parray = array;
}

std::vector<uint8_t> Bytes(const VARIANT& v) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(VariantToVector(v, bytes), S_OK);
    return bytes;
}

}  // namespace

TEST(VariantConversionsTest, NumbersRoundTrip) {
    Variant holder;
    const std::vector<int16_t> shorts{-1, 2, 32767};
    ASSERT_EQ(VectorToVariant(shorts, holder.get()), S_OK);
    EXPECT_EQ(holder.get()->vt, VT_ARRAY | VT_I2);
    std::vector<int16_t> shortsBack;
    EXPECT_EQ(VariantToVector(*holder.get(), shortsBack), S_OK);
    EXPECT_EQ(shortsBack, shorts);
    // The unsigned reading of the same array.
    std::vector<uint16_t> unsignedBack;
    // The bits are kept, not the value: -1 comes back as 0xFFFF.
    EXPECT_EQ(VariantToVector(*holder.get(), unsignedBack), S_OK);
    EXPECT_EQ(unsignedBack, (std::vector<uint16_t>{0xFFFF, 2, 32767}));

    Variant longs;
    const std::vector<uint32_t> values{0xFFFFFFFF, 5};
    ASSERT_EQ(VectorToVariant(values, longs.get()), S_OK);
    // Unsigned longs are stored under the signed type, so 0xFFFFFFFF lies in the array as -1 and
    // still reads back unchanged.
    EXPECT_EQ(longs.get()->vt, VT_ARRAY | VT_I4);
    std::vector<uint32_t> valuesBack;
    EXPECT_EQ(VariantToVector(*longs.get(), valuesBack), S_OK);
    EXPECT_EQ(valuesBack, values);
}

TEST(VariantConversionsTest, EmptyInEitherDirection) {
    // Starts filled, so that an empty vector afterwards proves the conversion cleared it.
    std::vector<uint8_t> bytes{1, 2};
    Variant empty;
    EXPECT_EQ(VariantToVector(*empty.get(), bytes), S_OK);
    EXPECT_TRUE(bytes.empty());

    bytes = {1};
    Variant null;
    null.get()->vt = VT_NULL;
    EXPECT_EQ(VariantToVector(*null.get(), bytes), S_OK);
    EXPECT_TRUE(bytes.empty());

    // An empty list leaves the caller's VARIANT as it was.
    Variant untouched;
    untouched.get()->vt = VT_I4;
    untouched.get()->lVal = 42;
    EXPECT_EQ(VectorToVariant(std::vector<int32_t>{}, untouched.get()), S_OK);
    EXPECT_EQ(untouched.get()->vt, VT_I4);
    EXPECT_EQ(untouched.get()->lVal, 42);

    EXPECT_EQ(VectorToVariant(std::vector<uint8_t>{1}, nullptr), E_POINTER);
}

TEST(VariantConversionsTest, RefusedArraysLeaveTheOutputAlone) {
    struct Case {
        const char* name;
        VARTYPE type;
        SAFEARRAY* array;
    };
    SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
    // In the last case the tag says bytes while the array holds longs; a conversion relying on the
    // tag alone would read the wrong element size.
    const Case cases[] = {
        {"lower bound 1", VT_UI1, MakeArray(VT_UI1, 3, 1)},
        {"two dimensions", VT_UI1, SafeArrayCreate(VT_UI1, 2, square)},
        {"wrong element type", VT_I2, MakeArray(VT_I2, 3)},
        {"type claims bytes, elements are longs", VT_UI1, MakeArray(VT_I4, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Variant holder;
        Hold(holder, c.type, c.array);
        // The 7 is there to survive: a refused array must not even clear the output.
        std::vector<uint8_t> bytes{7};
        EXPECT_EQ(VariantToVector(*holder.get(), bytes), E_UNEXPECTED);
        EXPECT_EQ(bytes, std::vector<uint8_t>{7});
    }

    Variant unsignedShorts;
    Hold(unsignedShorts, VT_UI2, MakeArray(VT_UI2, 2));
    std::vector<int16_t> signedOut;
    std::vector<uint16_t> unsignedOut;
    // The readings are not symmetric: a VT_I2 array also reads as unsigned, but a VT_UI2 array is
    // refused for signed output.
    EXPECT_EQ(VariantToVector(*unsignedShorts.get(), signedOut), E_UNEXPECTED);
    EXPECT_EQ(VariantToVector(*unsignedShorts.get(), unsignedOut), S_OK);
    EXPECT_EQ(unsignedOut.size(), 2u);
}

TEST(VariantConversionsTest, WideStringsAcceptTwoDimensionsAndNullStrings) {
    // Two rows by one column give two elements. Only the first is set below; the other stays a
    // null BSTR and reads as an empty text.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {1, 0}};
    Variant holder;
    Hold(holder, VT_BSTR, SafeArrayCreate(VT_BSTR, 2, bounds));
    LONG index[2] = {0, 0};
    // The BSTR has five characters with a null in the middle, and the wide string ends at that
    // null.
    BSTR text = SysAllocStringLen(L"ab\0cd", 5);
    ASSERT_EQ(SafeArrayPutElement(holder.get()->parray, index, text), S_OK);
    // SafeArrayPutElement stores a copy of the string, so this one is still the test's to free.
    SysFreeString(text);

    std::vector<std::wstring> texts;
    ASSERT_EQ(VariantToVector(*holder.get(), texts), S_OK);
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"ab", L""}));
}

TEST(VariantConversionsTest, TextsRoundTripAndScriptVariantsGetVariants) {
    const std::vector<std::wstring> names{L"Printer A", L"", L"B"};
    Variant plain;
    ASSERT_EQ(VectorToVariant(names, plain.get()), S_OK);
    EXPECT_EQ(plain.get()->vt, VT_ARRAY | VT_BSTR);
    std::vector<std::wstring> back;
    EXPECT_EQ(VariantToVector(*plain.get(), back), S_OK);
    EXPECT_EQ(back, names);
    std::vector<vrk::Bstr> owned;
    EXPECT_EQ(VariantToVector(*plain.get(), owned), S_OK);
    ASSERT_EQ(owned.size(), 3u);
    EXPECT_STREQ(owned[0].get(), L"Printer A");

    // A script's by-reference VARIANT receives VARIANTs holding the texts.
    Variant target;
    // This VARIANT owns nothing and only points at target, whose holder frees the array that
    // arrives there.
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BYREF | VT_VARIANT;
    byRef.pvarVal = target.get();
    ASSERT_EQ(VectorToVariant(names, &byRef), S_OK);
    EXPECT_EQ(byRef.vt, VT_BYREF | VT_VARIANT);
    ASSERT_EQ(target.get()->vt, VT_ARRAY | VT_VARIANT);
    LONG index = 2;
    Variant element;
    ASSERT_EQ(SafeArrayGetElement(target.get()->parray, &index, element.get()), S_OK);
    EXPECT_EQ(element.get()->vt, VT_BSTR);
    EXPECT_STREQ(element.get()->bstrVal, L"B");
}

TEST(VariantConversionsTest, CreateAndResizeKeepTheCallersReference) {
    SAFEARRAY* callersArray = nullptr;
    Variant holder;
    holder.get()->vt = VT_BYREF | VT_ARRAY | VT_UI1;
    holder.get()->pparray = &callersArray;
    SAFEARRAY* created = nullptr;
    ASSERT_EQ(CreateVariantArray(holder.get(), VT_UI1, 4, &created), S_OK);
    EXPECT_EQ(holder.get()->vt, VT_BYREF | VT_ARRAY | VT_UI1);
    EXPECT_EQ(holder.get()->pparray, &callersArray);
    // The new array went through pparray into the caller's variable, and the VARIANT still refers
    // to it.
    EXPECT_EQ(callersArray, created);

    SAFEARRAY* resized = nullptr;
    ASSERT_EQ(ResizeVariantArray(holder.get(), VT_UI1, 6, &resized), S_OK);
    EXPECT_EQ(resized, callersArray);
    LONG upper = 0;
    SafeArrayGetUBound(callersArray, 1, &upper);
    // Six elements from index 0 end at 5.
    EXPECT_EQ(upper, 5);
    SafeArrayDestroy(callersArray);
    // The holder only referred to the array, so the test destroys that itself and then resets the
    // holder without releasing anything.
    VariantInit(holder.get());

    Variant longs;
    longs.get()->vt = VT_I4;
    EXPECT_EQ(ResizeVariantArray(longs.get(), VT_UI1, 2, &resized), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(CreateVariantArray(nullptr, VT_UI1, 1, &resized), E_POINTER);

    // A reference to something other than an array pointer takes no array.
    LONG number = 3;
    VARIANT byRefLong;
    byRefLong.vt = VT_BYREF | VT_I4;
    byRefLong.plVal = &number;
    EXPECT_EQ(CreateVariantArray(&byRefLong, VT_UI1, 1, &resized), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(number, 3);
}

TEST(VariantConversionsTest, RecordsTakeWhatFits) {
    struct Record20 {
        uint8_t bytes[20];
    };
    struct Case {
        ULONG answerLength;
        size_t filled;
    };
    // Of 25 bytes the first 20 are taken and 5 dropped. With 2 bytes the other 18 keep their 0xEE.
    // With none the VARIANT stays empty, and the conversion still succeeds.
    for (const Case c : {Case{25, 20}, Case{2, 2}, Case{0, 0}}) {
        SCOPED_TRACE(c.answerLength);
        std::vector<uint8_t> answer(c.answerLength);
        for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(i + 1);
        Variant holder;
        ASSERT_EQ(VectorToVariant(answer, holder.get()), S_OK);
        Record20 record;
        std::fill(std::begin(record.bytes), std::end(record.bytes), 0xEE);
        EXPECT_EQ(VariantToRecord(*holder.get(), record), S_OK);
        for (size_t i = 0; i < 20; ++i)
            EXPECT_EQ(record.bytes[i], i < c.filled ? i + 1 : 0xEE) << i;
    }

    const uint16_t registration = 0x1234;
    Variant out;
    ASSERT_EQ(RecordToVariant(registration, out.get()), S_OK);
    // The record is copied as it lies in memory, low byte first.
    EXPECT_EQ(Bytes(*out.get()), (std::vector<uint8_t>{0x34, 0x12}));
}

TEST(VariantConversionsTest, NumbersInTextsIgnoreTheLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string behind the returned pointer.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "German_Germany.1252");
    struct Case {
        const wchar_t* text;
        double value;
    };
    // German writes the decimal sign as a comma. "1,5" must still stop at the comma and give 1,
    // while "1.5" is read in full.
    for (const Case c : {Case{L"1.5", 1.5}, Case{L"  -2.25xyz", -2.25}, Case{L"1,5", 1.0},
                         Case{L"abc", 0.0}, Case{L"", 0.0}}) {
        SCOPED_TRACE(testing::Message() << c.value);
        EXPECT_DOUBLE_EQ(StringToDouble(c.text), c.value);
    }
    std::setlocale(LC_NUMERIC, saved.c_str());

    Variant text;
    text.get()->vt = VT_BSTR;
    text.get()->bstrVal = SysAllocString(L"2.5");
    EXPECT_DOUBLE_EQ(VariantToDouble(*text.get()), 2.5);
    // A CURRENCY counts ten-thousandths, so 2.5 is 25000.
    EXPECT_EQ(VariantToCurrency(*text.get()).int64, 25000);
    Variant number;
    number.get()->vt = VT_R8;
    number.get()->dblVal = 3.0;
    // Only text is parsed: a VARIANT holding the number 3.0 gives 0.
    EXPECT_DOUBLE_EQ(VariantToDouble(*number.get()), 0.0);
}

TEST(VariantConversionsTest, BstrConversionsTakeOverTheString) {
    BSTR bstr = SysAllocString(L"Ostrel");
    EXPECT_EQ(BstrToWideString(bstr), L"Ostrel");
    // The function takes the pointer by reference and nulls it, so the caller cannot free the
    // string a second time.
    EXPECT_EQ(bstr, nullptr);
    bstr = SysAllocString(L"M410");
    EXPECT_EQ(BstrToNarrowString(bstr), "M410");
    EXPECT_EQ(NarrowToWideString(WideToNarrowString(L"abc")), L"abc");
    const vrk::Bstr holder = NarrowStringToBstr("text");
    EXPECT_EQ(holder.length(), 4u);
}
