/*
 * Implements the COM object that writes a print job into a file. Open and Close run inside
 * comMethod and forward to the ComJobBuilder member, the same object the shared job methods reach
 * through jobTarget(). That member remembers whether its file is open, so a client must call Open
 * before BeginJob.
 */
#include "sdk/win/LexantoBuilderCom.h"

#include "platform/atl/ComObject.h"
#include "sdk/win/Coclasses.h"
#include "sdk/win/JobBuildingArgs.h"
#include "vrk/win/TextConversion.h"

namespace vrk::sdk {

namespace {

constexpr const char* kSourceFile = "LexantoBuilderCom.cpp";
constexpr const char* kNotOpen = "open() must be called first.";

}  // namespace

void CTallwindLexantoJobBuilder::writeBandNumber(VARIANT* out, VARTYPE type, LONG value) {
    // Tested before VariantClear, which would reset the type. A caller's VT_BOOL wins over the
    // type asked for: the value 5 with VT_I4 goes back as toVariantBool(true), not as 5.
    if (V_VT(out) == VT_BOOL) {
        V_BOOL(out) = toVariantBool(value != 0);
        return;
    }
    // Frees a string or array the VARIANT may hold; once the type is overwritten, nothing would
    // show that it needs freeing.
    VariantClear(out);
    V_VT(out) = type;
    if (type == VT_I2) {
        V_I2(out) = static_cast<SHORT>(value);
    } else {
        V_I4(out) = value;
    }
}

CTallwindLexantoJobBuilder::CTallwindLexantoJobBuilder()
    : ErrorReporting(kEventSourceName, &CLSID_LexantoBuilder, &IID_ILexantoBuilder) {}

HRESULT CTallwindLexantoJobBuilder::findInterface(REFIID iid, void** out) {
    return atl::findIn({{&IID_ILexantoBuilder, static_cast<ILexantoBuilder*>(this)},
                        {&IID_IDispatch, static_cast<ILexantoBuilder*>(this)},
                        {&IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(this)}},
                       iid, out);
}

HRESULT CTallwindLexantoJobBuilder::create(IUnknown* outer, REFIID iid, void** out) {
    return atl::ComObject<CTallwindLexantoJobBuilder>::create(outer, iid, out);
}

STDMETHODIMP CTallwindLexantoJobBuilder::InterfaceSupportsErrorInfo(REFIID iid) {
    // S_FALSE is also a success code, so a caller has to compare with S_OK instead of using
    // SUCCEEDED.
    return atl::isOneOf(iid, {&IID_IPrinterBase, &IID_ILexantoBuilder}) ? S_OK : S_FALSE;
}

// --- job file ------------------------------------------------------------------

STDMETHODIMP CTallwindLexantoJobBuilder::Open(BSTR PrintStream) {
    return comMethod("Open", [&] {
        const std::string path = narrowBstr(PrintStream);
        m_builder.open(path.c_str());
        return S_OK;
    });
}

STDMETHODIMP CTallwindLexantoJobBuilder::Close() {
    return comMethod("Close", [&] {
        m_builder.close();
        return S_OK;
    });
}

void ComJobBuilder::open(const char* name) {
    TallwindLexantoJobBuilder::open(name);
    // Reached only if the base open() did not throw, so after a failed first open beginJob() still
    // refuses.
    m_fileOpen = true;
}

void ComJobBuilder::close() {
    // The file is closed even when its last bytes cannot be written; that
    // failure is reported, never taken for success.
    m_fileOpen = false;
    TallwindLexantoJobBuilder::close();
}

uint32_t ComJobBuilder::beginJob(uint32_t jobType) {
    // Checked before the base builder is called, so a refused job changes nothing there.
    if (!m_fileOpen) {
        throw Error(kSourceFile, kErrorComponent, kErrNotOpenStream, Error::kSevFatal, kNotOpen);
    }
    return TallwindLexantoJobBuilder::beginJob(jobType);
}

}  // namespace vrk::sdk
