// The print queue dialog end to end: the real dialog, the task thread, the SDK and
// the image converter registered from the build tree, and a simulated printer on
// the USB bus that writes each printed page into a folder as a picture.
#include <gtest/gtest.h>
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "diagtool/tests/support/TaskThreadTestHost.h"
#include "print/PrintQueueDlg.h"
#include "vrk/win/Owners.h"

namespace {

using diagtest::PumpUntil;
using vrk::ComPtr;

// A picture as rows of blue-green-red pixels.
struct Picture {
    UINT width = 0;
    UINT height = 0;
    // Rows are packed with no padding: pixel (x, y) starts at byte 3 * (y * width + x), and the
    // code below relies on that stride.
    std::vector<uint8_t> bgr;
};

// The HRESULT is dropped, so a failure shows only as a null pointer, which Decode and Encode test
// before using it. COM must already be initialised on the calling thread; SetUp does that.
ComPtr<IWICImagingFactory> Wic() {
    ComPtr<IWICImagingFactory> factory;
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                     factory.putVoid());
    return factory;
}

// Reads the first frame only. The chain stops at the first failure, so no step runs on a pointer
// an earlier one failed to fill. On false the width and height may already be set, so a caller
// must not use the picture then.
bool Decode(const std::wstring& path, Picture& picture) {
    ComPtr<IWICImagingFactory> factory = Wic();
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICBitmapSource> converted;
    if (!factory ||
        FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) ||
        FAILED(frame->GetSize(&picture.width, &picture.height)) ||
        FAILED(WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame.get(), converted.put())))
        return false;
    // Starting from size_t(3) keeps the product out of 32-bit UINT arithmetic where size_t is
    // wider.
    picture.bgr.resize(size_t(3) * picture.width * picture.height);
    return SUCCEEDED(converted->CopyPixels(
        nullptr, 3 * picture.width, static_cast<UINT>(picture.bgr.size()), picture.bgr.data()));
}

// With sixteenBit the picture is written as 48-bit RGB, each 16-bit sample the level
// times 257, so it decodes to the same 8-bit picture.
bool Encode(const std::wstring& path, REFGUID container, const Picture& picture,
            bool sixteenBit = false) {
    ComPtr<IWICImagingFactory> factory = Wic();
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    const WICPixelFormatGUID wanted =
        sixteenBit ? GUID_WICPixelFormat48bppRGB : GUID_WICPixelFormat24bppBGR;
    // SetPixelFormat takes this by reference and may replace it with the nearest format the
    // encoder supports. The comparison with wanted below turns such a silent substitution into a
    // failure.
    WICPixelFormatGUID format = wanted;
    std::vector<uint8_t> pixels = picture.bgr;
    UINT bytesPerPixel = 3;
    if (sixteenBit) {
        std::vector<uint16_t> samples;
        samples.reserve(picture.bgr.size());
        for (size_t i = 0; i < picture.bgr.size(); i += 3) {
            // The stored order is blue, green, red and the target wants red first, so channels are
            // read backwards. Level 255 becomes 65535 and level 128 becomes 32896 (0x8080): both
            // bytes of a sample equal the level, and the product never exceeds 16 bits.
            for (int channel : {2, 1, 0})
                samples.push_back(uint16_t(picture.bgr[i + channel] * 257));
        }
        pixels.resize(2 * samples.size());
        memcpy(pixels.data(), samples.data(), pixels.size());
        bytesPerPixel = 6;
    }
    // WIC needs this order: stream, encoder, frame, then size and format before pixels, and the
    // frame committed before the encoder. Without both commits the file is not complete.
    return factory && SUCCEEDED(factory->CreateStream(stream.put())) &&
           SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
           SUCCEEDED(factory->CreateEncoder(container, nullptr, encoder.put())) &&
           SUCCEEDED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) &&
           SUCCEEDED(encoder->CreateNewFrame(frame.put(), nullptr)) &&
           SUCCEEDED(frame->Initialize(nullptr)) &&
           SUCCEEDED(frame->SetSize(picture.width, picture.height)) &&
           SUCCEEDED(frame->SetPixelFormat(&format)) && IsEqualGUID(format, wanted) &&
           SUCCEEDED(frame->WritePixels(picture.height, bytesPerPixel * picture.width,
                                        static_cast<UINT>(pixels.size()), pixels.data())) &&
           SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

