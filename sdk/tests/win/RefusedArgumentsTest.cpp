// What a C++ client sees when the SDK refuses an array argument by itself, without
// a report: the conversion's HRESULT, the setting it meant to change kept, and no
// error information left over from an earlier call (every interface here says it
// supports error information, so a client reads it after any failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "SdkTestSupport.h"
#include "sdk/win/TallwindPrinterCom.h"
#include "vrk/win/Trace.h"

namespace vrk::sdk::test {
namespace {

using vrk::ComPtr;
using vrk::Variant;

std::wstring tempPath(const wchar_t* name) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + name;
}

// A VARIANT array (VT_ARRAY | VT_VARIANT) of VT_I4 and VT_BSTR elements; numbers
// given as texts stay texts.
void makeVariantList(VARIANT* out, const std::vector<std::wstring>& texts,
                     const std::vector<LONG>& numbers, LONG lowerBound = 0) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(numbers.size() + texts.size()), lowerBound};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
    LONG index = lowerBound;
    for (LONG number : numbers) {
        Variant element;
        V_VT(element.get()) = VT_I4;
        V_I4(element.get()) = number;
        SafeArrayPutElement(array, &index, element.get());
        ++index;
    }
    for (const std::wstring& text : texts) {
        Variant element;
        V_VT(element.get()) = VT_BSTR;
        V_BSTR(element.get()) = SysAllocString(text.c_str());
        SafeArrayPutElement(array, &index, element.get());
        ++index;
    }
    VariantInit(out);
    V_VT(out) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(out) = array;
}

void makeTwoDimensionalList(VARIANT* out) {
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    VariantInit(out);
    V_VT(out) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(out) = SafeArrayCreate(VT_VARIANT, 2, bounds);
}

// An error-information object as an earlier, unrelated failure left it.
void leaveStaleErrorInfo() {
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
    create->SetDescription(const_cast<wchar_t*>(L"an earlier failure"));
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create.queryInterface(IID_IErrorInfo, info), S_OK);
    ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
}

class RefusedArguments : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                                   printer.putVoid()),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_LexantoBuilder, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ILexantoBuilder, builder.putVoid()),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_Utilities, nullptr, CLSCTX_INPROC_SERVER, IID_IUtilities,
                                   utilities.putVoid()),
                  S_OK);
        ASSERT_EQ(printer->get_QWPInterface(qwp.put()), S_OK);
    }
    void TearDown() override {
        qwp.reset();
        utilities.reset();
        builder.reset();
        printer.reset();
        CoUninitialize();
        DeleteFileW(jobFile.c_str());
    }

    ComPtr<IPrinter> printer;
    ComPtr<ILexantoBuilder> builder;
    ComPtr<IUtilities> utilities;
    ComPtr<IQWP> qwp;
    const std::wstring jobFile = tempPath(L"sdk_refused_arguments.lxo");
};

