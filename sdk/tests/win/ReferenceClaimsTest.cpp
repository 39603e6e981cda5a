// Runs what the SDK reference (sdk/REFERENCE.md) says a client sees: error texts,
// defaults and ranges, flags, bands, byte orders and layouts of the QWP answers, job
// statuses and counts, the ribbon rules, reset and firmware update, from C++ through
// the vtable and from VBScript through cscript, against simulated printers on the
// simulated USB bus. Every check takes its expected value out of the reference's own
// words (each claim is found by a pattern over its text, line breaks folded), so a
// claim changed to be wrong, or no longer made, fails here. ReferenceTest.cpp holds
// the reference's shape against the type library.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "PrinterJobs.h"
#include "ReferenceText.h"
#include "SdkTestSupport.h"
#include "printer-sim/busdriver/tests/support/UsbBusPrinters.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "sdk/tests/support/win/HeldJob.h"
#include "vrk/tests/support/win/ProcessStart.h"
#include "vrk/win/Owners.h"

namespace vrk::sdk::test {
namespace {

using vrk::Bstr;
using vrk::ComPtr;
using vrk::Variant;

// How many claims of the reference were run; reported when the program ends.
int g_claims = 0;

class ClaimCount : public testing::Environment {
  public:
    void TearDown() override {
        std::cout << "[ reference ] " << g_claims << " claims of the reference checked\n";
    }
};
testing::Environment* const claimCount = testing::AddGlobalTestEnvironment(new ClaimCount);

const std::string& reference() {
    static const std::string text = foldedReferenceText();
    return text;
}

// The captures of the reference's claim `pattern` (an ECMAScript regular expression
// over the folded text); empty, and the test failed, when the reference does not say it.
std::vector<std::string> says(const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(reference(), match, std::regex(pattern))) {
        ADD_FAILURE() << "the reference no longer says: " << pattern;
        return {};
    }
    ++g_claims;
    std::vector<std::string> captures;
    for (size_t i = 1; i < match.size(); ++i) captures.push_back(match[i].str());
    return captures;
}

long number(const std::string& text) {
    return static_cast<long>(std::stoul(text, nullptr, 0));
}

// The text the server's message table holds for a code, as the event log shows it.
std::string messageText(uint16_t code) {
    static const HMODULE module =
        LoadLibraryExW(dllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       module, 0xC0000000u | code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                       reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result(text != nullptr ? text : "", length);
    LocalFree(text);
    return result;
}

std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// The operation's description as a client reads it: after a failed call.
std::string description() {
    return narrow(errorDescription());
}

// Every row of the error table names its code's text as the server holds it, and every
// code quoted with its text elsewhere in the reference quotes that text (a quote
// ending in "..." quotes the text's beginning).
TEST(ReferenceClaimsText, ErrorTextsAreTheServersOwn) {
    std::vector<std::string> duplicates;
    const auto sections = readReferenceSections(duplicates);
    const auto errors = sections.find("TWPM380ErrorEnum");
    ASSERT_NE(errors, sections.end());
    ASSERT_GT(errors->second.rows.size(), 100u);
    for (const ReferenceRow& row : errors->second.rows) {
        ASSERT_EQ(row.cells.size(), 3u) << row.text;
        const auto code = static_cast<uint16_t>(number(row.cells[1]) & 0xFFFF);
        EXPECT_EQ(messageText(code), row.cells[2] + "\r\n") << row.name;
        ++g_claims;
    }
    const std::regex quoted(R"re(0x8004([0-9A-F]{4})\)?,? \(?(?:`\w+`, )?"([^"]+)")re");
    const std::string& text = reference();
    int quotes = 0;
    for (auto at = std::sregex_iterator(text.begin(), text.end(), quoted);
         at != std::sregex_iterator(); ++at, ++quotes, ++g_claims) {
        const auto code = static_cast<uint16_t>(std::stoul((*at)[1].str(), nullptr, 16));
        std::string claimed = (*at)[2].str();
        const std::string held = messageText(code);
        if (claimed.size() > 3 && claimed.compare(claimed.size() - 3, 3, "...") == 0) {
            claimed.resize(claimed.size() - 3);
            EXPECT_EQ(held.substr(0, claimed.size()), claimed) << (*at)[0].str();
        } else {
            EXPECT_EQ(held, claimed + "\r\n") << (*at)[0].str();
        }
    }
    EXPECT_GE(quotes, 8);
}

// The members of IPrinterBase that are properties, set and read late-bound as a
// script does, on a fresh Printer and LexantoBuilder: the default each row names
// and the range its "fails with" cell gives (or the values it lists).
TEST(ReferenceClaimsText, PropertyDefaultsAndRanges) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    std::vector<std::string> duplicates;
    const auto sections = readReferenceSections(duplicates);
    const auto base = sections.find("IPrinterBase");
    ASSERT_NE(base, sections.end());
    int ranges = 0, defaults = 0;
    for (const CLSID& clsid : {CLSID_Printer, CLSID_LexantoBuilder}) {
        ComPtr<IDispatch> object;
        ASSERT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.putVoid()),
            S_OK);
        for (const ReferenceRow& row : base->second.rows) {
            if (row.cells.size() < 5 || row.cells[1].rfind("property", 0) != 0) continue;
            SCOPED_TRACE(row.name);
            std::wstring wide(row.name.begin(), row.name.end());
            LPOLESTR names[] = {wide.data()};
            DISPID id = 0;
            ASSERT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
            auto get = [&] {
                DISPPARAMS none{};
                Variant value;
                EXPECT_EQ(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                         &none, value.get(), nullptr, nullptr),
                          S_OK);
                Variant asLong;
                VariantChangeType(asLong.get(), value.get(), 0, VT_I4);
                return static_cast<long>(V_I4(asLong.get()));
            };
            auto put = [&](long value) {
                VARIANT argument;
                VariantInit(&argument);
                V_VT(&argument) = VT_I4;
                V_I4(&argument) = value;
                DISPID named = DISPID_PROPERTYPUT;
                DISPPARAMS params{&argument, &named, 1, 1};
                EXCEPINFO info{};
                const HRESULT hr =
                    object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params,
                                   nullptr, &info, nullptr);
                SysFreeString(info.bstrSource);
                SysFreeString(info.bstrDescription);
                SysFreeString(info.bstrHelpFile);
                return hr == DISP_E_EXCEPTION ? info.scode : hr;
            };
            const std::string& does = row.cells[3];
            const std::string& fails = row.cells[4];
            std::smatch match;
            // The default: "default N", "N (default", "(N, default)", "default on/off".
            if (std::regex_search(does, match, std::regex(R"re(default (-?\d+)\b)re")) ||
                std::regex_search(does, match, std::regex(R"re((\d+) \(default)re")) ||
                std::regex_search(does, match, std::regex(R"re(\((\d+), default)re"))) {
                EXPECT_EQ(get(), number(match[1].str())) << "default";
                ++defaults;
            } else if (std::regex_search(does, match, std::regex(R"re(default (on|off))re"))) {
                EXPECT_EQ(get(), match[1].str() == "on" ? -1 : 0) << "default";
                ++defaults;
            }
            std::vector<long> allowed;
            if (std::regex_search(fails, match,
                                  std::regex(R"re(E_INVALIDARG outside (\d+) to (\d+))re"))) {
                for (long v = number(match[1].str()); v <= number(match[2].str()); ++v)
                    allowed.push_back(v);
            } else if (fails.find("E_INVALIDARG for other values") != std::string::npos) {
                const std::regex listed(R"re((?:^|[ ,:])(\d+) \(|\((\d+)[,)])re");
                for (auto at = std::sregex_iterator(does.begin(), does.end(), listed);
                     at != std::sregex_iterator(); ++at) {
                    allowed.push_back(number((*at)[1].matched ? (*at)[1].str() : (*at)[2].str()));
                }
            }
            if (allowed.empty()) continue;
            ++ranges;
            const long low = *std::min_element(allowed.begin(), allowed.end());
            const long high = *std::max_element(allowed.begin(), allowed.end());
            for (long v = low - 1; v <= high + 2; ++v) {
                const bool ok = std::find(allowed.begin(), allowed.end(), v) != allowed.end();
                EXPECT_EQ(put(v), ok ? S_OK : E_INVALIDARG) << v;
                if (ok) {
                    EXPECT_EQ(get(), v);
                }
            }
        }
    }
    g_claims += defaults + ranges;
    EXPECT_GE(defaults, 2 * 8);
    EXPECT_GE(ranges, 2 * 6);
    CoUninitialize();
}

