#include <gtest/gtest.h>

#include <clocale>

#include "diagtool/VariantConversions.h"

namespace {

// An owned VARIANT for the tests.
struct Variant {
    Variant() { VariantInit(&v); }
    ~Variant() { VariantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT v;
};

SAFEARRAY* MakeArray(VARTYPE type, ULONG count, LONG lowerBound = 0) {
    SAFEARRAYBOUND bound{count, lowerBound};
    return SafeArrayCreate(type, 1, &bound);
}

void Hold(Variant& holder, VARTYPE type, SAFEARRAY* array) {
    holder.v.vt = static_cast<VARTYPE>(VT_ARRAY | type);
    holder.v.parray = array;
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
    ASSERT_EQ(VectorToVariant(shorts, &holder.v), S_OK);
    EXPECT_EQ(holder.v.vt, VT_ARRAY | VT_I2);
    std::vector<int16_t> shortsBack;
    EXPECT_EQ(VariantToVector(holder.v, shortsBack), S_OK);
    EXPECT_EQ(shortsBack, shorts);
    // The unsigned reading of the same array.
    std::vector<uint16_t> unsignedBack;
    EXPECT_EQ(VariantToVector(holder.v, unsignedBack), S_OK);
    EXPECT_EQ(unsignedBack, (std::vector<uint16_t>{0xFFFF, 2, 32767}));

    Variant longs;
    const std::vector<uint32_t> values{0xFFFFFFFF, 5};
    ASSERT_EQ(VectorToVariant(values, &longs.v), S_OK);
    EXPECT_EQ(longs.v.vt, VT_ARRAY | VT_I4);
    std::vector<uint32_t> valuesBack;
    EXPECT_EQ(VariantToVector(longs.v, valuesBack), S_OK);
    EXPECT_EQ(valuesBack, values);
}

TEST(VariantConversionsTest, EmptyInEitherDirection) {
    std::vector<uint8_t> bytes{1, 2};
    Variant empty;
    EXPECT_EQ(VariantToVector(empty.v, bytes), S_OK);
    EXPECT_TRUE(bytes.empty());

    bytes = {1};
    Variant null;
    null.v.vt = VT_NULL;
    EXPECT_EQ(VariantToVector(null.v, bytes), S_OK);
    EXPECT_TRUE(bytes.empty());

    // An empty list leaves the caller's VARIANT as it was.
    Variant untouched;
    untouched.v.vt = VT_I4;
    untouched.v.lVal = 42;
    EXPECT_EQ(VectorToVariant(std::vector<int32_t>{}, &untouched.v), S_OK);
    EXPECT_EQ(untouched.v.vt, VT_I4);
    EXPECT_EQ(untouched.v.lVal, 42);

    EXPECT_EQ(VectorToVariant(std::vector<uint8_t>{1}, nullptr), E_POINTER);
}

TEST(VariantConversionsTest, RefusedArraysLeaveTheOutputAlone) {
    struct Case {
        const char* name;
        VARTYPE type;
        SAFEARRAY* array;
    };
    SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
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
        std::vector<uint8_t> bytes{7};
        EXPECT_EQ(VariantToVector(holder.v, bytes), E_UNEXPECTED);
        EXPECT_EQ(bytes, std::vector<uint8_t>{7});
    }

    Variant unsignedShorts;
    Hold(unsignedShorts, VT_UI2, MakeArray(VT_UI2, 2));
    std::vector<int16_t> signedOut;
    std::vector<uint16_t> unsignedOut;
    EXPECT_EQ(VariantToVector(unsignedShorts.v, signedOut), E_UNEXPECTED);
    EXPECT_EQ(VariantToVector(unsignedShorts.v, unsignedOut), S_OK);
    EXPECT_EQ(unsignedOut.size(), 2u);
}

TEST(VariantConversionsTest, WideStringsAcceptTwoDimensionsAndNullStrings) {
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {1, 0}};
    Variant holder;
    Hold(holder, VT_BSTR, SafeArrayCreate(VT_BSTR, 2, bounds));
    LONG index[2] = {0, 0};
    BSTR text = SysAllocStringLen(L"ab\0cd", 5);
    ASSERT_EQ(SafeArrayPutElement(holder.v.parray, index, text), S_OK);
    SysFreeString(text);

    std::vector<std::wstring> texts;
    ASSERT_EQ(VariantToVector(holder.v, texts), S_OK);
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"ab", L""}));
}