// Colours that differ along both axes and between channels.
Picture Pattern(UINT width, UINT height, bool white = false) {
    // Every byte starts at 0xFF, so the white variant is finished as soon as the buffer exists.
    Picture picture{width, height, std::vector<uint8_t>(size_t(3) * width * height, 0xFF)};
    if (white) return picture;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            uint8_t* p = &picture.bgr[3 * (size_t(y) * width + x)];
            // The cast wraps modulo 256: column 2040 gives 255 and column 2048 gives 0 again.
            // Pictures wider than 2048 therefore repeat blue levels, while green and red still
            // tell such places apart by row and diagonal.
            p[0] = uint8_t(x / 8);
            p[1] = uint8_t(y / 16);
            p[2] = uint8_t((x + y) / 32);
        }
    return picture;
}

// The page a picture should print as: placed at (0, 0) on a page 2464 wide, white
// on the right, as many rows as it has up to the ribbon's most.
Picture ExpectedPage(const Picture& image, UINT maxRows) {
    Picture page{2464, std::min(image.height, maxRows), {}};
    page.bgr.assign(size_t(3) * page.width * page.height, 0xFF);
    // A picture 2000 wide leaves 464 white columns on the right; one 2600 wide loses its last 136.
    // The image is never scaled.
    const UINT columns = std::min(image.width, page.width);
    for (UINT y = 0; y < page.height; ++y)
        std::copy_n(&image.bgr[3 * size_t(y) * image.width], 3 * size_t(columns),
                    &page.bgr[3 * size_t(y) * page.width]);
    return page;
}

// What the dialog wrote into its status control and its button, in order, read off
// the UI thread's window calls.
struct DialogWatch {
    HWND dialog = nullptr;
    std::vector<std::wstring> statuses;
    std::vector<std::wstring> buttonTexts;
    // Counts replies to the dialog's job status polls. DriveDialog waits for the first one before
    // it cancels.
    int jobStatusReplies = 0;
    bool cancelAfterFirstStatus = false;
    bool cancelled = false;
    bool escapeSent = false;
    bool closedEarly = false;
    // Stays CLR_INVALID, which equals neither queue colour, unless DriveDialog saw the finished
    // dialog.
    COLORREF finalColour = CLR_INVALID;
    HHOOK hook = nullptr;
    // Set afresh with each DialogWatch, so the hang guard measures one dialog run and not the
    // whole test.
    DWORD started = GetTickCount();
};

// Hook and timer procedures take no context argument, so they reach the current run through these
// two pointers. Both are null outside RunDialog, and the callbacks test for that.
DialogWatch* g_watch = nullptr;
CPrintTestPrintsDlg* g_dialog = nullptr;