// What the reference says a script sees, from the VBScript client's report.
TEST(ReferenceClaimsText, WhatAScriptSees) {
    const auto folder = freshFolder("ReferenceClaimsScript");
    const auto report = folder / "report.txt";
    const std::wstring command =
        L"cscript.exe //nologo \"" + besideThisProgram(L"reference_claims.vbs") + L"\" \"" +
        (folder / "job.lxo").wstring() + L"\" \"" + report.wstring() + L"\"";
    ASSERT_EQ(testsupport::runProcess(command), 0u);
    std::map<std::string, std::string> seen;
    {
        std::ifstream lines(report);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos) seen[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    ASSERT_EQ(seen["End"], "reached") << "the script stopped early";
    auto shown = [](std::string text) {  // the report's \r and \n
        for (const char* escape : {"\\r", "\\n"}) {
            for (size_t at; (at = text.find(escape)) != std::string::npos;)
                text.replace(at, 2, escape[1] == 'r' ? "\r" : "\n");
        }
        return text;
    };

    // Band value types, as VarType numbers.
    auto types = says(
        R"re(writes `LineCount` and `LineOffset` as VT_I4 \(VBScript `vbLong`, (\d+)\), `Plane` and `DoneFlag` as VT_I2 \(`vbInteger`, (\d+)\))re");
    if (types.size() == 2) {
        EXPECT_EQ(seen["VarType.LineCount"], types[0]);
        EXPECT_EQ(seen["VarType.LineOffset"], types[0]);
        EXPECT_EQ(seen["VarType.Plane"], types[1]);
        EXPECT_EQ(seen["VarType.DoneFlag"], types[1]);
    }
    // Flags from a script.
    auto flag = says(R"re(`printer.Lamguard = 1` turns lamination (on|off))re");
    if (!flag.empty()) {
        EXPECT_EQ(seen["Lamguard.After1"], flag[0] == "on" ? "-1" : "0");
    }
    auto zero = says(
        R"re(any number other than 0 is on \(`printer\.Lamguard = 1` turns lamination on\) and 0 is (off|on))re");
    if (!zero.empty()) {
        EXPECT_EQ(seen["Lamguard.After0"], zero[0] == "on" ? "-1" : "0");
    }
    // VBScript's numbers for the automation layer's codes; no text of the SDK.
    auto numbers = says(
        R"re(`Err\.Number` (\d+) \("Type mismatch"\) for DISP_E_TYPEMISMATCH \(0x80020005\) and (\d+) \("Overflow"\) for DISP_E_OVERFLOW)re");
    if (numbers.size() == 2) {
        EXPECT_EQ(seen["ByteOfText.Number"], numbers[0]);
        EXPECT_EQ(seen["ByteOf300.Number"], numbers[1]);
        EXPECT_EQ(seen["EmptyRequest.Number"], numbers[0]);
    }
    // A script's empty byte array.
    if (!says(
             R"re(`Utilities` turns an empty array of Variants into VT_EMPTY, which the members that take bytes refuse \(DISP_E_TYPEMISMATCH\))re")
             .empty()) {
        EXPECT_EQ(seen["EmptyBytes.VarType"], "0");
    }
    // Descriptions: with CR LF from the table, without it for the code without text
    // and for an argument the SDK refuses itself.
    auto example =
        says(R"re(for example "(BeginPage Failed! - Invalid page settings\.)" \+ CR LF)re");
    if (!example.empty()) {
        EXPECT_EQ(shown(seen["WidePage.Description"]), example[0] + "\r\n");
    }
    auto own = says(
        R"re(an argument the SDK refuses itself \(E_INVALIDARG, E_POINTER\) gives "(Win32 error\.)", after the method's name \+ "( Failed!)" \+ LF when a method refuses it \(a property's refusal has the text (alone)\))re");
    if (own.size() == 3) {
        EXPECT_EQ(shown(seen["NoCopies.Description"]), own[0]) << "the text " << own[2];
        EXPECT_EQ(seen["NoCopies.Number"], std::to_string(static_cast<long>(E_INVALIDARG)));
        EXPECT_EQ(shown(seen["ShortImage.Description"]),
                  "SendImageBuffer" + own[1] + "\n" + own[0]);
        EXPECT_EQ(seen["ShortImage.Number"], std::to_string(static_cast<long>(E_INVALIDARG)));
    }
    auto outside = says(R"re(for example "(OpenJob Failed! - No assigned message string\.)")re");
    if (!outside.empty()) {
        EXPECT_EQ(shown(seen["QwpWithoutPrinter.Description"]), outside[0]);
    }
    std::filesystem::remove_all(folder);
}

// The reference's JScript recipe for an array of Variants, run as it stands, on an
// array longer than the number keys it warns of can hold.
TEST(ReferenceClaimsText, JScriptArrayRecipeHoldsLongArrays) {
    const auto recipe = says(
        R"re(while text keys hold arrays of any length: ```js (function toVariants\(list\) \{.*?\n?\}) var bytes)re");
    ASSERT_EQ(recipe.size(), 1u);
    const auto folder = freshFolder("ReferenceClaimsRecipe");
    const auto script = folder / "recipe.js";
    {
        std::ofstream js(script);
        // A script error ends cscript under Wine with exit code 0: success is 3.
        js << "var util = new ActiveXObject(\"TWPM380.Utilities\");\n"
           << recipe[0] << "\n"
           << "var list = [];\n"
           << "for (var i = 0; i < 3000; ++i) list.push((i * 7) & 255);\n"
           << "var back = new VBArray(util.ByteArrayToVariantArray(\n"
           << "    util.VariantArrayToByteArray(toVariants(list)))).toArray();\n"
           << "var same = back.length == list.length;\n"
           << "for (var i = 0; same && i < list.length; ++i) same = back[i] == list[i];\n"
           << "WScript.Quit(same ? 3 : 1);\n";
    }
    EXPECT_EQ(testsupport::runProcess(L"cscript.exe //nologo \"" + script.wstring() + L"\""), 3u);
    std::filesystem::remove_all(folder);
}

// A Printer is not an IPrinterBase object.
TEST(ReferenceClaimsText, PrinterAnswersItsInterfaces) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        ComPtr<IPrinter> printer;
        ASSERT_EQ(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                                   printer.putVoid()),
                  S_OK);
        const auto answer = says(
            R"re(`QueryInterface` for `IID_IPrinterBase` with (\w+); it gives out `IPrinter`, `IDispatch`, `ISupportErrorInfo` and `IUnknown`)re");
        ComPtr<IUnknown> unknown;
        if (!answer.empty()) {
            EXPECT_EQ(printer->QueryInterface(IID_IPrinterBase, unknown.putVoid()),
                      answer[0] == "E_NOINTERFACE" ? E_NOINTERFACE : S_OK);
        }
        for (const IID& iid : {IID_IPrinter, IID_IDispatch, IID_ISupportErrorInfo, IID_IUnknown})
            EXPECT_EQ(printer->QueryInterface(iid, unknown.putVoid()), S_OK);
        // A QWP object without an open printer, from C++: the same text, no CR LF.
        ComPtr<IQWP> qwp;
        ASSERT_EQ(printer->get_QWPInterface(qwp.put()), S_OK);
        LONG id = 0;
        const auto code = says(
            R"re(it works while that Printer has a printer open and fails with (0x[0-9A-F]{8}) before `Open`)re");
        if (!code.empty()) {
            EXPECT_EQ(qwp->OpenJob(&id), static_cast<HRESULT>(number(code[0])));
        }
        EXPECT_EQ(description(), "OpenJob Failed! - No assigned message string.");
    }
    CoUninitialize();
}

// The vtable's flags.
TEST(ReferenceClaimsText, FlagsThroughTheVtable) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        ComPtr<IPrinter> printer;
        ASSERT_EQ(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                                   printer.putVoid()),
                  S_OK);
        const auto flag = says(R"re(`put_Lamguard\((-?\d+)\)` leaves lamination (off|on))re");
        if (flag.size() == 2) {
            ASSERT_EQ(printer->put_Lamguard(VARIANT_TRUE), S_OK);
            ASSERT_EQ(printer->put_Lamguard(static_cast<VARIANT_BOOL>(number(flag[0]))), S_OK);
            VARIANT_BOOL value = 0;
            printer->get_Lamguard(&value);
            EXPECT_EQ(value, flag[1] == "on" ? VARIANT_TRUE : VARIANT_FALSE);
        }
    }
    CoUninitialize();
}

// The band sizes across planes, from the LexantoBuilder (bands of at most 600 rows).
TEST(ReferenceClaimsText, BandSizesAcrossPlanes) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    const auto folder = freshFolder("ReferenceClaimsBands");
    {
        const auto claim = says(
            R"re(with bands of at most (\d+) rows, a BGR planar image (\d+) rows high is asked for in bands of (\d+) and (\d+) rows of plane 0, (\d+) and (\d+) of plane 1, (\d+) and (\d+) of plane 2)re");
        const auto limit = says(R"re(LexantoBuilder asks for at most (\d+) rows)re");
        ASSERT_EQ(claim.size(), 8u);
        ASSERT_EQ(limit.size(), 1u);
        EXPECT_EQ(claim[0], limit[0]);
        ComPtr<IPrinterBase> builder;
        ASSERT_EQ(CoCreateInstance(CLSID_LexantoBuilder, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ILexantoBuilder, builder.putVoid()),
                  S_OK);
        ASSERT_EQ(builder->Open(Bstr((folder / "bands.lxo").wstring()).get()), S_OK);
        const LONG width = 2, height = number(claim[1]);
        LONG id = 0;
        ASSERT_EQ(builder->BeginJob(JobPrint, &id), S_OK);
        ASSERT_EQ(builder->SetImageSizePixels(width, height), S_OK);
        ASSERT_EQ(builder->BeginPage(width, height), S_OK);
        Variant plane, count, offset, done, none;
        ASSERT_EQ(builder->SendBand(*none.get(), &plane, &count, &offset, &done), S_OK);
        std::vector<std::string> asked;
        while (V_I2(done.get()) == 0 && asked.size() < 20) {
            asked.push_back(std::to_string(V_I4(count.get())));
            Variant band;
            makeArray(band.get(), VT_UI1,
                      std::vector<uint8_t>(static_cast<size_t>(V_I4(count.get()) * width), 7));
            ASSERT_EQ(builder->SendBand(*band.get(), &plane, &count, &offset, &done), S_OK);
        }
        EXPECT_EQ(asked, std::vector<std::string>(claim.begin() + 2, claim.end()));
        builder->Close();
    }
    std::filesystem::remove_all(folder);
    CoUninitialize();
}