TEST(VariantConversionsTest, TextsRoundTripAndScriptVariantsGetVariants) {
    const std::vector<std::wstring> names{L"Printer A", L"", L"B"};
    Variant plain;
    ASSERT_EQ(VectorToVariant(names, &plain.v), S_OK);
    EXPECT_EQ(plain.v.vt, VT_ARRAY | VT_BSTR);
    std::vector<std::wstring> back;
    EXPECT_EQ(VariantToVector(plain.v, back), S_OK);
    EXPECT_EQ(back, names);
    std::vector<vrk::Bstr> owned;
    EXPECT_EQ(VariantToVector(plain.v, owned), S_OK);
    ASSERT_EQ(owned.size(), 3u);
    EXPECT_STREQ(owned[0].get(), L"Printer A");

    // A script's by-reference VARIANT receives VARIANTs holding the texts.
    Variant target;
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BYREF | VT_VARIANT;
    byRef.pvarVal = &target.v;
    ASSERT_EQ(VectorToVariant(names, &byRef), S_OK);
    EXPECT_EQ(byRef.vt, VT_BYREF | VT_VARIANT);
    ASSERT_EQ(target.v.vt, VT_ARRAY | VT_VARIANT);
    LONG index = 2;
    Variant element;
    ASSERT_EQ(SafeArrayGetElement(target.v.parray, &index, &element.v), S_OK);
    EXPECT_EQ(element.v.vt, VT_BSTR);
    EXPECT_STREQ(element.v.bstrVal, L"B");
}

TEST(VariantConversionsTest, CreateAndResizeKeepTheCallersReference) {
    SAFEARRAY* callersArray = nullptr;
    Variant holder;
    holder.v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
    holder.v.pparray = &callersArray;
    SAFEARRAY* created = nullptr;
    ASSERT_EQ(CreateVariantArray(&holder.v, VT_UI1, 4, &created), S_OK);
    EXPECT_EQ(holder.v.vt, VT_BYREF | VT_ARRAY | VT_UI1);
    EXPECT_EQ(holder.v.pparray, &callersArray);
    EXPECT_EQ(callersArray, created);

    SAFEARRAY* resized = nullptr;
    ASSERT_EQ(ResizeVariantArray(&holder.v, VT_UI1, 6, &resized), S_OK);
    EXPECT_EQ(resized, callersArray);
    LONG upper = 0;
    SafeArrayGetUBound(callersArray, 1, &upper);
    EXPECT_EQ(upper, 5);
    SafeArrayDestroy(callersArray);
    VariantInit(&holder.v);

    Variant longs;
    longs.v.vt = VT_I4;
    EXPECT_EQ(ResizeVariantArray(&longs.v, VT_UI1, 2, &resized), DISP_E_TYPEMISMATCH);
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
    for (const Case c : {Case{25, 20}, Case{2, 2}, Case{0, 0}}) {
        SCOPED_TRACE(c.answerLength);
        std::vector<uint8_t> answer(c.answerLength);
        for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(i + 1);
        Variant holder;
        ASSERT_EQ(VectorToVariant(answer, &holder.v), S_OK);
        Record20 record;
        std::fill(std::begin(record.bytes), std::end(record.bytes), 0xEE);
        EXPECT_EQ(VariantToRecord(holder.v, record), S_OK);
        for (size_t i = 0; i < 20; ++i)
            EXPECT_EQ(record.bytes[i], i < c.filled ? i + 1 : 0xEE) << i;
    }

    const uint16_t registration = 0x1234;
    Variant out;
    ASSERT_EQ(RecordToVariant(registration, &out.v), S_OK);
    EXPECT_EQ(Bytes(out.v), (std::vector<uint8_t>{0x34, 0x12}));
}

TEST(VariantConversionsTest, NumbersInTextsIgnoreTheLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "German_Germany.1252");
    struct Case {
        const wchar_t* text;
        double value;
    };
    for (const Case c : {Case{L"1.5", 1.5}, Case{L"  -2.25xyz", -2.25}, Case{L"1,5", 1.0},
                         Case{L"abc", 0.0}, Case{L"", 0.0}}) {
        SCOPED_TRACE(testing::Message() << c.value);
        EXPECT_DOUBLE_EQ(StringToDouble(c.text), c.value);
    }
    std::setlocale(LC_NUMERIC, saved.c_str());

    Variant text;
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(L"2.5");
    EXPECT_DOUBLE_EQ(VariantToDouble(text.v), 2.5);
    EXPECT_EQ(VariantToCurrency(text.v).int64, 25000);
    Variant number;
    number.v.vt = VT_R8;
    number.v.dblVal = 3.0;
    EXPECT_DOUBLE_EQ(VariantToDouble(number.v), 0.0);
}

TEST(VariantConversionsTest, BstrConversionsTakeOverTheString) {
    BSTR bstr = SysAllocString(L"Ostrel");
    EXPECT_EQ(BstrToWideString(bstr), L"Ostrel");
    EXPECT_EQ(bstr, nullptr);
    bstr = SysAllocString(L"M410");
    EXPECT_EQ(BstrToNarrowString(bstr), "M410");
    EXPECT_EQ(NarrowToWideString(WideToNarrowString(L"abc")), L"abc");
    const vrk::Bstr holder = NarrowStringToBstr("text");
    EXPECT_EQ(holder.length(), 4u);
}