// Called on the dialog's own thread before the window procedure handles a sent message, so the
// lists need no lock. Posted messages do not pass through this kind of hook.
LRESULT CALLBACK WatchCalls(int code, WPARAM wParam, LPARAM lParam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && g_watch && call) {
        // The window does not exist until DoModal creates it, so the handle is picked up at the
        // first call that finds one.
        if (!g_watch->dialog && g_dialog) g_watch->dialog = g_dialog->GetSafeHwnd();
        const int id = GetDlgCtrlID(call->hwnd);
        const HWND parent = GetParent(call->hwnd);
        // The test for a null parent matters: before the dialog's handle is known, a top-level
        // window's null parent would equal the null handle.
        if (call->message == WM_SETTEXT && parent && parent == g_watch->dialog && call->lParam) {
            const std::wstring text = reinterpret_cast<const wchar_t*>(call->lParam);
            std::vector<std::wstring>* list = id == IDC_PQ_STATUS   ? &g_watch->statuses
                                              : id == IDC_PQ_BUTTON ? &g_watch->buttonTexts
                                                                    : nullptr;
            // Only repeats in a row are dropped, so polls that write the same status again leave
            // one entry. A text that returns later is kept: copies 1, 2, 1, 2 of two images stay
            // four entries.
            if (list && (list->empty() || list->back() != text)) list->push_back(text);
        }
        if (call->hwnd == g_watch->dialog && call->message == WM_GET_JOB_STATUS_TASK_DONE)
            ++g_watch->jobStatusReplies;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Counts the status control's pixels of a strong blue or red.
COLORREF DominantTextColour(HWND control) {
    // Paints any pending change first; otherwise the pixels read could still show the previous
    // status.
    UpdateWindow(control);
    RECT rect{};
    GetClientRect(control, &rect);
    HDC dc = GetDC(control);
    int blue = 0, red = 0;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) {
            const COLORREF c = GetPixel(dc, x, y);
            if (c == CLR_INVALID) continue;
            // Wide margins leave out the grey or white background, whose channels are about equal,
            // and most of the blended pixels at letter edges.
            if (GetBValue(c) > 160 && GetRValue(c) < 90 && GetGValue(c) < 90) ++blue;
            if (GetRValue(c) > 160 && GetBValue(c) < 90 && GetGValue(c) < 90) ++red;
        }
    ReleaseDC(control, dc);
    if (blue == 0 && red == 0) return CLR_INVALID;
    // Returns the named constant, not a sampled pixel, so tests compare which colour family won
    // and not an exact shade. A tie counts as red.
    return blue > red ? kQueueBlue : kQueueRed;
}

// Escape first (it must not close the dialog), a cancel when asked, and "Done"
// once the final status stands.
void CALLBACK DriveDialog(HWND, UINT, UINT_PTR, DWORD) {
    // The timer starts before the dialog has a window, so early ticks do nothing. Later ticks take
    // at most one step each, which lets the dialog handle a posted message before the next step is
    // chosen.
    if (!g_watch || !g_watch->dialog || !IsWindow(g_watch->dialog)) return;
    HWND button = GetDlgItem(g_watch->dialog, IDC_PQ_BUTTON);
    // A guard against a hang only, not a time limit of the behaviour.
    if (GetTickCount() - g_watch->started > 300000 && g_dialog) {
        // Ends DoModal with -1, a result no test expects, so a hang shows as a failed comparison.
        // The unsigned subtraction above stays right when the tick count wraps.
        g_dialog->EndDialog(-1);
        return;
    }
    if (!g_watch->escapeSent) {
        g_watch->escapeSent = true;
        // Posted and not sent, so the key goes through the modal message loop, where dialog keys
        // are handled. A sent message would go straight to the button's procedure and test
        // nothing.
        PostMessageW(button, WM_KEYDOWN, VK_ESCAPE, 0);
        return;
    }
    if (g_watch->cancelAfterFirstStatus && !g_watch->cancelled && g_watch->jobStatusReplies > 0) {
        // Set before posting, so the click is made once; later ticks go on to wait for the
        // finished state.
        g_watch->cancelled = true;
        PostMessageW(button, BM_CLICK, 0, 0);
        return;
    }
    wchar_t heading[128] = {};
    GetDlgItemTextW(g_watch->dialog, IDC_PQ_HEADING, heading, 128);
    wchar_t caption[32] = {};
    GetWindowTextW(button, caption, 32);
    // All three must hold: an empty heading, the caption "Done" and an enabled button. The caption
    // alone could be seen while the dialog is still changing over.
    if (heading[0] == 0 && std::wstring(caption) == L"Done" && IsWindowEnabled(button)) {
        // The colour has to be read before the click, because the click ends the dialog and the
        // control goes with it.
        g_watch->finalColour = DominantTextColour(GetDlgItem(g_watch->dialog, IDC_PQ_STATUS));
        PostMessageW(button, BM_CLICK, 0, 0);
    }
}