// Begins a page of the image's size on a Printer or a LexantoBuilder and sends the
// image whole (blue, green and red planes).
void beginPageWithImage(IPrinterBase* on, LONG width, LONG height,
                        const std::vector<uint8_t>& planes) {
    ASSERT_EQ(on->SetImageSizePixels(width, height), S_OK);
    ASSERT_EQ(on->BeginPage(width, height), S_OK);
    Variant image;
    makeArray(image.get(), VT_UI1, planes);
    ASSERT_EQ(on->SendImageBuffer(*image.get()), S_OK);
}

// A job file written by a LexantoBuilder: `jobs` jobs of one small page each.
void writeBuilderJobFile(const std::filesystem::path& file, int jobs) {
    ComPtr<IPrinterBase> builder;
    ASSERT_EQ(CoCreateInstance(CLSID_LexantoBuilder, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ILexantoBuilder, builder.putVoid()),
              S_OK);
    ASSERT_EQ(builder->Open(Bstr(file.wstring()).get()), S_OK);
    for (int job = 0; job < jobs; ++job) {
        LONG id = 0;
        ASSERT_EQ(builder->BeginJob(JobPrint, &id), S_OK);
        ASSERT_NO_FATAL_FAILURE(
            beginPageWithImage(builder.get(), 4, 2, std::vector<uint8_t>(4 * 2 * 3, 9)));
        ASSERT_EQ(builder->EndPage(), S_OK);
        ASSERT_EQ(builder->EndJob(), S_OK);
    }
    ASSERT_EQ(builder->Close(), S_OK);
}

// Claims that need a printer: one simulated printer on the USB bus, its ribbon 8x12
// glossy, its phases long enough for a poll to see each print.
class ReferenceClaims : public testing::Test {
  protected:
    virtual std::string timing() const { return "phase=60"; }
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        bus = std::make_unique<printersim::UsbBusPrinters>(std::vector<std::string>{
            "serial=" + serial + ",ribbon=3," + timing() + ",out=" + outFolder.string()});
        ASSERT_TRUE(bus->ready()) << bus->error();
        ASSERT_EQ(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                                   printer.putVoid()),
                  S_OK);
        ASSERT_EQ(printer->Open(Bstr(name).get()), S_OK);
        ASSERT_EQ(printer->get_QWPInterface(qwp.put()), S_OK);
    }
    void TearDown() override {
        qwp.reset();
        if (printer) printer->Close();
        printer.reset();
        bus.reset();
        CoUninitialize();
        std::filesystem::remove_all(outFolder);
    }

    // A job of small grey pages.
    LONG printJob(int pages, short copies, long marking = 0) {
        LONG jobId = 0;
        EXPECT_EQ(printer->put_PrintCopies(copies), S_OK);
        EXPECT_EQ(printer->put_MarkingMedia(static_cast<::MarkingMediaEnum>(marking)), S_OK);
        EXPECT_EQ(printer->BeginJob(JobPrint, &jobId), S_OK);
        for (int page = 0; page < pages; ++page) {
            beginPageWithImage(printer.get(), 16, 8, std::vector<uint8_t>(16 * 8 * 3, 0x80));
            EXPECT_EQ(printer->EndPage(), S_OK);
        }
        EXPECT_EQ(printer->EndJob(), S_OK);
        return jobId;
    }
    struct JobState {
        LONG status = -1;
        LONG page = 0, copy = 0, copiesPrinted = 0, condition = 0;
    };
    JobState jobState(LONG jobId) {
        Variant status, page, copy, printed, condition;
        EXPECT_EQ(printer->GetJobStatus(jobId, &status, &page, &copy, &printed, &condition), S_OK);
        return {V_I4(status.get()), V_I2(page.get()), V_I2(copy.get()), V_I2(printed.get()),
                static_cast<LONG>(static_cast<uint16_t>(V_I2(condition.get())))};
    }
    // Polls until the job has ended; `seen` gets each state while it prints. The
    // limit only keeps a printer that never finishes from hanging the test.
    JobState waitForEnd(LONG jobId, std::vector<JobState>* seen = nullptr) {
        JobState state;
        for (int poll = 0; poll < 60000; ++poll) {
            state = jobState(jobId);
            if (state.status >= 2) break;
            if (seen != nullptr && state.status == 1) seen->push_back(state);
            Sleep(5);
        }
        return state;
    }
    std::vector<uint8_t> sendCommand(std::vector<uint8_t> request) {
        Variant bytes, answer;
        makeArray(bytes.get(), VT_UI1, request);
        EXPECT_EQ(qwp->SendCommand(*bytes.get(), answer.get()), S_OK);
        return arrayValues<uint8_t>(*answer.get(), VT_UI1);
    }
    static std::vector<uint8_t> request(uint8_t command, uint8_t sub, uint32_t maxRead,
                                        std::vector<uint8_t> data = {}) {
        std::vector<uint8_t> bytes = {'Q', 'W', 'P', '1', command, sub, 0, 0};
        for (uint32_t value : {maxRead, static_cast<uint32_t>(data.size())})
            for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(value >> shift));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    }
    std::vector<uint8_t> readStatus(long type, Variant in = {}) {
        EXPECT_EQ(qwp->ReadStatus(static_cast<::ReadStatusTypeEnum>(type), in.get()), S_OK);
        return arrayValues<uint8_t>(*in.get(), VT_UI1);
    }

    std::filesystem::path outFolder = freshFolder("ReferenceClaims");
    const std::string serial = printersim::UsbBusPrinters::uniqueSerial("R");
    const std::wstring name = std::wstring(serial.begin(), serial.end());
    std::unique_ptr<printersim::UsbBusPrinters> bus;
    ComPtr<IPrinter> printer;
    ComPtr<IQWP> qwp;
};

// A number of `size` bytes at `offset`, in the order named.
uint32_t at(const std::vector<uint8_t>& bytes, size_t offset, size_t size, bool bigEndian) {
    uint32_t value = 0;
    if (offset + size > bytes.size()) {
        ADD_FAILURE() << "no bytes " << offset << " to " << offset + size << " in " << bytes.size();
        return 0;
    }
    for (size_t i = 0; i < size; ++i)
        value |= uint32_t{bytes[offset + i]} << 8 * (bigEndian ? size - 1 - i : i);
    return value;
}

// The fields of a layout cell written as "name (size), name (size), ...": each
// name's offset and size.
std::map<std::string, std::pair<size_t, size_t>> fields(const std::string& cell) {
    std::map<std::string, std::pair<size_t, size_t>> result;
    const std::regex field(R"re(([A-Za-z0-9` ]+?) \((\d)\)(?:, |$))re");
    size_t offset = 0;
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), field);
         it != std::sregex_iterator(); ++it) {
        std::string key = (*it)[1].str();
        key.erase(std::remove(key.begin(), key.end(), '`'), key.end());
        const size_t size = std::stoul((*it)[2].str());
        result[key] = {offset, size};
        offset += size;
    }
    return result;
}

