/*
 * Tests a COM job builder that writes print jobs to a file, checking return codes, error
 * descriptions and output values. The fixture creates a fresh object for each of its tests, and a
 * test that needs a file opens one in the temp folder and deletes it at the end. Image calls
 * follow a fixed order: open, begin a job, set the image size, begin a page, send bands, then end
 * the page and the job and close. The last test runs a VBScript client in its own process and
 * compares its file byte for byte with a job built in memory by the C++ job builder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "SdkTestSupport.h"
#include "tallwind/TallwindLexaJobBldr.h"

namespace vrk::sdk::test {
namespace {

using vrk::ComPtr;
using vrk::Variant;

// Binary mode keeps the \r\n pairs and the raw job bytes unchanged. A file that cannot be opened
// comes back as an empty string, so callers must check for that themselves.
std::string fileBytes(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// GetTempPathW returns a path that ends in a backslash, so the name is appended directly. The
// names are fixed, so a test leaves its file where the next run will meet it unless it deletes it.
std::wstring tempPath(const wchar_t* name) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + name;
}

class LexantoBuilder : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CoCreateInstance(CLSID_LexantoBuilder, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ILexantoBuilder, builder.putVoid()),
                  S_OK);
    }
    void TearDown() override {
        // The object has to be released while COM is still initialised on this thread; after
        // CoUninitialize its in-process server may be unloaded.
        builder.reset();
        CoUninitialize();
    }

    HRESULT open(const std::wstring& path) {
        vrk::Bstr name(path);
        return builder->Open(name.get());
    }

    // A job with an 8 x 6 planar image up to its first band.
    void beginImage(const std::wstring& path) {
        ASSERT_EQ(open(path), S_OK);
        // Starting at -1 shows that the 0 expected below was really written by BeginJob.
        LONG jobId = -1;
        ASSERT_EQ(builder->BeginJob(JobPrint, &jobId), S_OK);
        EXPECT_EQ(jobId, 0);
        // These sizes fix the byte counts used by the band test: 8 x 6 = 48 bytes a plane and 144
        // for three planes.
        ASSERT_EQ(builder->SetImageSizePixels(8, 6), S_OK);
        ASSERT_EQ(builder->BeginPage(10, 12), S_OK);
    }

    ComPtr<ILexantoBuilder> builder;
};

TEST_F(LexantoBuilder, SettersRefuseValuesOutOfRange) {
    // Lambdas without captures convert to plain function pointers, so one table can drive setters
    // with different parameter types. The casts to the enum types let values with no enumerator
    // reach the setter.
    const struct {
        const char* what;
        HRESULT (*set)(ILexantoBuilder*, int);
        int value;
        HRESULT expected;
    } cases[] = {
        {"copies 0", [](ILexantoBuilder* b, int v) { return b->put_PrintCopies(short(v)); }, 0,
         E_INVALIDARG},
        {"copies 1000", [](ILexantoBuilder* b, int v) { return b->put_PrintCopies(short(v)); },
         1000, E_INVALIDARG},
        {"copies -1", [](ILexantoBuilder* b, int v) { return b->put_PrintCopies(short(v)); }, -1,
         E_INVALIDARG},
        {"copies 999", [](ILexantoBuilder* b, int v) { return b->put_PrintCopies(short(v)); }, 999,
         S_OK},
        {"sharpening 256", [](ILexantoBuilder* b, int v) { return b->put_Sharpening(short(v)); },
         256, E_INVALIDARG},
        {"sharpening -1", [](ILexantoBuilder* b, int v) { return b->put_Sharpening(short(v)); }, -1,
         E_INVALIDARG},
        {"sharpening 255", [](ILexantoBuilder* b, int v) { return b->put_Sharpening(short(v)); },
         255, S_OK},
        {"rotation 2",
         [](ILexantoBuilder* b, int v) { return b->put_Rotation(static_cast<::RotationEnum>(v)); },
         2, E_INVALIDARG},
        {"pixel format 4",
         [](ILexantoBuilder* b, int v) {
             return b->put_PixelFormat(static_cast<::PixelFormatEnum>(v));
         },
         4, E_INVALIDARG},
        {"media 5",
         [](ILexantoBuilder* b, int v) {
             return b->put_MarkingMedia(static_cast<::MarkingMediaEnum>(v));
         },
         5, E_INVALIDARG},
        {"paper 3",
         [](ILexantoBuilder* b, int v) {
             return b->put_PaperType(static_cast<::PaperTypeEnum>(v));
         },
         3, E_INVALIDARG},
        {"paper 2",
         [](ILexantoBuilder* b, int v) {
             return b->put_PaperType(static_cast<::PaperTypeEnum>(v));
         },
         2, S_OK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.set(builder.get(), c.value), c.expected) << c.what;
        if (c.expected == E_INVALIDARG) {
            EXPECT_EQ(errorDescription(), L"Win32 error.") << c.what;
        }
    }
    // The accepted rows, 999 and 255, come last for their setters, so reading them back shows that
    // they were stored.
    short copies = 0, sharpening = 0;
    builder->get_PrintCopies(&copies);
    builder->get_Sharpening(&sharpening);
    EXPECT_EQ(copies, 999);
    EXPECT_EQ(sharpening, 255);

    // Only VARIANT_TRUE switches a flag on.
    VARIANT_BOOL lamguard = VARIANT_TRUE;
    // VARIANT_TRUE is -1, so 1 is accepted without an error yet reads back as false. The local
    // starts as VARIANT_TRUE so that the getter has to overwrite it.
    ASSERT_EQ(builder->put_Lamguard(1), S_OK);
    ASSERT_EQ(builder->get_Lamguard(&lamguard), S_OK);
    EXPECT_EQ(lamguard, VARIANT_FALSE);
    EXPECT_EQ(builder->get_Lamguard(nullptr), E_POINTER);
}

TEST_F(LexantoBuilder, JobNeedsAWritableJobFile) {
    LONG jobId = -1;
    EXPECT_EQ(builder->BeginJob(JobPrint, &jobId), static_cast<HRESULT>(0x80049403));
    EXPECT_EQ(errorDescription(), L"BeginJob Failed! - Open has not been call.\r\n");

    EXPECT_EQ(open(L"Z:\\no\\such\\folder\\job.lxo"), static_cast<HRESULT>(0x80049402));
    std::wstring source;
    GUID guid{};
    EXPECT_EQ(errorDescription(&source, &guid), L"Open Failed! - Error opening stream object.\r\n");
    EXPECT_EQ(source, L"TWPM380.LexantoBuilder.1");
    EXPECT_TRUE(IsEqualGUID(guid, IID_ILexantoBuilder));
    // The failed Open leaves the builder closed.
    EXPECT_EQ(builder->BeginJob(JobPrint, &jobId), static_cast<HRESULT>(0x80049403));
}

TEST_F(LexantoBuilder, NullJobIdBeginsTheJobAndSaysSo) {
    const std::wstring path = tempPath(L"sdk_null_jobid.lxo");
    ASSERT_EQ(open(path), S_OK);
    // E_POINTER reports only the missing output here: the job has begun all the same, which is why
    // the second BeginJob below gets a different error instead of starting one.
    EXPECT_EQ(builder->BeginJob(JobPrint, nullptr), E_POINTER);
    LONG jobId = 0;
    EXPECT_EQ(builder->BeginJob(JobPrint, &jobId), static_cast<HRESULT>(0x80049405));
    EXPECT_EQ(builder->Close(), S_OK);
    DeleteFileW(path.c_str());
}

TEST_F(LexantoBuilder, BandsAreCheckedAgainstTheImage) {
    const std::wstring path = tempPath(L"sdk_band_checks.lxo");
    beginImage(path);
    Variant plane, count, offset, done, none;
    // An empty variant carries no data and just asks for the first band. The answer is all 6 rows
    // of a plane at once, with done still 0.
    ASSERT_EQ(builder->SendBand(*none.get(), plane.get(), count.get(), offset.get(), done.get()),
              S_OK);
    EXPECT_EQ(V_VT(plane.get()), VT_I2);
    EXPECT_EQ(V_I4(count.get()), 6);
    EXPECT_EQ(V_I2(done.get()), 0);

    // Not a byte array: reported, and the band sequence starts over.
    Variant shorts;
    // 48 elements match the 8 x 6 plane exactly, so the element type is the only thing wrong with
    // this array.
    makeArray<SHORT>(shorts.get(), VT_I2, std::vector<SHORT>(48, 1));
    EXPECT_EQ(builder->SendBand(*shorts.get(), plane.get(), count.get(), offset.get(), done.get()),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(V_I4(count.get()), 6);
    EXPECT_EQ(V_I4(offset.get()), 0);

    // One byte short of 6 lines of 8: refused before the builder reads it.
    Variant shortBand;
    makeArray<BYTE>(shortBand.get(), VT_UI1, std::vector<BYTE>(47, 1));
    EXPECT_EQ(
        builder->SendBand(*shortBand.get(), plane.get(), count.get(), offset.get(), done.get()),
        E_INVALIDARG);
    // After this refusal the count is 0 and done is -1, so a client that loops until done is set
    // stops instead of sending the same band again.
    EXPECT_EQ(V_I2(plane.get()), 0);
    EXPECT_EQ(V_I4(count.get()), 0);
    EXPECT_EQ(V_I2(done.get()), -1);

    // Whole rows, but named for another row than the one asked for: refused alike.
    ASSERT_EQ(builder->SendBand(*none.get(), plane.get(), count.get(), offset.get(), done.get()),
              S_OK);
    ASSERT_EQ(V_I4(offset.get()), 0);
    // The position variants are read as well as written. Rows 1 to 5 stay inside the image and 5 x
    // 8 = 40 bytes match the count, so only the starting row differs from the 0 asked for.
    V_I4(offset.get()) = 1;
    V_I4(count.get()) = 5;
    Variant laterRows;
    makeArray<BYTE>(laterRows.get(), VT_UI1, std::vector<BYTE>(8 * 5, 1));
    EXPECT_EQ(
        builder->SendBand(*laterRows.get(), plane.get(), count.get(), offset.get(), done.get()),
        E_INVALIDARG);
    EXPECT_EQ(V_I2(done.get()), -1);

    Variant image;
    // A whole image is 8 x 6 x 3 = 144 bytes, so this buffer of 143 is one short.
    makeArray<BYTE>(image.get(), VT_UI1, std::vector<BYTE>(8 * 6 * 3 - 1, 1));
    EXPECT_EQ(builder->SendImageBuffer(*image.get()), E_INVALIDARG);
    Variant notBytes;
    V_VT(notBytes.get()) = VT_I4;
    EXPECT_EQ(builder->SendImageBuffer(*notBytes.get()), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(builder->EndPage(), S_OK);
    EXPECT_EQ(builder->EndJob(), S_OK);
    EXPECT_EQ(builder->Close(), S_OK);
    DeleteFileW(path.c_str());
}

TEST_F(LexantoBuilder, CutListForms) {
    Variant cutList;
    ASSERT_EQ(builder->GetCutList(cutList.get()), S_OK);
    EXPECT_EQ(cutList.vt(), VT_EMPTY);

    Variant shorts;
    makeArray<SHORT>(shorts.get(), VT_I2, {100, 200});
    ASSERT_EQ(builder->SetCutList(*shorts.get()), S_OK);
    ASSERT_EQ(builder->GetCutList(cutList.get()), S_OK);
    EXPECT_EQ(arrayValues<SHORT>(*cutList.get(), VT_I2), (std::vector<SHORT>{100, 200}));

    // A list that does not convert is refused and the setting stays.
    Variant bad;
    {
        // The first element converts and the second does not, so a setter that stored values as it
        // went would leave a 5 behind. The read-back of 100 and 200 further down rules that out.
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
        LONG index = 0;
        Variant element;
        V_VT(element.get()) = VT_I4;
        V_I4(element.get()) = 5;
        // SafeArrayPutElement stores a copy of the variant, so the same element can be refilled
        // for the next index.
        SafeArrayPutElement(array, &index, element.get());
        index = 1;
        V_VT(element.get()) = VT_BSTR;
        V_BSTR(element.get()) = SysAllocString(L"not a number");
        SafeArrayPutElement(array, &index, element.get());
        V_VT(bad.get()) = VT_ARRAY | VT_VARIANT;
        V_ARRAY(bad.get()) = array;
    }
    EXPECT_EQ(builder->SetCutList(*bad.get()), DISP_E_TYPEMISMATCH);
    Variant lowerBoundOne;
    makeArray<SHORT>(lowerBoundOne.get(), VT_I2, {1}, 1);
    EXPECT_EQ(builder->SetCutList(*lowerBoundOne.get()), E_UNEXPECTED);
    Variant after;
    ASSERT_EQ(builder->GetCutList(after.get()), S_OK);
    EXPECT_EQ(arrayValues<SHORT>(*after.get(), VT_I2), (std::vector<SHORT>{100, 200}));

    Variant empty;
    // An empty variant clears the list, and the getter then answers VT_EMPTY as it did before any
    // list was set.
    ASSERT_EQ(builder->SetCutList(*empty.get()), S_OK);
    Variant none;
    ASSERT_EQ(builder->GetCutList(none.get()), S_OK);
    EXPECT_EQ(none.vt(), VT_EMPTY);
}

TEST_F(LexantoBuilder, AggregatedCreation) {
    // A minimal controlling object. It lives on the stack, so its reference counts are fixed
    // numbers and Release never deletes it. It is declared before the inner pointers and therefore
    // outlives them.
    class Outer : public IUnknown {
      public:
        STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        STDMETHODIMP_(ULONG) AddRef() override { return 2; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
    } outer;
    ComPtr<IUnknown> inner;
    // COM lets an aggregated object be created only through IID_IUnknown, so asking for another
    // interface must fail even though the class supports aggregation.
    EXPECT_EQ(CoCreateInstance(CLSID_LexantoBuilder, &outer, CLSCTX_INPROC_SERVER,
                               IID_ILexantoBuilder, inner.putVoid()),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(CLSID_LexantoBuilder, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               inner.putVoid()),
              S_OK);
    ComPtr<ISupportErrorInfo> support;
    // The outer object refuses every interface, so this succeeds only if the inner IUnknown
    // answers for itself instead of delegating.
    ASSERT_EQ(inner.queryInterface(IID_ISupportErrorInfo, support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IPrinterBase), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ILexantoBuilder), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUtilities), S_FALSE);
}

// The script's job, built directly with the job builder.
std::string expectedScriptJob() {
    // The settings, sizes and pixel pattern here have to stay in step with lexanto_builder.vbs,
    // because the two outputs are compared byte for byte.
    std::ostringstream out;
    vrk::TallwindLexantoJobBuilder job(out);
    job.setPrintCopies(2);
    job.setLamguard(0);
    job.setSharpening(100);
    job.setRotation(1);
    job.setMirroring(1);
    job.setPixelFormat(0);
    job.setMarkingMedia(1);
    job.setPaperType(2);
    job.beginJob(0);
    job.setImageSizePixels(8, 6);
    job.setImageOffsetPixels(1, 2);
    job.beginPage(10, 12);
    int32_t plane = 0;
    uint32_t count = 0, offset = 0;
    bool done = false;
    // The null band only asks where to start. Each call updates plane, count, offset and done in
    // place, and the loop below relies on that to size the next band and to end.
    job.sendBand(nullptr, 0, plane, count, offset, done);
    while (!done) {
        std::vector<uint8_t> band(count * 8);
        for (uint32_t r = 0; r < count; ++r) {
            for (uint32_t c = 0; c < 8; ++c) {
                // Using offset + r makes a pixel depend on its row in the image, however the rows
                // are split into bands. Plane 1, row 2, column 3 gives 50 + 16 + 3 = 69.
                band[r * 8 + c] = static_cast<uint8_t>((plane * 50 + (offset + r) * 8 + c) % 256);
            }
        }
        job.sendBand(band.data(), band.size(), plane, count, offset, done);
    }
    job.endPage();
    job.endJob();
    return out.str();
}

TEST(LexantoBuilderScript, VBScriptClientWritesTheSameJobAsTheJobBuilder) {
    const std::wstring job = tempPath(L"sdk_script_job.lxo");
    const std::wstring report = tempPath(L"sdk_script_report.txt");
    // Leftovers from an earlier run are removed first, so that they cannot pass for what the
    // script writes now.
    DeleteFileW(job.c_str());
    DeleteFileW(report.c_str());
    // The paths are quoted because the temp folder or the program's folder may contain spaces.
    const std::wstring command = L"cscript.exe //nologo \"" +
                                 besideThisProgram(L"lexanto_builder.vbs") + L"\" \"" + job +
                                 L"\" \"" + report + L"\"";
    ASSERT_EQ(testsupport::runProcess(command), 0u);
    const std::string written = fileBytes(job);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written, expectedScriptJob());
    // The report holds the error the script met, the code in hex without 0x and then the
    // description. It is the same error JobNeedsAWritableJobFile gets from BeginJob before Open.
    EXPECT_EQ(fileBytes(report), "80049403|BeginJob Failed! - Open has not been call.\r\n");
    DeleteFileW(job.c_str());
    DeleteFileW(report.c_str());
}

}  // namespace
}  // namespace vrk::sdk::test