// The main dialog as the task thread and the print queue dialog see it: the
// pane's messages noted.
class QueueHost : public TaskThreadTestHost, public TabPageHost {
  public:
    QueueHost(IPrinter* printer, HWND main, const CString& name)
        : TaskThreadTestHost(printer, main, name) {}

    // Collects into the same list as MainProc does for WM_SHOW_MESSAGE, so a test finds a message
    // whichever way it came.
    void ShowMessage(const CString& text, MessageKind) override { messages.push_back(text.str()); }
    void ShowMessageId(UINT, MessageKind) override {}
    DWORD GetTaskThreadId() const override { return threadId; }
    bool IsPrinterSelected() const override { return true; }
    void OpenSelectedPrinter(const CString&) override {}
    UserPreferences& GetSettings() override { return settings; }
    // The qualified name is needed: a plain call would enter this same override again without end.
    CString GetProgramFolder() const override { return TaskThreadTestHost::GetProgramFolder(); }

    // Zero until SetUp has started the thread, which itself needs this host to exist first.
    DWORD threadId = 0;
    std::vector<std::wstring> messages;
    UserPreferences settings;
};

QueueHost* g_host = nullptr;
std::vector<int>* g_openReplies = nullptr;

// The main window: takes the task thread's messages for the pane and the open's reply.
LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SHOW_MESSAGE && g_host && lParam) {
        const auto* result = reinterpret_cast<const OperationResult*>(lParam);
        // The text is copied here, so nothing keeps the sender's pointer after the message
        // returns.
        if (!result->text.IsEmpty()) g_host->messages.push_back(result->text.str());
        return 0;
    }
    if (message == WM_OPEN_PRINTER_TASK_DONE && g_openReplies) {
        // SetUp hands this same vector to OpenOnTaskThread, so the reply is recorded where that
        // call can look for it.
        g_openReplies->push_back(static_cast<int>(wParam));
        return 0;
    }
    // Other application messages are swallowed, as this window has no use for them.
    if (message >= WM_APP) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