// Copies per page while printing, the job's prints at the end; the job-status
// records of SendCommand (big-endian) and ReadStatus (host order) as the reference
// lays them out; the answer header's fields.
TEST_F(ReferenceClaims, JobCountsAndTheRecordsThatCarryThem) {
    const auto claim = says(
        R"re(a job of (\d+) pages with `PrintCopies` (\d+) reads ([\d, ]+) while it prints and (\d+) at the end)re");
    ASSERT_EQ(claim.size(), 4u);
    const LONG jobId = printJob(number(claim[0]), static_cast<short>(number(claim[1])));
    std::vector<JobState> seen;
    const JobState end = waitForEnd(jobId, &seen);
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(end.copiesPrinted, number(claim[3]));
    // The counts seen, in order and once each, follow the claimed sequence; a busy
    // machine may miss some, never add or reorder.
    std::vector<std::string> claimed;
    const std::regex count(R"re(\d+)re");
    for (auto it = std::sregex_iterator(claim[2].begin(), claim[2].end(), count);
         it != std::sregex_iterator(); ++it)
        claimed.push_back(it->str());
    std::vector<std::pair<LONG, LONG>> steps;  // (page, copies printed)
    for (const JobState& state : seen)
        if (steps.empty() || steps.back() != std::make_pair(state.page, state.copiesPrinted))
            steps.push_back({state.page, state.copiesPrinted});
    size_t next = 0;
    for (const auto& [page, printed] : steps) {
        while (next < claimed.size() && claimed[next] != std::to_string(printed)) ++next;
        EXPECT_LT(next, claimed.size()) << "page " << page << " read " << printed;
        ++next;
    }
    EXPECT_GE(steps.size(), 2u);

    // SendCommand: the job-status request of the reference's example, with this job's id.
    const auto example = says(
        R"re(Job status of job 7: header `([0-9A-F ]+)`, then data `([0-9A-F ]+)`; the answer's byte (\d+) \(20 \+ (\d+)\) is the job status)re");
    const auto jobRow = tableAfter("Requests a script client needs");
    ASSERT_FALSE(jobRow.empty());
    std::map<std::string, std::pair<size_t, size_t>> jobFields;
    for (const auto& row : jobRow)
        if (row[0].find("job status, 14 bytes") != std::string::npos) jobFields = fields(row[2]);
    ASSERT_EQ(example.size(), 4u);
    std::vector<uint8_t> bytes;
    std::istringstream hex(example[0] + " " + example[1]);
    for (std::string b; hex >> b;)
        bytes.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    ASSERT_EQ(bytes.size(), 20u);
    for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<uint8_t>(jobId >> 8 * (3 - i));
    const auto answer = sendCommand(bytes);
    ++g_claims;
    const size_t data = 20;
    EXPECT_EQ(answer.at(number(example[2])), 2);
    EXPECT_EQ(number(example[2]), 20 + number(example[3]));
    ASSERT_EQ(jobFields.count("job id"), 1u);
    EXPECT_EQ(at(answer, data + jobFields["job id"].first, jobFields["job id"].second, true),
              static_cast<uint32_t>(jobId));
    EXPECT_EQ(at(answer, data + jobFields["job status JobStatusEnum"].first, 1, true), 2u);
    EXPECT_EQ(at(answer, data + jobFields["copies printed"].first, 2, true),
              static_cast<uint32_t>(end.copiesPrinted));
    EXPECT_EQ(at(answer, data + jobFields["page printing"].first, 2, true),
              static_cast<uint32_t>(end.page));
    g_claims += 4;
    // The answer header: its data length little-endian.
    const auto length =
        says(R"re(\| 16 \| 4 \| answer data length, \*\*(little|big)-endian\*\*)re");
    if (!length.empty()) {
        EXPECT_EQ(at(answer, 16, 4, length[0] == "big"), 14u);
    }

    // ReadStatus: the same record in host order, but for its error code.
    const auto layout = says(
        R"re(\| 3 `ReadStatusJob` \| (\d+) \| job id \(offset (\d+), 4 bytes, (little|big)-endian\), job status `JobStatusEnum` \((\d+), 1 byte\), 0 \((\d+)\), error code \((\d+), 2 bytes, (big|little)-endian: high byte first\), page printing \((\d+)\), copy printing \((\d+)\), copies printed \((\d+)\) \(2 bytes each, (little|big)-endian\))re");
    ASSERT_EQ(layout.size(), 11u);
    Variant id;
    V_VT(id.get()) = VT_I4;
    V_I4(id.get()) = jobId;
    const auto record = readStatus(ReadStatusJob, std::move(id));
    EXPECT_EQ(record.size(), static_cast<size_t>(number(layout[0])));
    const bool wordsBig = layout[10] == "big";
    EXPECT_EQ(at(record, number(layout[1]), 4, layout[2] == "big"), static_cast<uint32_t>(jobId));
    EXPECT_EQ(at(record, number(layout[3]), 1, false), 2u);
    EXPECT_EQ(at(record, number(layout[7]), 2, wordsBig), static_cast<uint32_t>(end.page));
    EXPECT_EQ(at(record, number(layout[8]), 2, wordsBig), static_cast<uint32_t>(end.copy));
    EXPECT_EQ(at(record, number(layout[9]), 2, wordsBig), static_cast<uint32_t>(end.copiesPrinted));
    // The job that failed carries its error code as the layout says.
    printer->put_MarkingMedia(static_cast<::MarkingMediaEnum>(2));  // matte on a glossy ribbon
    const LONG failed = printJob(1, 1, 2);
    EXPECT_EQ(waitForEnd(failed).status, 3);
    Variant failedId;
    V_VT(failedId.get()) = VT_I4;
    V_I4(failedId.get()) = failed;
    const auto failedRecord = readStatus(ReadStatusJob, std::move(failedId));
    EXPECT_EQ(at(failedRecord, number(layout[5]), 2, layout[6] == "big"), 0x0405u);
}

// The ribbon rules, row by row of the reference's table, on the installed ribbon the
// row names; the refused job's condition as the reference gives it.
TEST_F(ReferenceClaims, RibbonRules) {
    const auto condition = says(
        R"re(ends with status (\d) and `JobCondition` (0x[0-9A-F]{4}) \(`TWPM380ErrDevCantDoCmdNow`\); `MarkingDefault` \(0\) prints on any ribbon)re");
    ASSERT_EQ(condition.size(), 2u);
    const auto rows = tableAfter("The printer judges finish and size apart");
    ASSERT_GE(rows.size(), 6u);
    std::vector<std::pair<long, long>> cases;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 3u);
        const long job = number(row[0].substr(0, row[0].find(' ')));
        const long ribbon = number(row[1].substr(0, row[1].find(' ')));
        ASSERT_TRUE(bus->control("fault " + serial + " media " + std::to_string(ribbon) + " 2"));
        const JobState end = waitForEnd(printJob(1, 1, job));
        SCOPED_TRACE(row[0] + " on " + row[1]);
        if (row[2] == "prints") {
            EXPECT_EQ(end.status, 2);
        } else {
            EXPECT_EQ(row[2], "refused");
            EXPECT_EQ(end.status, number(condition[0]));
            EXPECT_EQ(end.condition, number(condition[1]));
        }
        ++g_claims;
    }
    ASSERT_TRUE(bus->control("fault " + serial + " media 1 2"));
    EXPECT_EQ(waitForEnd(printJob(1, 1, 0)).status, 2);  // MarkingDefault on any ribbon
}

// An empty request from C++; media records: host order through ReadStatus 0x40, big-endian through
// 0x81 and through SendCommand; the counters of DiagGet in host order against the printer's own
// bytes; a set-only item refused; an error history record's code big-endian.
TEST_F(ReferenceClaims, ByteOrdersOfTheQwpAnswers) {
    // The empty request from C++ reaches no printer and answers a header of zeros.
    const auto empty =
        says(R"re(an empty byte array sends nothing and returns (\d+) zero bytes)re");
    Variant nothing, answerBytes;
    makeArray(nothing.get(), VT_UI1, std::vector<uint8_t>{});
    EXPECT_EQ(qwp->SendCommand(*nothing.get(), answerBytes.get()), S_OK);
    if (!empty.empty()) {
        EXPECT_EQ(arrayValues<uint8_t>(*answerBytes.get(), VT_UI1),
                  std::vector<uint8_t>(static_cast<size_t>(number(empty[0])), 0));
    }
    const auto media = says(
        R"re(\| 0x40 \(not in the enumeration\) \| (\d+) \| media: ribbon code \((\d+)\), paper code \((\d+)\).*? all (little|big)-endian \|)re");
    ASSERT_EQ(media.size(), 4u);
    const auto host = readStatus(0x40);
    EXPECT_EQ(host.size(), static_cast<size_t>(number(media[0])));
    EXPECT_EQ(at(host, number(media[1]), 2, media[3] == "big"), 3u);  // the ribbon it was given
    const auto wire = says(
        R"re(\| 0x81 `ReadStatusMedia` \| 16 \| the media record of 0x40 as the printer sends it: every number (big|little)-endian)re");
    if (!wire.empty()) {
        EXPECT_EQ(at(readStatus(ReadStatusMedia), number(media[1]), 2, wire[0] == "big"), 3u);
    }
    std::map<std::string, std::pair<size_t, size_t>> mediaFields;
    for (const auto& row : tableAfter("Requests a script client needs"))
        if (row[0].find("media, 16 bytes") != std::string::npos) mediaFields = fields(row[2]);
    ASSERT_EQ(mediaFields.count("ribbon code"), 1u);
    const auto answer = sendCommand(request(0x06, 0x40, 16));
    EXPECT_EQ(at(answer, 20 + mediaFields["ribbon code"].first, 2, true), 3u);
    ++g_claims;

    // Counters: DiagGet's numbers are the printer's, turned to host order.
    EXPECT_EQ(waitForEnd(printJob(1, 1)).status, 2);
    const auto counters = says(
        R"re(its 16- and 32-bit numbers come in host order \((little|big)-endian\), not as the printer sends them: `ItemCodeCounterVals` is (\w+) 32-bit numbers)re");
    ASSERT_EQ(counters.size(), 2u);
    Variant got;
    ASSERT_EQ(qwp->DiagGet(ItemCodeCounterVals, 0, 0, got.get()), S_OK);
    const auto diag = arrayValues<uint8_t>(*got.get(), VT_UI1);
    const auto printers = sendCommand(request(0x81, ItemCodeCounterVals, 0xFFFF));
    ASSERT_EQ(diag.size(), counters[1] == "five" ? 20u : 0u);
    ASSERT_EQ(printers.size(), 20u + diag.size());
    for (size_t i = 0; i < diag.size(); i += 4)
        EXPECT_EQ(at(diag, i, 4, counters[0] == "big"), at(printers, 20 + i, 4, true)) << i;
    const auto setOnly = says(
        R"re(A set-only item \(`ItemCodeMotorControl`, `ItemCodeUpgradeFirmware`, `ItemCodeStageMedia`, \.\.\.\) fails with (0x[0-9A-F]{8}), nothing sent)re");
    if (!setOnly.empty()) {
        Variant none;
        EXPECT_EQ(qwp->DiagGet(ItemCodeMotorControl, 0, 0, none.get()),
                  static_cast<HRESULT>(number(setOnly[0])));
        EXPECT_EQ(description(), "DiagGet Failed! - No assigned message string.");
    }

    // An error history record: its code big-endian, as the reference says.
    ASSERT_TRUE(bus->control("fault " + serial + " media 1 2"));
    EXPECT_EQ(waitForEnd(printJob(1, 1, 2)).status, 3);  // matte on glossy: 0x0405
    const auto history = says(
        R"re(32 records of 16 bytes, newest first: type \(1\), error code \(2, (big|little)-endian\), plane \(1\))re");
    Variant records;
    ASSERT_EQ(qwp->ReadErrorHistory(ErrorHistoryUser, records.get()), S_OK);
    const auto entries = arrayValues<uint8_t>(*records.get(), VT_UI1);
    ASSERT_EQ(entries.size(), 512u);
    if (!history.empty()) {
        EXPECT_EQ(at(entries, 1, 2, history[0] == "big"), 0x0405u);
    }
}

