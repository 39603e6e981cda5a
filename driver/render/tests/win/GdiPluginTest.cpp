/*
 * Loads the built plug-in DLL into a harness that plays the Unidrv core, and checks its COM
 * objects, its private settings block, its table of hooks and the bytes it spools. Each test makes
 * its own harness and needs check() to succeed first. Printing tests then go through enablePDEV,
 * startDoc, printPage and endDoc in that order, with settings changed before enablePDEV, and those
 * that expect a finished job read the spooled bytes back with the printer's job reader. The depth
 * test also captures the plug-in's trace, for which it changes an environment variable of the
 * process and fills a list of lines shared by the whole file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/render/OemDevMode.h"
#include "platform/unidrv/UnidrvHarness.h"
#include "printer-sim/JobReader.h"
#include "tallwind/TallwindLexantoJobSettings.h"

namespace {

const GUID kRenderClass = {
    0x6D6ABF26, 0x9F38, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};
// The empty wide literal in front joins with the path from the build and makes the whole string
// wide.
const wchar_t* const kPlugin = L"" QXM410_GDI_PATH;

// Views the harness's settings bytes in place, so a write through the reference changes what the
// plug-in is handed next. The reference holds only while that buffer is not reallocated, which is
// why the tests fetch it again for each access.
qxrender::OemDevMode& privatePart(unidrv::PluginHarness& harness) {
    return *reinterpret_cast<qxrender::OemDevMode*>(harness.privateDevMode().data());
}

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();

// Fn must repeat the export's exact signature and calling convention, as nothing checks the cast.
// GetProcAddress gives null for a name the module does not export.
template <typename Fn>
Fn exported(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// What a copy of the plug-in writes to the debugger output, with its trace
// switched on: the lines reach the process as first-chance debug-print
// exceptions, which are passed on untouched. The copy is a module of its own,
// so its trace switch reads the environment afresh, whatever the plug-in
// loaded before read.
class DebugOutput {
  public:
    // The switch and the handler are set before any harness loads the copy, so the trace is on and
    // heard from the module's first call. Lines left by an earlier instance are dropped here, so a
    // test sees only its own.
    DebugOutput() {
        lines().clear();
        SetEnvironmentVariableA("VRK_TRACE", "1");
        // The 1 puts this handler ahead of the vectored handlers already registered.
        m_handler = AddVectoredExceptionHandler(1, &collect);
        wchar_t folder[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, folder);
        // The process id in the name keeps test processes that run side by side from overwriting
        // or deleting each other's copy.
        m_copy = std::wstring(folder) + L"QXM410_gdi_traced_" +
                 std::to_wstring(GetCurrentProcessId()) + L".dll";
        // FALSE lets the copy replace a file of the same name left by an earlier run.
        CopyFileW(kPlugin, m_copy.c_str(), FALSE);
    }
    // After the plug-in that was loaded from the copy is gone.
    ~DebugOutput() {
        // Windows does not delete a DLL that is still loaded, so a harness using the copy must be
        // destroyed first. Declaring the DebugOutput before the harness does that, since locals go
        // in reverse order.
        DeleteFileW(m_copy.c_str());
        RemoveVectoredExceptionHandler(m_handler);
        // A null value removes the variable, so plug-ins loaded later do not inherit the switch.
        SetEnvironmentVariableA("VRK_TRACE", nullptr);
    }
    // A second owner would delete the file and remove the handler twice.
    DebugOutput(const DebugOutput&) = delete;
    DebugOutput& operator=(const DebugOutput&) = delete;

    const std::wstring& pluginCopy() const { return m_copy; }

    // Static because the handler is a plain callback that gets no pointer to an instance.
    static std::vector<std::string>& lines() {
        static std::vector<std::string> collected;
        return collected;
    }

  private:
    // OutputDebugStringA raises this exception with the text's length as the first parameter and
    // the address of the text as the second, so the count is checked before the second is read.
    // The text is copied at once because it belongs to the caller.
    static LONG CALLBACK collect(EXCEPTION_POINTERS* exception) {
        const EXCEPTION_RECORD* record = exception->ExceptionRecord;
        if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
            lines().emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
        }
        // Lets the search go on to the handler inside OutputDebugString, which ends the exception;
        // the traced call then returns as usual.
        return EXCEPTION_CONTINUE_SEARCH;
    }

    void* m_handler = nullptr;
    std::wstring m_copy;
};

}  // namespace

TEST(GdiPluginTest, ClassFactoryServesOnlyTheRenderingClass) {
    unidrv::PluginHarness harness(kPlugin, kRenderClass);
    ASSERT_EQ(harness.check(), S_OK);
    const auto getClassObject = exported<GetClassObject>(harness.module(), "DllGetClassObject");
    const auto canUnload = exported<CanUnloadNow>(harness.module(), "DllCanUnloadNow");

    // A marker no real object has as its address, so the test can tell a pointer left alone from
    // one set to null.
    void* untouched = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, &untouched),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1));

    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(kRenderClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    void* object = nullptr;
    // A non-null outer object asks for aggregation, which the factory refuses whatever interface
    // is wanted.
    EXPECT_EQ(factory->CreateInstance(harness.plugin(), IID_IPrintOemUni, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    EXPECT_EQ(canUnload(), S_OK);  // live objects do not hold the module
    factory->LockServer(TRUE);
    EXPECT_EQ(canUnload(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(canUnload(), S_OK);
    factory->Release();
}

TEST(GdiPluginTest, InfoAndImplementedMethods) {
    unidrv::PluginHarness harness(kPlugin, kRenderClass);
    ASSERT_EQ(harness.check(), S_OK);
    IPrintOemUni* plugin = harness.plugin();
    DWORD value = 0, needed = 0;
    BYTE small[3] = {};
    // Cleared before a failing call so that an error code left from earlier cannot satisfy the
    // check.
    SetLastError(0);
    // Three bytes cannot hold the four-byte signature: the call fails but still reports the size
    // to come back with.
    EXPECT_EQ(plugin->GetInfo(OEMGI_GETSIGNATURE, small, 3, &needed), E_FAIL);
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(plugin->GetInfo(OEMGI_GETSIGNATURE, &value, 4, &needed), S_OK);
    EXPECT_EQ(value, qxrender::kOemSignature);
    EXPECT_EQ(plugin->GetInfo(OEMGI_GETVERSION, &value, 4, &needed), S_OK);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(plugin->GetInfo(OEMGI_GETPUBLISHERINFO, &value, 4, &needed), E_FAIL);
    EXPECT_EQ(needed, 8u);
    SetLastError(0);
    EXPECT_EQ(plugin->GetInfo(OEMGI_GETINTERFACEVERSION, &value, 4, &needed), E_FAIL);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(plugin->GetInfo(OEMGI_GETVERSION, &value, 4, nullptr), E_FAIL);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    struct Case {
        const char* name;
        HRESULT result;
    };
    // Names match whole and by case: one changed letter or one added at the end already gives
    // S_FALSE.
    for (const Case c : {Case{"FilterGraphics", S_OK}, Case{"CommandCallback", S_OK},
                         Case{"ImageProcessing", S_OK}, Case{"filterGraphics", S_FALSE},
                         Case{"FilterGraphicsX", S_FALSE}, Case{"WritePrinter", S_FALSE}}) {
        EXPECT_EQ(plugin->GetImplementedMethod(const_cast<PSTR>(c.name)), c.result) << c.name;
    }
    // A second publication keeps the first interface.
    EXPECT_EQ(plugin->PublishDriverInterface(plugin), S_OK);
}

TEST(GdiPluginTest, PrivateDevModeThroughTheObject) {
    unidrv::PluginHarness harness(kPlugin, kRenderClass);
    ASSERT_EQ(harness.check(), S_OK);
    EXPECT_EQ(harness.privateDevMode().size(), 2628u);
    EXPECT_EQ(harness.publicDevMode().dmICMMethod, DWORD(DMICMMETHOD_SYSTEM));
    EXPECT_EQ(privatePart(harness).scale, 100);

    // The edit is made on a copy, so the harness's own block changes only through the merge.
    std::vector<BYTE> edited = harness.privateDevMode();
    reinterpret_cast<qxrender::OemDevMode*>(edited.data())->scale = 401;
    reinterpret_cast<qxrender::OemDevMode*>(edited.data())->adjustments[0] = 20;
    // The merge judges field by field: the scale of 401 is not taken and stays 100, while the
    // adjustment of 20 beside it is kept, and the call still succeeds.
    EXPECT_EQ(harness.mergePrivateDevMode(edited), S_OK);
    EXPECT_EQ(privatePart(harness).scale, 100);
    EXPECT_EQ(privatePart(harness).adjustments[0], 20);

    SetLastError(0);
    EXPECT_EQ(harness.plugin()->DevMode(7, nullptr), E_FAIL);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(GdiPluginTest, DeviceResolutionFollowsTheScaleAndHooksForwardToTheCore) {
    unidrv::PluginHarness harness(kPlugin, kRenderClass);
    ASSERT_EQ(harness.check(), S_OK);
    // Must come before enablePDEV, which fills the GDI info checked below.
    privatePart(harness).scale = 50;
    // A second BitBlt entry in the core's table is never the one called.
    harness.addCoreFunction(INDEX_DrvBitBlt, nullptr);
    ASSERT_EQ(harness.enablePDEV({40, 30, 0, 0, 40, 30}), S_OK);
    EXPECT_EQ(harness.gdiInfo().ulLogPixelsX, 150u);
    EXPECT_EQ(harness.gdiInfo().ulLogPixelsY, 150u);

    ASSERT_TRUE(harness.startDoc());
    const auto bitBlt =
        reinterpret_cast<PFN_DrvBitBlt>(reinterpret_cast<void*>(harness.hook(INDEX_DrvBitBlt)));
    ASSERT_NE(bitBlt, nullptr);
    // The two calls differ only in the last argument, the raster operation, and the core's answer
    // differs with it. That shows both the argument and the result pass through the hook.
    EXPECT_TRUE(bitBlt(harness.surface(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, 0xCCCC));
    EXPECT_FALSE(bitBlt(harness.surface(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, 0x0000));  // arguments reach the core unchanged
    EXPECT_EQ(harness.coreCalls()[INDEX_DrvBitBlt], 2);
    const auto realize = reinterpret_cast<PFN_DrvRealizeBrush>(
        reinterpret_cast<void*>(harness.hook(INDEX_DrvRealizeBrush)));
    EXPECT_TRUE(realize(nullptr, harness.surface(), nullptr, nullptr, nullptr, 0));
    harness.endDoc();
}

TEST(GdiPluginTest, APrintedPageComesOutAsALexantoJob) {
    unidrv::PluginHarness harness(kPlugin, kRenderClass);
    ASSERT_EQ(harness.check(), S_OK);
    harness.options() = {{"PaperSize", "8x12"},
                         {"RibbonType", "Matte"},
                         {"Lamguard", "OFF"},
                         {"BisectPage", "ON1CUT"}};
    harness.publicDevMode().dmCopies = 2;
    // A printable area of 60 by 90 dots, placed 10 across and 20 down on paper of 80 by 130.
    ASSERT_EQ(harness.enablePDEV({60, 90, 10, 20, 80, 130}), S_OK);
    ASSERT_TRUE(harness.startDoc());
    ASSERT_TRUE(harness.printPage(
        [](ULONG c, ULONG r, BYTE* dot) {
            dot[0] = BYTE(c);
            dot[1] = BYTE(r);
            dot[2] = 200;
        },
        16));
    ASSERT_TRUE(harness.endDoc());
    EXPECT_EQ(harness.coreCalls()[INDEX_DrvStartDoc], 1);
    EXPECT_EQ(harness.coreCalls()[INDEX_DrvStartPage], 1);
    EXPECT_EQ(harness.coreCalls()[INDEX_DrvEndDoc], 1);
    // The plug-in handles the bands itself and does not pass this call on, unlike the start of the
    // page.
    EXPECT_EQ(harness.coreCalls()[INDEX_DrvNextBand], 0);

    const auto job = printersim::readJob(harness.spooled());
    ASSERT_EQ(job.errorCode, 0);
    EXPECT_EQ(job.mediaCode, 4u);
    ASSERT_EQ(job.pages.size(), 1u);
    const auto& page = job.pages[0];
    // The page in the job spans the whole paper, not just the printable area.
    EXPECT_EQ(page.width, 80u);
    EXPECT_EQ(page.height, 130u);
    EXPECT_EQ(page.copies, 2u);
    // Rows follow one another at three bytes a dot: column 10 of row 20 starts at (20 * 80 + 10) *
    // 3 = 4830.
    auto pixel = [&](ULONG c, ULONG r) {
        const uint8_t* p = &page.rgb[(size_t(r) * page.width + c) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // Paper position is the painted position plus the offset: (10, 20) is dot (0, 0), and (69,
    // 109) is the last one, (59, 89). Column 9 lies in the left margin and stays white.
    EXPECT_EQ(pixel(10, 20), (std::vector<int>{0, 0, 200}));
    EXPECT_EQ(pixel(69, 109), (std::vector<int>{59, 89, 200}));
    EXPECT_EQ(pixel(9, 20), (std::vector<int>{255, 255, 255}));

    TallwindLexantoJobSettings reader;
    reader.setJob(harness.spooled().data(), uint32_t(harness.spooled().size()), true);
    reader.walkJob();
    ASSERT_EQ(reader.records().size(), 1u);
    // 65 is the middle of the 130 rows, and 12 and 118 lie equally far from the two ends.
    EXPECT_EQ(reader.records()[0].cutList, (std::vector<uint16_t>{12, 65, 118}));
    EXPECT_EQ(reader.jobMediaCode(), 4u);
}

TEST(GdiPluginTest, AResetDeviceCarriesTheDocumentOn) {
    unidrv::PluginHarness harness(kPlugin, kRenderClass);
    ASSERT_EQ(harness.check(), S_OK);
    ASSERT_EQ(harness.enablePDEV({20, 20, 0, 0, 20, 20}), S_OK);
    auto paint = [](ULONG, ULONG, BYTE* dot) { dot[0] = dot[1] = dot[2] = 0; };
    ASSERT_TRUE(harness.startDoc());
    ASSERT_TRUE(harness.printPage(paint));
    // Falls between two pages of one document: startDoc and endDoc run once each, and both pages
    // must end up in a single readable job.
    ASSERT_EQ(harness.resetPDEV(), S_OK);
    ASSERT_TRUE(harness.printPage(paint));
    ASSERT_TRUE(harness.endDoc());
    const auto job = printersim::readJob(harness.spooled());
    EXPECT_EQ(job.errorCode, 0);
    EXPECT_EQ(job.pages.size(), 2u);
}

TEST(GdiPluginTest, TheHookTableNamesTheTwentyNineEntryPointsInItsOrder) {
    unidrv::PluginHarness harness(kPlugin, kRenderClass);
    ASSERT_EQ(harness.check(), S_OK);
    const DRVENABLEDATA& table = harness.hooks();
    EXPECT_EQ(table.iDriverVersion, 0x10000u);
    const std::vector<ULONG> order = {12, 13, 19, 18, 20, 23, 14, 15, 16, 17, 31, 33, 32, 24, 35,
                                      34, 58, 57, 26, 27, 28, 53, 47, 37, 69, 70, 74, 71, 68};
    // Stops the test on a different count, so the loop below cannot read past the table's end.
    ASSERT_EQ(table.c, order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(table.pdrvfn[i].iFunc, order[i]) << "position " << i;
        EXPECT_NE(table.pdrvfn[i].pfn, nullptr) << "position " << i;
    }
}

TEST(GdiPluginTest, ARefusedWritePrinterFailsTheHookAndSkipsTheRestOfTheDocument) {
    unidrv::PluginHarness harness(kPlugin, kRenderClass);
    ASSERT_EQ(harness.check(), S_OK);
    harness.options() = {{"PaperSize", "8x10"}};
    // The page holds 120 * 150 * 3 = 54000 bytes of dots, against the 20000 the spooler will take.
    ASSERT_EQ(harness.enablePDEV({120, 150, 0, 0, 120, 150}), S_OK);
    auto paint = [](ULONG c, ULONG r, BYTE* dot) {
        dot[0] = BYTE(c);
        dot[1] = BYTE(r);
        dot[2] = 7;
    };
    // The spooler takes the start of the job and refuses the page's image.
    harness.refuseWritesBeyond(20000);
    ASSERT_TRUE(harness.startDoc());
    EXPECT_FALSE(harness.printPage(paint, 50));
    // Taken after the failure, as the mark against which the later calls must add nothing.
    const size_t spooled = harness.spooled().size();
    const size_t calls = harness.writePrinterCalls();
    EXPECT_LE(spooled, 20000u);

    // The rest of the document is skipped: no page, no end of job, no byte more.
    const auto startPage = reinterpret_cast<PFN_DrvStartPage>(
        reinterpret_cast<void*>(harness.hook(INDEX_DrvStartPage)));
    ASSERT_NE(startPage, nullptr);
    EXPECT_FALSE(startPage(harness.surface()));
    EXPECT_FALSE(harness.printPage(paint, 50));
    EXPECT_FALSE(harness.endDoc());
    EXPECT_EQ(harness.writePrinterCalls(), calls);
    EXPECT_EQ(harness.spooled().size(), spooled);
    EXPECT_EQ(harness.coreCalls()[INDEX_DrvEndDoc], 1);  // the core still ends its document

    // The next document starts afresh.
    harness.refuseWritesBeyond(SIZE_MAX);
    // The harness keeps the failed document's bytes, so the second job is cut out from this offset
    // before it is read.
    const size_t before = harness.spooled().size();
    ASSERT_TRUE(harness.startDoc());
    ASSERT_TRUE(harness.printPage(paint, 50));
    ASSERT_TRUE(harness.endDoc());
    const std::vector<uint8_t> second(harness.spooled().begin() + std::ptrdiff_t(before),
                                      harness.spooled().end());
    const auto job = printersim::readJob(second);
    EXPECT_EQ(job.errorCode, 0);
    EXPECT_EQ(job.pages.size(), 1u);
}

TEST(GdiPluginTest, APageImageThatCannotBeMadeFailsTheHook) {
    unidrv::PluginHarness harness(kPlugin, kRenderClass);
    ASSERT_EQ(harness.check(), S_OK);
    // A printable area no memory holds.
    const ULONG huge = 1u << 30;
    // 2^30 dots each way still fits a LONG but makes 2^60 dots. Enabling the device and starting
    // the document succeed all the same; the failure comes when the page starts.
    ASSERT_EQ(harness.enablePDEV({huge, huge, 0, 0, LONG(huge), LONG(huge)}), S_OK);
    ASSERT_TRUE(harness.startDoc());
    const auto startPage = reinterpret_cast<PFN_DrvStartPage>(
        reinterpret_cast<void*>(harness.hook(INDEX_DrvStartPage)));
    ASSERT_NE(startPage, nullptr);
    EXPECT_FALSE(startPage(harness.surface()));
    EXPECT_FALSE(harness.endDoc());
}

// A device set up at a depth the printer does not print from is refused when its
// document starts: nothing reaches the spooler, every later entry of the
// document fails, and the trace says why.
TEST(GdiPluginTest, ADeviceOfADepthThePrinterDoesNotPrintFromIsRefused) {
    for (const ULONG bits : {1ul, 4ul, 16ul, 32ul}) {
        SCOPED_TRACE(bits);
        // Made anew for each depth, and before the harness: the lines start empty and the copy is
        // loaded with tracing on.
        DebugOutput output;
        unidrv::PluginHarness harness(output.pluginCopy().c_str(), kRenderClass);
        ASSERT_EQ(harness.check(), S_OK);
        ASSERT_EQ(harness.enablePDEV({20, 30, 2, 2, 24, 34, bits}), S_OK);
        EXPECT_FALSE(harness.startDoc());
        EXPECT_FALSE(harness.printPage([](ULONG c, ULONG r, BYTE* dot) {
            dot[0] = BYTE(c);
            dot[1] = BYTE(r);
            dot[2] = 90;
        }));
        EXPECT_FALSE(harness.endDoc());
        EXPECT_EQ(harness.writePrinterCalls(), 0u);
        EXPECT_TRUE(harness.spooled().empty());
        EXPECT_EQ(harness.coreCalls()[INDEX_DrvEndDoc], 1);  // the core still ends its document

        const std::string why = "depth of " + std::to_string(bits) + " bits a dot";
        bool startRefused = false;
        for (const std::string& line : DebugOutput::lines()) {
            // All three pieces must stand in the same line, so a reason traced by one call and a
            // FALSE from another do not count.
            startRefused |= line.find("DrvStartDoc") != std::string::npos &&
                            line.find(why) != std::string::npos &&
                            line.find("-> FALSE") != std::string::npos;
        }
        EXPECT_TRUE(startRefused) << testing::PrintToString(DebugOutput::lines());
    }
}