class PrintQueueDialogTest : public testing::Test {
  protected:
    // Runs once for each test suite, and PrintQueueCancelTest is a suite of its own that inherits
    // it, so a full run registers twice.
    static void SetUpTestSuite() { RegisterSdkAndConverter(); }

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        folder = std::filesystem::temp_directory_path() / ("PrintQueue" + serial);
        // Pages counts whatever lies in the folder, so anything left from an earlier run would
        // upset the page counts.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "pages");
        // PhaseMillis is virtual and called here, not in a constructor, so a derived fixture's
        // value takes effect.
        bus = std::make_unique<printersim::UsbBusPrinters>(std::vector<std::string>{
            "serial=" + serial + ",phase=" + std::to_string(PhaseMillis()) +
            ",ribbon=3,out=" + (folder / "pages").string()});
        ASSERT_TRUE(bus->ready()) << bus->error();
        ASSERT_EQ(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                                   reinterpret_cast<void**>(sdkPrinter.put())),
                  S_OK);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = MainProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"PrintQueueTestMain";
        // From the second test in the process on, the class already exists and this call fails;
        // the result is ignored because the first registration still serves.
        RegisterClassW(&windowClass);
        // A message-only window: it is never shown but can receive the task thread's messages.
        mainWindow = CreateWindowW(L"PrintQueueTestMain", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        host = std::make_unique<QueueHost>(sdkPrinter.get(), mainWindow, name);
        // Both pointers are set before the thread starts and the printer is opened, or MainProc
        // would drop the messages and the open's reply.
        g_host = host.get();
        g_openReplies = &openReplies;
        taskThread = std::make_unique<TaskThreadRun>(*host);
        ASSERT_TRUE(taskThread->Started());
        host->threadId = taskThread->Id();
        ASSERT_TRUE(OpenOnTaskThread(taskThread->Id(), mainWindow, openReplies));
    }

    void TearDown() override {
        // TearDown also runs when an assertion in SetUp failed, so the thread may not exist. When
        // it does, it must stop before the host it refers to is destroyed.
        if (taskThread) {
            EXPECT_TRUE(taskThread->Stop());
        }
        g_host = nullptr;
        g_openReplies = nullptr;
        DestroyWindow(mainWindow);
        host.reset();
        sdkPrinter.put();
        bus.reset();
        // With an error code the removal does not throw if a file is still held open.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        CoUninitialize();
    }

    // Prints slow enough (six phases of half a second each) that the status polls
    // meet every copy.
    virtual unsigned PhaseMillis() const { return 500; }

    // A failed write is recorded but the path is still returned, so the test goes on and may
    // report further failures.
    std::wstring Fixture(const wchar_t* fileName, REFGUID container, const Picture& picture) {
        const std::wstring path = (folder / fileName).wstring();
        EXPECT_TRUE(Encode(path, container, picture));
        return path;
    }

    // A job-language file as a client writes one with the SDK's LexantoBuilder: one
    // page of a flat colour that asks for the copies given.
    std::wstring JobFile(const wchar_t* fileName, short copies) {
        const std::wstring path = (folder / fileName).wstring();
        ComPtr<ILexantoBuilder> builder;
        EXPECT_EQ(CoCreateInstance(CLSID_LexantoBuilder, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ILexantoBuilder, builder.putVoid()),
                  S_OK);
        if (!builder) return path;
        constexpr long kWidth = 2464;
        constexpr long kHeight = 1500;
        // Every byte is the same, so the order of planes or channels in the buffer cannot affect
        // the page.
        const std::vector<uint8_t> planes(size_t(3) * kWidth * kHeight, 0x80);
        vrk::Variant image;
        EXPECT_EQ(VectorToVariant(planes.data(), planes.data() + planes.size(), image.get()), S_OK);
        const vrk::Bstr name(path);
        long jobId = -1;
        // The calls nest: file, job, page, image, closed again from the inside out. The copies are
        // set before the job begins.
        EXPECT_EQ(builder->Open(name.get()), S_OK);
        EXPECT_EQ(builder->put_PrintCopies(copies), S_OK);
        EXPECT_EQ(builder->BeginJob(JobPrint, &jobId), S_OK);
        EXPECT_EQ(builder->SetImageSizePixels(kWidth, kHeight), S_OK);
        EXPECT_EQ(builder->BeginPage(kWidth, kHeight), S_OK);
        EXPECT_EQ(builder->SendImageBuffer(*image.get()), S_OK);
        EXPECT_EQ(builder->EndPage(), S_OK);
        EXPECT_EQ(builder->EndJob(), S_OK);
        EXPECT_EQ(builder->Close(), S_OK);
        return path;
    }

    // Changes the simulator's ribbon from the 3 that SetUp gives it. The tests expect at most 3624
    // rows on ribbon 3 and 3024 on ribbon 1.
    void InstallRibbon(int ribbon) {
        ASSERT_TRUE(bus->control("fault " + serial + " media " + std::to_string(ribbon) + " 1"));
    }

    // Blocks until the dialog ends and returns its result: the tests expect 1 for completed, 2 for
    // canceled and 3 for failed. What the dialog showed stays in watch until the next run.
    INT_PTR RunDialog(std::vector<PrintListItem> list, uint16_t copies, bool collate,
                      bool printInfo, bool cancel = false,
                      PrintSource source = PrintSource::ImageFiles) {
        CPrintTestPrintsDlg dialog(std::move(list), source, copies, collate, printInfo, true,
                                   host.get(), nullptr);
        // The reset must come before the cancel flag is set and before the hook is installed, or
        // it would wipe them out.
        watch = DialogWatch{};
        watch.cancelAfterFirstStatus = cancel;
        g_watch = &watch;
        watch.hook = SetWindowsHookExW(WH_CALLWNDPROC, WatchCalls, nullptr, GetCurrentThreadId());
        // With no window given, the system picks the timer's id, and KillTimer needs that returned
        // value. The modal loop dispatches the ticks.
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, DriveDialog);
        // The hook finds the dialog's window once it exists.
        g_dialog = &dialog;
        const INT_PTR result = dialog.DoModal();
        g_dialog = nullptr;
        KillTimer(nullptr, timer);
        UnhookWindowsHookEx(watch.hook);
        g_watch = nullptr;
        return result;
    }

    // The printed pages, by job id and page file, once as many as expected are there.
    std::vector<std::wstring> Pages(size_t expected) {
        std::vector<std::wstring> pages;
        PumpUntil([&] {
            // The folder is listed again on each try, so without this the same files would be
            // counted several times.
            pages.clear();
            for (const auto& entry : std::filesystem::directory_iterator(folder / "pages"))
                pages.push_back(entry.path().wstring());
            // Extra pages also satisfy the wait and are returned. If the wait gives up, fewer come
            // back, so callers must check the size before indexing.
            return pages.size() >= expected;
        });
        // Job ids count up: sorting by the number after "job" keeps print order.
        std::sort(pages.begin(), pages.end(), [](const std::wstring& a, const std::wstring& b) {
            auto job = [](const std::wstring& p) {
                const size_t at = p.rfind(L"-job");
                // Skips the four characters of "-job"; stoi then stops at the first non-digit.
                // Compared as text, job 10 would sort before job 9.
                return std::stoi(p.substr(at + 4));
            };
            return job(a) != job(b) ? job(a) < job(b) : a < b;
        });
        return pages;
    }

    // A failed assertion here leaves only this helper; the calling test goes on to its next page.
    static void ExpectPage(const std::wstring& pagePath, const Picture& expected) {
        Picture printed;
        ASSERT_TRUE(Decode(pagePath, printed)) << std::string(pagePath.begin(), pagePath.end());
        ASSERT_EQ(printed.width, expected.width);
        ASSERT_EQ(printed.height, expected.height);
        // Bytes are counted and checked once, as an expectation per byte could print millions of
        // failures.
        size_t differing = 0;
        for (size_t i = 0; i < printed.bgr.size(); ++i)
            differing += printed.bgr[i] != expected.bgr[i];
        EXPECT_EQ(differing, 0u) << std::string(pagePath.begin(), pagePath.end());
    }

    // Must stay declared before name, whose initialiser reads it.
    const std::string serial = printersim::UsbBusPrinters::uniqueSerial("Q");
    const CString name = CString(std::wstring(serial.begin(), serial.end()));
    std::filesystem::path folder;
    std::unique_ptr<printersim::UsbBusPrinters> bus;
    vrk::ComPtr<IPrinter> sdkPrinter;
    HWND mainWindow = nullptr;
    std::vector<int> openReplies;
    std::unique_ptr<QueueHost> host;
    std::unique_ptr<TaskThreadRun> taskThread;
    DialogWatch watch;
};

}  // namespace