// A job file of several jobs is refused; SendImageFile of a missing file is refused
// and the begun job ends in error; an image larger than its page is cut to it.
TEST_F(ReferenceClaims, JobFilesImageFilesAndLargeImages) {
    const auto several = says(
        R"re(A file of several jobs \(each begins with its own stream header\) is refused by `SendLexantoFile` with (0x[0-9A-F]{8}) \("([^"]+)"\))re");
    ASSERT_EQ(several.size(), 2u);
    {
        const auto file = outFolder / "two.lxo";
        ASSERT_NO_FATAL_FAILURE(writeBuilderJobFile(file, 2));
        LONG id = 0;
        EXPECT_EQ(printer->SendLexantoFile(Bstr(file.wstring()).get(), &id),
                  static_cast<HRESULT>(number(several[0])));
        EXPECT_EQ(description(), "SendLexantoFile Failed! - " + several[1] + "\r\n");
    }

    const auto missing = says(
        R"re(refuses a file it cannot open or that holds fewer bytes with (0x[0-9A-F]{8}) \("([^"]+)"\); nothing of the image is sent and the page stays open, so the client may send the image again\. A page ended without its image ends its job in error \(after `EndPage` and `EndJob` its `GetJobStatus` reads (\d)\))re");
    ASSERT_EQ(missing.size(), 3u);
    LONG jobId = 0;
    ASSERT_EQ(printer->BeginJob(JobPrint, &jobId), S_OK);
    ASSERT_EQ(printer->SetImageSizePixels(4, 2), S_OK);
    ASSERT_EQ(printer->BeginPage(4, 2), S_OK);
    EXPECT_EQ(printer->SendImageFile(Bstr((outFolder / "missing.raw").wstring()).get()),
              static_cast<HRESULT>(number(missing[0])));
    EXPECT_EQ(description(), "SendImageFile Failed! - " + missing[1] + "\r\n");
    EXPECT_EQ(printer->EndPage(), S_OK);
    EXPECT_EQ(printer->EndJob(), S_OK);
    EXPECT_EQ(waitForEnd(jobId).status, number(missing[2]));

    // Cut to the page: a 12 x 6 image on a 6 x 3 page prints its top left 6 x 3.
    says(
        R"re(An image larger than its page \(within the limits above\) is not refused: it is cut to the page, and what lies beyond the page's right or bottom edge is not printed)re");
    printer->CancelJob(CancelAll, 0);
    LONG cutJob = 0;
    ASSERT_EQ(printer->BeginJob(JobPrint, &cutJob), S_OK);
    ASSERT_EQ(printer->SetImageSizePixels(12, 6), S_OK);
    ASSERT_EQ(printer->BeginPage(6, 3), S_OK);
    std::vector<uint8_t> planes(12 * 6 * 3);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i);
    Variant image;
    makeArray(image.get(), VT_UI1, planes);
    ASSERT_EQ(printer->SendImageBuffer(*image.get()), S_OK);
    ASSERT_EQ(printer->EndPage(), S_OK);
    ASSERT_EQ(printer->EndJob(), S_OK);
    ASSERT_EQ(waitForEnd(cutJob).status, 2);
    const auto png = printersim::readStoredPng(printedPage(outFolder, serial, cutJob, 1).string());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 6u);
    EXPECT_EQ(png->height, 3u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 6; ++x)  // the blue plane is the file's third byte
            EXPECT_EQ(png->rgb[(y * 6 + x) * 3 + 2], planes[y * 12 + x]) << x << "," << y;
}

// What a cancel, a job file, a band out of turn and an image size set again on an
// open page leave of a job: the reference's words on each, run against the printer,
// every job that follows printed whole.
TEST_F(ReferenceClaims, CancelsRefusalsAndTheNextJob) {
    constexpr LONG kWidth = 16, kHeight = 8;
    std::vector<uint8_t> planes(kWidth * kHeight * 3);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 5 + i / 7);
    const auto whole = [&](LONG jobId) {
        return wrongDots(printedPage(outFolder, serial, jobId, 1), kWidth, kHeight,
                         sheetOf(kWidth, kHeight, kWidth, kHeight, 0, 0, planes));
    };

    // A cancel of the own job between its pages, then after Close and Open.
    const auto cancel = says(
        R"re(A cancel of the Printer's own job \(`CancelCurrentJob`, `CancelAll`, or `CancelJobID` with its id\), at any moment of it, leaves nothing of it behind: its `GetJobStatus` reads (\d) and the next job, on the same object or after `Close` and `Open`, prints whole)re");
    ASSERT_EQ(cancel.size(), 1u);
    for (const ::CancelTypeEnum type : {CancelCurrentJob, CancelAll, CancelJobID}) {
        for (const bool reopen : {false, true}) {
            SCOPED_TRACE(std::to_string(int(type)) + (reopen ? " then Close and Open" : ""));
            LONG jobId = 0;
            ASSERT_EQ(printer->BeginJob(JobPrint, &jobId), S_OK);
            ASSERT_NO_FATAL_FAILURE(beginPageWithImage(printer.get(), kWidth, kHeight, planes));
            ASSERT_EQ(printer->EndPage(), S_OK);
            EXPECT_EQ(printer->CancelJob(type, type == CancelJobID ? jobId : 0), S_OK);
            EXPECT_EQ(waitForEnd(jobId).status, number(cancel[0]));
            if (reopen) {
                ASSERT_EQ(printer->Close(), S_OK);
                ASSERT_EQ(printer->Open(Bstr(name).get()), S_OK);
            }
            EXPECT_EQ(waitForEnd(printJob(1, 1)).status, 2);
        }
    }

    // A job file while the own job is open: refused, and the own job prints.
    const auto file = says(
        R"re(While the Printer's own job is open \(from `BeginJob` to `EndJob`\) the file is refused before anything is sent, and that job goes on as if the call had not been made\. A failure once the file's job was opened cancels that job only, so a file whose call failed never prints; a lost answer to its close is settled as `EndJob`'s \(\[When an answer is lost\]\(#when-an-answer-is-lost\)\) \| 0x80049303 "Invalid file\." file cannot be read, or holds more than one job \(nothing is sent\); (0x[0-9A-F]{8}) the Printer's own job is open)re");
    ASSERT_EQ(file.size(), 1u);
    const auto jobFile = outFolder / "one.lxo";
    ASSERT_NO_FATAL_FAILURE(writeBuilderJobFile(jobFile, 1));
    LONG ownJob = 0, fileJob = -1;
    ASSERT_EQ(printer->BeginJob(JobPrint, &ownJob), S_OK);
    EXPECT_EQ(printer->SendLexantoFile(Bstr(jobFile.wstring()).get(), &fileJob),
              static_cast<HRESULT>(number(file[0])));
    EXPECT_EQ(fileJob, -1);
    ASSERT_NO_FATAL_FAILURE(beginPageWithImage(printer.get(), kWidth, kHeight, planes));
    EXPECT_EQ(printer->SendLexantoFile(Bstr(jobFile.wstring()).get(), &fileJob),
              static_cast<HRESULT>(number(file[0])));
    ASSERT_EQ(printer->EndPage(), S_OK);
    ASSERT_EQ(printer->EndJob(), S_OK);
    EXPECT_EQ(waitForEnd(ownJob).status, 2);
    EXPECT_EQ(whole(ownJob), 0u);
    ASSERT_EQ(printer->SendLexantoFile(Bstr(jobFile.wstring()).get(), &fileJob), S_OK);
    EXPECT_EQ(fileJob, ownJob + 1);  // the refused file opened no job
    EXPECT_EQ(waitForEnd(fileJob).status, 2);

    // The image size set again on an open page, and bands out of turn.
    const auto size = says(
        R"re(`SetImageSizePixels` with another size is refused with `TWPM380ErrPageAlreadyBegan` \((0x[0-9A-F]{8})\) and the page keeps the size it began with; the page's own size set again is (taken) and changes nothing)re");
    const auto bands = says(
        R"re(a `SendBand` whose `Plane` or `LineOffset` is not the one the last call returned, or one with rows before the page's bands were started with an empty `Band`, is refused with (E_INVALIDARG): none of its rows go in, and the page goes on from the band asked for)re");
    ASSERT_EQ(size.size(), 2u);
    ASSERT_EQ(bands.size(), 1u);
    const HRESULT outOfTurn = E_INVALIDARG;  // bands[0]
    LONG bandJob = 0;
    ASSERT_EQ(printer->BeginJob(JobPrint, &bandJob), S_OK);
    ASSERT_EQ(printer->SetImageSizePixels(kWidth, kHeight), S_OK);
    ASSERT_EQ(printer->BeginPage(kWidth, kHeight), S_OK);
    EXPECT_EQ(printer->SetImageSizePixels(kWidth, kHeight), S_OK)
        << "the page's own size " << size[1];
    EXPECT_EQ(printer->SetImageSizePixels(kWidth, kHeight - 1),
              static_cast<HRESULT>(number(size[0])));
    auto sendBand = [&](SHORT plane, LONG offset, LONG rows) {
        Variant p, c, o, d, band;
        nameBand(p, c, o, plane, rows, offset);
        const size_t at = (size_t(plane) * kHeight + size_t(offset)) * kWidth;
        makeArray(band.get(), VT_UI1,
                  std::vector<uint8_t>(planes.begin() + at, planes.begin() + at + rows * kWidth));
        return printer->SendBand(*band.get(), p.get(), c.get(), o.get(), d.get());
    };
    EXPECT_EQ(sendBand(0, 0, kHeight), outOfTurn);  // before the start
    Variant plane, count, offset, done, none;
    ASSERT_EQ(printer->SendBand(*none.get(), &plane, &count, &offset, &done), S_OK);
    ASSERT_EQ(V_I4(count.get()), kHeight);  // a plane a band in the printer's buffer
    EXPECT_EQ(sendBand(0, 1, kHeight - 1), outOfTurn);
    EXPECT_EQ(sendBand(1, 0, kHeight), outOfTurn);
    for (SHORT p = 0; p < 3; ++p) {
        EXPECT_EQ(sendBand(p, 0, kHeight), S_OK);
        if (p == 0) {
            EXPECT_EQ(sendBand(2, 0, kHeight), outOfTurn);
        }
    }
    ASSERT_EQ(printer->EndPage(), S_OK);
    ASSERT_EQ(printer->EndJob(), S_OK);
    EXPECT_EQ(waitForEnd(bandJob).status, 2);
    EXPECT_EQ(whole(bandJob), 0u);
}