// A cut list or calibration table that is a VARIANT array but no list of numbers
// is refused with the conversion's HRESULT, as the job builder refuses it, and the
// printer keeps the cut list it had (an emptied one would print without cuts).
TEST_F(RefusedArguments, PrinterRefusesMalformedNumberListsAndKeepsItsCutList) {
    Variant cuts;
    makeArray<SHORT>(cuts.get(), VT_I2, {100, 200});
    ASSERT_EQ(printer->SetCutList(*cuts.get()), S_OK);

    const struct {
        const char* what;
        std::function<void(VARIANT*)> make;
        HRESULT expected;
    } cases[] = {
        {"an element that is no number", [](VARIANT* v) { makeVariantList(v, {L"x"}, {5}); },
         DISP_E_TYPEMISMATCH},
        {"an element out of range", [](VARIANT* v) { makeVariantList(v, {}, {70000}); },
         DISP_E_OVERFLOW},
        {"lower bound 1", [](VARIANT* v) { makeVariantList(v, {}, {5}, 1); }, E_UNEXPECTED},
        {"two dimensions", [](VARIANT* v) { makeTwoDimensionalList(v); }, E_UNEXPECTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Variant bad;
        c.make(bad.get());
        EXPECT_EQ(printer->SetCutList(*bad.get()), c.expected);
        EXPECT_EQ(printer->SetCalTable(*bad.get()), c.expected);
        EXPECT_EQ(builder->SetCutList(*bad.get()), c.expected);
        EXPECT_EQ(builder->SetCalTable(*bad.get()), c.expected);
        Variant kept;
        ASSERT_EQ(printer->GetCutList(kept.get()), S_OK);
        EXPECT_EQ(arrayValues<SHORT>(*kept.get(), VT_I2), (std::vector<SHORT>{100, 200}));
    }

    // A well-formed VARIANT list still replaces it.
    Variant good;
    makeVariantList(good.get(), {L"300"}, {7});
    ASSERT_EQ(printer->SetCutList(*good.get()), S_OK);
    Variant now;
    ASSERT_EQ(printer->GetCutList(now.get()), S_OK);
    EXPECT_EQ(arrayValues<SHORT>(*now.get(), VT_I2), (std::vector<SHORT>{7, 300}));
}

TEST_F(RefusedArguments, FailuresWithoutAReportLeaveNoEarlierErrorInfo) {
    // A job with an open page, so that a band of the wrong type is refused while the
    // band step itself runs.
    ASSERT_EQ(builder->Open(vrk::Bstr(jobFile).get()), S_OK);
    LONG jobId = 0;
    ASSERT_EQ(builder->BeginJob(JobPrint, &jobId), S_OK);
    ASSERT_EQ(builder->SetImageSizePixels(8, 6), S_OK);
    ASSERT_EQ(builder->BeginPage(8, 6), S_OK);

    Variant number, lowerBoundOne, shorts, notANumber, tooBig;
    V_VT(number.get()) = VT_I4;
    makeArray<SHORT>(lowerBoundOne.get(), VT_I2, {1}, 1);
    makeArray<SHORT>(shorts.get(), VT_I2, {1, 2});
    makeVariantList(notANumber.get(), {L"x"}, {});
    makeVariantList(tooBig.get(), {}, {300});

    const struct {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    } cases[] = {
        {"Printer.SetCutList, lower bound 1",
         [&] { return printer->SetCutList(*lowerBoundOne.get()); }, E_UNEXPECTED},
        {"Printer.SetCalTable, not a list", [&] { return printer->SetCalTable(*number.get()); },
         E_UNEXPECTED},
        {"Printer.SetCutList, element no number",
         [&] { return printer->SetCutList(*notANumber.get()); }, DISP_E_TYPEMISMATCH},
        {"Printer.SendImageBuffer, not bytes",
         [&] { return printer->SendImageBuffer(*number.get()); }, DISP_E_TYPEMISMATCH},
        {"LexantoBuilder.SetCutList, lower bound 1",
         [&] { return builder->SetCutList(*lowerBoundOne.get()); }, E_UNEXPECTED},
        {"LexantoBuilder.SendImageBuffer, not bytes",
         [&] { return builder->SendImageBuffer(*number.get()); }, DISP_E_TYPEMISMATCH},
        {"LexantoBuilder.SendBand, not bytes",
         [&] {
             Variant plane, count, offset, done;
             return builder->SendBand(*number.get(), &plane, &count, &offset, &done);
         },
         DISP_E_TYPEMISMATCH},
        {"QWP.WriteData, not bytes", [&] { return qwp->WriteData(*number.get()); },
         DISP_E_TYPEMISMATCH},
        {"Utilities.VariantArrayToIntArray, typed input",
         [&] {
             Variant out;
             return utilities->VariantArrayToIntArray(*shorts.get(), out.get());
         },
         DISP_E_TYPEMISMATCH},
        {"Utilities.VariantArrayToByteArray, 300",
         [&] {
             Variant out;
             return utilities->VariantArrayToByteArray(*tooBig.get(), out.get());
         },
         DISP_E_OVERFLOW},
        {"Utilities.ByteArrayToVariantArray, shorts",
         [&] {
             Variant out;
             return utilities->ByteArrayToVariantArray(*shorts.get(), out.get());
         },
         E_UNEXPECTED},
        {"Utilities.LongArrayToVariantArray, no out",
         [&] { return utilities->LongArrayToVariantArray(*number.get(), nullptr); }, E_POINTER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        leaveStaleErrorInfo();
        EXPECT_EQ(c.call(), c.expected);
        ComPtr<IErrorInfo> info;
        EXPECT_EQ(GetErrorInfo(0, info.put()), S_FALSE);
        EXPECT_FALSE(info);
    }

    // A failure that is reported still describes itself.
    leaveStaleErrorInfo();
    EXPECT_EQ(printer->BeginPage(8, 6), static_cast<HRESULT>(0x80049302));
    EXPECT_EQ(errorDescription(), L"BeginPage Failed! - Printer is not open.\r\n");
}

std::vector<std::string> g_traceLines;

// The COM boundary traces the method it runs and what the client gets back. The
// object is made in this process, so the trace switch and sink are this test's.
TEST(ComBoundaryTrace, NamesTheMethodAndItsResult) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        ComPtr<IPrinter> printer;
        ASSERT_EQ(CTallwindPrinter::create(nullptr, IID_IPrinter, printer.putVoid()), S_OK);
        g_traceLines.clear();
        vrk::trace::setSink([](const char* line) { g_traceLines.emplace_back(line); });
        vrk::trace::setEnabled(true);
        Variant number;
        V_VT(number.get()) = VT_I4;
        const HRESULT refused = printer->SetCalTable(*number.get());
        vrk::trace::setEnabled(false);
        vrk::trace::setSink(nullptr);
        EXPECT_EQ(refused, E_UNEXPECTED);
        const auto entry = std::find(g_traceLines.begin(), g_traceLines.end(),
                                     std::string("TWPM380 SetCalTable\n"));
        const auto result = std::find(g_traceLines.begin(), g_traceLines.end(),
                                      std::string("TWPM380 SetCalTable -> 0x8000FFFF\n"));
        EXPECT_NE(entry, g_traceLines.end());
        EXPECT_NE(result, g_traceLines.end());
        EXPECT_LT(entry, result);
    }
    CoUninitialize();
}

}  // namespace
}  // namespace vrk::sdk::test