TEST_F(PrintQueueDialogTest, TwoImagesOfTwoCopiesPrintAsTwoJobsPlacedOnTheRibbonsPage) {
    const Picture narrow = Pattern(2000, 1600);
    const Picture tall = Pattern(2600, 3700);
    const std::wstring first = Fixture(L"narrow.tif", GUID_ContainerFormatTiff, narrow);
    const std::wstring second = Fixture(L"tall.jpg", GUID_ContainerFormatJpeg, tall);
    // JPEG is lossy, so the expected page is built from the decoded file and not from the pattern
    // that was encoded.
    Picture tallDecoded;
    ASSERT_TRUE(Decode(second, tallDecoded));

    EXPECT_EQ(RunDialog({{true, first}, {true, second}}, 2, false, false), 1);
    // Without collation each image prints all its copies before the next starts, so the numbering
    // begins again at 1. The last line reports the second image's final copy.
    const std::vector<std::wstring> want = {L"Printing copy 1", L"Printing copy 2",
                                            L"Printing copy 1", L"Printing copy 2",
                                            L"Completed copy 2"};
    EXPECT_EQ(watch.statuses, want);
    EXPECT_EQ(watch.finalColour, kQueueBlue);
    EXPECT_TRUE(watch.escapeSent);

    // Two jobs of two copies leave two pictures, not four: the copies belong to the job.
    const std::vector<std::wstring> pages = Pages(2);
    ASSERT_EQ(pages.size(), 2u);
    ExpectPage(pages[0], ExpectedPage(narrow, 3624));
    ExpectPage(pages[1], ExpectedPage(tallDecoded, 3624));
}