// Which job a cancel, a refusal or a failed call reaches: each case makes jobs on the
// printer (another user's or the Printer's own held printing ahead, its cover
// opened after its first print until the case's calls are made), makes its calls,
// checks what each job reads on the way and, the hold let go, how each ends. The
// claims the cases run are each found in the reference once.
class ReferenceClaimsJobs : public ReferenceClaims {
  protected:
    // The jobs of a case, by the part they play.
    enum Job { kAhead, kMine, kOpen, kSecond, kJobs };
    static constexpr const char* kJobNames[kJobs] = {"the job ahead", "the own job", "the open job",
                                                     "the second own job"};
    // The reference's claims the cases hold; each step names the one it runs.
    enum Claim {
        kNoClaim,
        kOwnJobByItsId,
        kOthersJobWithNoneOfItsOwn,
        kCancelAllReachesOthers,
        kFailureCancelsOnlyItsJob,
        kFileGetsPastADeadJob,
        kLiveOpenJobRefused,
        kRefusalMeansTheOpenJob,
        kFailedReadCancelsByItsId,
        kClaims
    };
    enum class Do {
        kAnotherUsersJobHeld,  // job: another user's, two pages, held; the Printer opens after it
        kOwnJobHeld,           // job: the Printer's own, two pages, held
        kOwnJobEnded,          // job: the Printer's own, one page, ended: it waits or prints
        kOwnJobBegun,          // job: begun, nothing more
        kOwnQwpOpensJob,       // job: opened through the Printer's own QWP object
        kDeadClientsOpenJob,   // job: left open by a client gone; a new Printer takes over
        kNewPrinter,           // a new Printer object, open: its next job is its first
        kSendFile,             // job: a file of one job, sent with SendLexantoFile
        kCancelByQwp,          // job: cancelled by its id through the QWP object
        kCancelCurrent,
        kCancelAll,
        kBeginJob,         // refused with the code the claim names
        kBeginPage,        // after SetImageSizePixels; answers `answer` (kFails: any failure)
        kSpoilStatusRead,  // the printer's next status answer comes with a bad signature
        kCheck,            // job reads `status`
    };
    static constexpr HRESULT kFails = S_FALSE;
    struct Step {
        Do what;
        Job job = kAhead;
        LONG status = 0;
        Claim claim = kNoClaim;
        HRESULT answer = S_OK;
    };
    static Step check(Job job, LONG status, Claim claim = kNoClaim) {
        return {Do::kCheck, job, status, claim};
    }
    static Step beginJobRefused(Claim claim) { return {Do::kBeginJob, kAhead, 0, claim}; }
    static Step beginPage(HRESULT answer) { return {Do::kBeginPage, kAhead, 0, kNoClaim, answer}; }
    struct JobCase {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::pair<Job, LONG>> ends;  // once the hold is let go
    };

    // A job of `pages` small grey pages, ended.
    LONG jobOn(IPrinter* on, int pages) {
        LONG jobId = 0;
        EXPECT_EQ(on->BeginJob(JobPrint, &jobId), S_OK);
        for (int page = 0; page < pages; ++page) {
            beginPageWithImage(on, 16, 8, std::vector<uint8_t>(16 * 8 * 3, 0x80));
            EXPECT_EQ(on->EndPage(), S_OK);
        }
        EXPECT_EQ(on->EndJob(), S_OK);
        return jobId;
    }
    // A new Printer object, open, in the place of the fixture's closed one.
    void newPrinterInPlace() {
        printer = newPrinter();
        ASSERT_TRUE(printer);
        ASSERT_EQ(printer->Open(Bstr(name).get()), S_OK);
        ASSERT_EQ(printer->get_QWPInterface(qwp.put()), S_OK);
    }

    // The case's steps in order; then, the hold let go, each job it ends with
    // followed to its end.
    void runJobCase(const JobCase& c) {
        LONG ids[kJobs] = {};
        for (const Step& step : c.steps) {
            LONG& id = ids[step.job];
            const std::string& claim = said[step.claim];
            switch (step.what) {
                case Do::kAnotherUsersJobHeld: {
                    ASSERT_EQ(printer->Close(), S_OK);
                    ComPtr<IPrinter> other = newPrinter();
                    ASSERT_EQ(other->Open(Bstr(name).get()), S_OK);
                    held = true;
                    ASSERT_TRUE(startJobHeld(*bus, serial, other.get(), 1,
                                             [&] { id = jobOn(other.get(), 2); }));
                    EXPECT_EQ(other->Close(), S_OK);
                    ASSERT_EQ(printer->Open(Bstr(name).get()), S_OK);
                    break;
                }
                case Do::kOwnJobHeld:
                    held = true;
                    ASSERT_TRUE(startJobHeld(*bus, serial, printer.get(), 1,
                                             [&] { id = jobOn(printer.get(), 2); }));
                    break;
                case Do::kOwnJobEnded:
                    id = jobOn(printer.get(), 1);
                    break;
                case Do::kOwnJobBegun:
                    ASSERT_EQ(printer->BeginJob(JobPrint, &id), S_OK);
                    break;
                case Do::kOwnQwpOpensJob:
                    ASSERT_EQ(qwp->OpenJob(&id), S_OK);
                    break;
                case Do::kDeadClientsOpenJob: {
                    qwp.reset();
                    ASSERT_EQ(printer->Close(), S_OK);
                    ComPtr<IPrinter> dead = newPrinter();
                    ASSERT_EQ(dead->Open(Bstr(name).get()), S_OK);
                    ComPtr<IQWP> raw;
                    ASSERT_EQ(dead->get_QWPInterface(raw.put()), S_OK);
                    ASSERT_EQ(raw->OpenJob(&id), S_OK);
                    raw.reset();
                    ASSERT_EQ(dead->Close(), S_OK);
                    ASSERT_NO_FATAL_FAILURE(newPrinterInPlace());
                    break;
                }
                case Do::kNewPrinter:
                    qwp.reset();
                    ASSERT_EQ(printer->Close(), S_OK);
                    ASSERT_NO_FATAL_FAILURE(newPrinterInPlace());
                    break;
                case Do::kSendFile: {
                    const auto file = outFolder / "one.lxo";
                    ASSERT_NO_FATAL_FAILURE(writeBuilderJobFile(file, 1));
                    EXPECT_EQ(printer->SendLexantoFile(Bstr(file.wstring()).get(), &id), S_OK);
                    break;
                }
                case Do::kCancelByQwp:
                    EXPECT_EQ(qwp->CancelJob(CancelJobID, id), S_OK) << kJobNames[step.job];
                    break;
                case Do::kCancelCurrent:
                    EXPECT_EQ(printer->CancelJob(CancelCurrentJob, 0), S_OK);
                    break;
                case Do::kCancelAll:
                    EXPECT_EQ(printer->CancelJob(CancelAll, 0), S_OK);
                    break;
                case Do::kBeginJob: {
                    LONG notBegun = -1;
                    EXPECT_EQ(printer->BeginJob(JobPrint, &notBegun),
                              static_cast<HRESULT>(number(claim)));
                    break;
                }
                case Do::kBeginPage: {
                    EXPECT_EQ(printer->SetImageSizePixels(16, 8), S_OK);
                    const HRESULT answer = printer->BeginPage(16, 8);
                    if (step.answer == kFails) {
                        EXPECT_TRUE(FAILED(answer)) << "BeginPage answered " << answer;
                    } else {
                        EXPECT_EQ(answer, step.answer);
                    }
                    break;
                }
                case Do::kSpoilStatusRead:
                    ASSERT_TRUE(bus->control("fault " + serial + " magic 0x06 1"));
                    break;
                case Do::kCheck:
                    EXPECT_EQ(jobState(id).status, step.status)
                        << kJobNames[step.job] << (claim.empty() ? "" : ": " + claim);
                    break;
            }
        }
        if (held) {
            ASSERT_TRUE(releaseHeldJob(*bus, serial));
            held = false;
        }
        for (const auto& [job, status] : c.ends)
            EXPECT_EQ(waitForEnd(ids[job]).status, status) << kJobNames[job] << " at its end";
    }

    std::string said[kClaims];  // what each claim says of the cases, as captured
    bool held = false;          // a job of the case is held printing
};

TEST_F(ReferenceClaimsJobs, WhichJobACancelARefusalOrAFailureReaches) {
    // Each claim, and the cases' claims its captures stand for.
    const struct {
        const char* pattern;
        std::vector<Claim> captures;
    } claims[] = {
        {R"re(`CancelJob\(CancelCurrentJob\)` cancels the Printer's own job while it has one the printer has not ended: the job it is building, else the newest job it ended or sent as a job file that still waits or prints\. That job is cancelled by its id, so a job printing ahead of it, the client's own or another user's, (prints on)\.)re",
         {kOwnJobByItsId}},
        {R"re(With no job of its own \(none begun since `Open`, or every one ended\), `CancelCurrentJob` cancels the printer's current job, the job being built or printed, whoever's it is: (it reaches other users' jobs)\. `CancelJob\(CancelAll\)` cancels every job on the printer, (other users' jobs included)\.)re",
         {kOthersJobWithNoneOfItsOwn, kCancelAllReachesOthers}},
        {R"re(A job call that fails once the Printer's job is open on the printer \(the printer refused its bytes, as it does for a job cancelled behind the object's back, or went silent, or went away\) gives up that job and (cancels only it, by its id); so does releasing the object then, and `Close`\.)re",
         {kFailureCancelsOnlyItsJob}},
        {R"re(A job file as a Printer object's first job gets past a dead client's job in the same way: `SendLexantoFile` (cancels it) and sends the file as `BeginJob` would open its job\.)re",
         {kFileGetsPastADeadJob}},
        {R"re(A job opened through the Printer's own QWP object is its own client's, alive: the first job is refused for it with (0x[0-9A-F]{8}) and cancels nothing\. A `BeginJob` that fails leaves no job begun: `BeginPage` and the calls after it fail)re",
         {kLiveOpenJobRefused}},
        {R"re(After the printer refused the Printer's `BeginJob` or `SendLexantoFile` with (0x[0-9A-F]{8}) while the Printer held no open job of its own, the job meant is the one the printer holds open: `CancelJob\(CancelCurrentJob\)` then cancels that open job, not the Printer's own job that waits or prints\.)re",
         {kRefusalMeansTheOpenJob}},
        {R"re(A status read that fails \(no answer, or an answer with a bad signature or echo\) is no sign that a job ended: `CancelCurrentJob` then still cancels the Printer's own job, (by its id))re",
         {kFailedReadCancelsByItsId}},
    };
    for (const auto& claim : claims) {
        const auto captured = says(claim.pattern);
        ASSERT_EQ(captured.size(), claim.captures.size()) << claim.pattern;
        for (size_t i = 0; i < captured.size(); ++i) said[claim.captures[i]] = captured[i];
    }
    constexpr LONG kWaiting = 0, kPrinting = 1, kCompleted = 2, kCanceled = 4;
    // A printer job removed behind the object's back: its answer to the object's next
    // bytes of it.
    constexpr HRESULT kJobNotOpen = static_cast<HRESULT>(0x80040203);

    const JobCase cases[] = {
        {"CancelCurrentJob: the own job waiting behind another user's; with none of its own "
         "left, the other user's",
         {{Do::kAnotherUsersJobHeld, kAhead},
          {Do::kOwnJobEnded, kMine},
          {Do::kCancelCurrent},
          check(kMine, kCanceled),
          check(kAhead, kPrinting, kOwnJobByItsId),
          {Do::kCancelCurrent},
          check(kAhead, kCanceled, kOthersJobWithNoneOfItsOwn)},
         {{kAhead, kCanceled}, {kMine, kCanceled}}},
        {"CancelAll: the own job and another user's ahead of it",
         {{Do::kAnotherUsersJobHeld, kAhead},
          {Do::kOwnJobEnded, kMine},
          {Do::kCancelAll},
          check(kMine, kCanceled),
          check(kAhead, kCanceled, kCancelAllReachesOthers)},
         {{kAhead, kCanceled}, {kMine, kCanceled}}},
        {"a failed call: the own open job cancelled behind the object's back, then BeginPage",
         {{Do::kOwnJobHeld, kAhead},
          {Do::kOwnJobBegun, kMine},
          {Do::kCancelByQwp, kMine},
          beginPage(kJobNotOpen),
          check(kAhead, kPrinting, kFailureCancelsOnlyItsJob)},
         {{kAhead, kCompleted}, {kMine, kCanceled}}},
        {"a dead client's open job, then a new Printer whose first job is a job file",
         {{Do::kDeadClientsOpenJob, kOpen},
          {Do::kSendFile, kMine},
          check(kOpen, kCanceled, kFileGetsPastADeadJob)},
         {{kOpen, kCanceled}, {kMine, kCompleted}}},
        {"a new Printer's first job beside a job its own QWP object opened",
         {{Do::kNewPrinter},
          {Do::kOwnQwpOpensJob, kOpen},
          beginJobRefused(kLiveOpenJobRefused),
          beginPage(kFails),
          check(kOpen, kWaiting, kLiveOpenJobRefused),
          {Do::kCancelByQwp, kOpen}},
         {{kOpen, kCanceled}}},
        {"a refusal for a job open beside the own job printing, then a second own job and "
         "a status read that fails inside the cancel",
         {{Do::kOwnJobHeld, kAhead},
          {Do::kOwnQwpOpensJob, kOpen},
          beginJobRefused(kRefusalMeansTheOpenJob),
          {Do::kCancelCurrent},
          check(kOpen, kCanceled, kRefusalMeansTheOpenJob),
          check(kAhead, kPrinting, kRefusalMeansTheOpenJob),
          {Do::kOwnJobEnded, kSecond},
          {Do::kSpoilStatusRead},
          {Do::kCancelCurrent},
          check(kSecond, kCanceled, kFailedReadCancelsByItsId),
          check(kAhead, kPrinting, kFailedReadCancelsByItsId)},
         {{kAhead, kCompleted}, {kOpen, kCanceled}, {kSecond, kCanceled}}},
    };
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.name);
        held = false;
        runJobCase(c);
        if (held) {
            ASSERT_TRUE(releaseHeldJob(*bus, serial));
        }
        // A case whose jobs could not be made stops the test (it may have left no
        // Printer open); one that went wrong otherwise leaves nothing behind.
        if (HasFatalFailure()) return;
        if (HasFailure()) printer->CancelJob(CancelAll, 0);
    }
}

// GetPrinterStatus on a printer open that does not answer, and on none open: the
// same status and condition, told apart by IsOpen. The read time-out is a second
// here (the options key, read when a Printer is made).
TEST_F(ReferenceClaims, NoAnswerAndNotOpenAreToldApartByIsOpen) {
    const auto notOpen = says(
        R"re(No printer open: S_OK with status (\d+) \(Error\) and `Condition` (0x[0-9A-F]{4})\.)re");
    const auto noAnswer = says(
        R"re(A printer open that gives no answer within the read time-out: the same, status (\d+) and `Condition` (0x[0-9A-F]{4}) \(the code of 0x8004([0-9A-F]{4}) "Device not responding\."\); `IsOpen` tells the two apart, (-?\d+) \(True\) for no answer and (-?\d+) \(False\) for not open)re");
    ASSERT_EQ(notOpen.size(), 2u);
    ASSERT_EQ(noAnswer.size(), 5u);
    EXPECT_EQ(number(noAnswer[1]), number("0x" + noAnswer[2]));

    ASSERT_EQ(printer->Close(), S_OK);
    ComPtr<IPrinter> quick = newPrinterWithReadTimeout(1);
    ASSERT_TRUE(quick);
    ASSERT_EQ(quick->Open(Bstr(name).get()), S_OK);

    auto readStatusAndOpen = [&] {
        Variant status, condition;
        EXPECT_EQ(quick->GetPrinterStatus(&status, &condition), S_OK);
        VARIANT_BOOL open = 1;
        EXPECT_EQ(quick->get_IsOpen(&open), S_OK);
        return std::vector<long>{V_I4(status.get()), V_I4(condition.get()), open};
    };
    ASSERT_TRUE(bus->control("fault " + serial + " withhold 0x06"));
    EXPECT_EQ(readStatusAndOpen(),
              (std::vector<long>{number(noAnswer[0]), number(noAnswer[1]), number(noAnswer[3])}));
    // Answering again, the printer reads as it is.
    const auto answered = readStatusAndOpen();
    EXPECT_EQ(answered[0], 0);
    ASSERT_EQ(quick->Close(), S_OK);
    EXPECT_EQ(readStatusAndOpen(),
              (std::vector<long>{number(notOpen[0]), number(notOpen[1]), number(noAnswer[4])}));
}