TEST_F(PrintQueueDialogTest, CollatedCopiesPrintAsOneJobPerCopyPassAfterPass) {
    InstallRibbon(1);
    const Picture a = Pattern(2464, 3700);
    Picture b = Pattern(1800, 1500);
    // Inverted so that the two pictures differ where they overlap: the top left pixel is black in
    // a and white in b. A wrong order of pages would show.
    for (uint8_t& byte : b.bgr) byte = uint8_t(255 - byte);
    const std::wstring first = Fixture(L"a.tif", GUID_ContainerFormatTiff, a);
    const std::wstring second = Fixture(L"b.tif", GUID_ContainerFormatTiff, b);

    // The unchecked item names a file the test never creates; it must be skipped and not opened.
    EXPECT_EQ(
        RunDialog({{true, first}, {false, L"C:\\unchecked.tif"}, {true, second}}, 2, true, false),
        1);
    EXPECT_EQ(watch.statuses.back(), L"Completed copy 2");
    // Two passes over two checked images make four jobs, in the order a, b, a, b.
    const std::vector<std::wstring> pages = Pages(4);
    ASSERT_EQ(pages.size(), 4u);
    ExpectPage(pages[0], ExpectedPage(a, 3024));
    ExpectPage(pages[1], ExpectedPage(b, 3024));
    ExpectPage(pages[2], ExpectedPage(a, 3024));
    ExpectPage(pages[3], ExpectedPage(b, 3024));
}

TEST_F(PrintQueueDialogTest, PrinterInformationInksOnlyTheStripsBand) {
    // On an all-white image, any other colour on the page must come from the information strip.
    const std::wstring white =
        Fixture(L"white.tif", GUID_ContainerFormatTiff, Pattern(2464, 1600, true));
    EXPECT_EQ(RunDialog({{true, white}}, 1, false, true), 1);
    const std::vector<std::wstring> pages = Pages(1);
    ASSERT_EQ(pages.size(), 1u);
    Picture printed;
    ASSERT_TRUE(Decode(pages[0], printed));
    ASSERT_EQ(printed.height, 1600u);
    // The box starts inside out. If no pixel is inked, left stays at UINT_MAX and right at 0, and
    // the assertion after the loop fails.
    UINT left = UINT_MAX, right = 0, top = UINT_MAX, bottom = 0;
    for (UINT y = 0; y < printed.height; ++y)
        for (UINT x = 0; x < printed.width; ++x) {
            const uint8_t* p = &printed.bgr[3 * (size_t(y) * printed.width + x)];
            if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    ASSERT_LE(left, right) << "no strip printed";
    // Together the limits allow columns 140 to 2339 and rows 65 to 124, a band 2200 wide and 60
    // high.
    EXPECT_GE(left, 140u);
    EXPECT_LE(right, 2339u);
    EXPECT_GE(top, 65u);
    EXPECT_LE(bottom, 124u);
}

TEST_F(PrintQueueDialogTest, AnImageTooShortForThePrinterFailsTheFirstCopy) {
    const std::wstring shortImage =
        Fixture(L"short.tif", GUID_ContainerFormatTiff, Pattern(2464, 1000));
    EXPECT_EQ(RunDialog({{true, shortImage}}, 1, false, false), 3);
    EXPECT_EQ(watch.statuses.back(), L"Failed at copy 1");
    EXPECT_EQ(watch.finalColour, kQueueRed);
    // Searched for in the whole list, since other messages may stand beside it. It names the file
    // without its folder.
    EXPECT_NE(std::find(host->messages.begin(), host->messages.end(),
                        L"ERROR: Image height for short.tif is less than the allowed minimum of "
                        L"1500 pixels."),
              host->messages.end());
}

// A job-language file goes to the printer unchanged and prints the one copy it
// asks for, whatever Copies says: the dialog ends when the printer reports the job
// completed, with the copy the printer reports.
TEST_F(PrintQueueDialogTest, AJobFileEndsCompletedWithTheCopyThePrinterReports) {
    const std::wstring file = JobFile(L"one-copy.lxo", 1);
    // The folder is not emptied between the two runs, so the count grows: one page after the
    // first, two after the second.
    size_t printed = 0;
    for (uint16_t copies : {3, 1}) {
        SCOPED_TRACE(copies);
        EXPECT_EQ(RunDialog({{true, file}}, copies, false, false, false, PrintSource::JobFiles), 1);
        const std::vector<std::wstring> want = {L"Printing copy 1", L"Completed copy 1"};
        EXPECT_EQ(watch.statuses, want);
        EXPECT_EQ(watch.finalColour, kQueueBlue);
        ++printed;
        EXPECT_EQ(Pages(printed).size(), printed);
    }
}

// The dialog cancels the remaining copies only while a copy ejects, which it learns
// from its status polls, one each half second. Phases of 2.5 s leave room for a poll
// held up by a busy machine.
class PrintQueueCancelTest : public PrintQueueDialogTest {
  protected:
    // At six phases a copy takes about 15 seconds, so even three uncancelled copies stay well
    // under the five-minute guard in DriveDialog.
    unsigned PhaseMillis() const override { return 2500; }
};

TEST_F(PrintQueueCancelTest, CancelStopsTheRemainingCopiesAndEndsCanceled) {
    const std::wstring image =
        Fixture(L"copies.tif", GUID_ContainerFormatTiff, Pattern(2464, 1500));
    EXPECT_EQ(RunDialog({{true, image}}, 3, false, false, true), 2);
    ASSERT_FALSE(watch.statuses.empty());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The copy number depends on timing, so the next check rules out only the last copy.
    EXPECT_EQ(watch.statuses.back().rfind(L"Canceled at copy ", 0), 0u) << watch.statuses.back();
    EXPECT_NE(watch.statuses.back(), L"Canceled at copy 3");
    EXPECT_EQ(watch.finalColour, kQueueBlue);
    EXPECT_EQ(watch.buttonTexts.front(), L"Cancel");
}

// WIC cannot turn a 48-bit TIFF straight into 24-bit BGR under every decoder; the
// converter must still print it, level for level.
TEST_F(PrintQueueDialogTest, ASixteenBitTiffPrintsThroughTheQueue) {
    const Picture image = Pattern(2464, 1600);
    const std::wstring path = (folder / L"sixteen.tif").wstring();
    // Calls Encode directly because Fixture has no way to ask for 16-bit samples.
    ASSERT_TRUE(Encode(path, GUID_ContainerFormatTiff, image, true));

    EXPECT_EQ(RunDialog({{true, path}}, 1, false, false), 1);
    const std::vector<std::wstring> want = {L"Printing copy 1", L"Completed copy 1"};
    EXPECT_EQ(watch.statuses, want);
    EXPECT_EQ(watch.finalColour, kQueueBlue);
    const std::vector<std::wstring> pages = Pages(1);
    ASSERT_EQ(pages.size(), 1u);
    // Compared with the 8-bit pattern byte for byte: each sample is its level times 257, so a
    // correct conversion loses nothing.
    ExpectPage(pages[0], ExpectedPage(image, 3624));
}