// A lost answer to a request that changes the printer's jobs is settled by asking
// the printer: a close it took succeeds and prints, one it did not take fails and
// never prints, and the open request of a cancel leaves no job open. The read
// time-out is a second here (the options key, read when a Printer is made).
TEST_F(ReferenceClaims, ALostAnswerIsSettledByWhatThePrinterSays) {
    const auto close = says(
        R"re(a close the printer took: the call (succeeds) and the job prints\. A close it did not take, and one the Printer cannot show it took: the job is cancelled by its id and the call fails with the error of the lost answer \((0x[0-9A-F]{8}) "Device not responding\." for no answer\), so a job whose `EndJob` or `SendLexantoFile` failed (never prints))re");
    const auto probe = says(
        R"re(a job the lost request opened \(empty, the Printer's\) is cancelled: by its id when the repeat opens another, or by the current-job cancel, which reaches it as it would the job refused for; (the printer is left holding no job for nobody))re");
    const auto refused = says(
        R"re(After the printer refused the Printer's `BeginJob` or `SendLexantoFile` with (0x[0-9A-F]{8}))re");
    ASSERT_EQ(close.size(), 3u);
    ASSERT_EQ(probe.size(), 1u);
    ASSERT_EQ(refused.size(), 1u);
    constexpr LONG kCompleted = 2, kCanceled = 4;

    qwp.reset();
    ASSERT_EQ(printer->Close(), S_OK);
    printer.reset();
    printer = newPrinterWithReadTimeout(1);
    ASSERT_TRUE(printer);
    ASSERT_EQ(printer->Open(Bstr(name).get()), S_OK);
    ASSERT_EQ(printer->get_QWPInterface(qwp.put()), S_OK);
    // Past its first job, whose open would cancel a job left open.
    LONG first = 0;
    ASSERT_EQ(printer->BeginJob(JobPrint, &first), S_OK);
    ASSERT_EQ(printer->CancelJob(CancelCurrentJob, 0), S_OK);

    auto endJobWithCloseAnswer = [&](const char* fault, LONG& jobId) {
        EXPECT_EQ(printer->BeginJob(JobPrint, &jobId), S_OK);
        beginPageWithImage(printer.get(), 16, 8, std::vector<uint8_t>(16 * 8 * 3, 0x80));
        EXPECT_EQ(printer->EndPage(), S_OK);
        EXPECT_TRUE(bus->control("fault " + serial + " " + fault + " 0x11 1"));
        return printer->EndJob();
    };
    {
        SCOPED_TRACE("the close carried out, its answer withheld");
        LONG jobId = 0;
        EXPECT_EQ(endJobWithCloseAnswer("withhold", jobId), S_OK) << close[0];
        EXPECT_EQ(waitForEnd(jobId).status, kCompleted) << "the job prints";
    }
    {
        SCOPED_TRACE("the close lost, not carried out");
        LONG jobId = 0;
        EXPECT_EQ(endJobWithCloseAnswer("lose", jobId), static_cast<HRESULT>(number(close[1])));
        EXPECT_EQ(waitForEnd(jobId).status, kCanceled) << close[2];
    }
    {
        SCOPED_TRACE(
            "the open request of CancelJob(CancelCurrentJob) carried out, its answer "
            "withheld");
        LONG open = 0, refusedFor = -1;
        ASSERT_EQ(qwp->OpenJob(&open), S_OK);
        EXPECT_EQ(printer->BeginJob(JobPrint, &refusedFor),
                  static_cast<HRESULT>(number(refused[0])));
        EXPECT_EQ(qwp->CancelJob(CancelJobID, open), S_OK);
        ASSERT_TRUE(bus->control("fault " + serial + " withhold 0x10 1"));
        EXPECT_EQ(printer->CancelJob(CancelCurrentJob, 0), S_OK);
        EXPECT_EQ(jobState(open + 1).status, kCanceled) << "the probe's own job: " << probe[0];
        const LONG next = printJob(1, 1);
        ASSERT_NE(next, 0) << "refused for a job left open: " << probe[0];
        EXPECT_EQ(waitForEnd(next).status, kCompleted) << probe[0];
    }
}

// The printer's own restart time; it initialises for six phases of a second once it
// is back, long enough for the client to find it still starting.
class ReferenceClaimsRestart : public ReferenceClaims {
  protected:
    std::string timing() const override { return "phase=1000"; }
};

// Reset and firmware update: the Printer closes while the printer restarts, opens
// again when it is back; a firmware update while it still starts is busy; the
// update's state reads done afterwards.
TEST_F(ReferenceClaimsRestart, ResetAndFirmwareUpdate) {
    const auto closed = says(
        R"re(`IsOpen` reads 0 \(False\), `GetPrinterStatus` answers status (\d+) with `Condition` (0x[0-9A-F]{4}), and other calls fail with (0x[0-9A-F]{8}) "Printer is not open\.")re");
    const auto busy = says(
        R"re(`UpdateFirmware` called while the printer still starts fails with (0x[0-9A-F]{8}) \("Busy - )re");
    const auto done = says(
        R"re(After a firmware update `QWP\.ReadStatus\(ReadStatusFirmwareUpdate, \.\.\.\)` reads state (\d+) \(done\))re");
    const auto layout = says(
        R"re(\| 0x82 `ReadStatusFirmwareUpdate` \| 4 \| two 16-bit numbers, (little|big)-endian: the update's state \(offset (\d); (\d) when done\) and its progress \(offset (\d); the simulated printer answers (\d+) when done\))re");
    ASSERT_EQ(closed.size(), 3u);
    ASSERT_EQ(busy.size(), 1u);
    ASSERT_EQ(done.size(), 1u);

    auto waitClosed = [&] {
        VARIANT_BOOL open = VARIANT_TRUE;
        for (int poll = 0; poll < 60000 && open == VARIANT_TRUE; ++poll) {
            printer->get_IsOpen(&open);
            if (open == VARIANT_TRUE) Sleep(5);
        }
        return open == VARIANT_FALSE;
    };
    auto reopen = [&] {
        for (int attempt = 0; attempt < 6000; ++attempt) {
            if (printer->Open(Bstr(name).get()) == S_OK) return true;
            Sleep(20);
        }
        return false;
    };
    ASSERT_EQ(printer->Reset(), S_OK);
    ASSERT_TRUE(waitClosed());
    Variant status, condition;
    EXPECT_EQ(printer->GetPrinterStatus(&status, &condition), S_OK);
    EXPECT_EQ(V_I4(status.get()), number(closed[0]));
    EXPECT_EQ(V_I4(condition.get()), number(closed[1]));
    Variant sensors;
    EXPECT_EQ(printer->GetSensorStatus(&sensors), static_cast<HRESULT>(number(closed[2])));
    ASSERT_TRUE(reopen());

    // The firmware file; the printer is still initialising after its restart.
    const auto firmware = outFolder / "firmware.bin";
    std::ofstream(firmware, std::ios::binary) << std::string(64, 'F');
    Variant state;
    EXPECT_EQ(printer->GetPrinterStatus(&state, &condition), S_OK);
    EXPECT_EQ(V_I4(state.get()), 1);
    EXPECT_EQ(printer->UpdateFirmware(Bstr(firmware.wstring()).get()),
              static_cast<HRESULT>(number(busy[0])));
    for (int poll = 0; poll < 60000 && V_I4(state.get()) == 1; ++poll) {
        Sleep(5);
        printer->GetPrinterStatus(&state, &condition);
    }
    ASSERT_EQ(V_I4(state.get()), 0);
    ASSERT_EQ(printer->UpdateFirmware(Bstr(firmware.wstring()).get()), S_OK);
    ASSERT_TRUE(waitClosed());
    ASSERT_TRUE(reopen());
    const auto update = readStatus(ReadStatusFirmwareUpdate);
    ASSERT_EQ(update.size(), 4u);
    EXPECT_EQ(at(update, 0, 2, false), static_cast<uint32_t>(number(done[0])));
    if (layout.size() == 5) {
        const bool big = layout[0] == "big";
        EXPECT_EQ(at(update, number(layout[1]), 2, big), static_cast<uint32_t>(number(layout[2])));
        EXPECT_EQ(at(update, number(layout[3]), 2, big), static_cast<uint32_t>(number(layout[4])));
    }
}

}  // namespace
}  // namespace vrk::sdk::test
