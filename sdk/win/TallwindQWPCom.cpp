/*
 * Gives COM clients the printer protocol one command at a time, by passing each call to a protocol
 * client that Bind lends to the object and Unbind takes away. The command methods run through
 * qwpCall, which names the operation and holds the mutex of the bound printer name while the body
 * works. Bodies check their arguments first, then fetch the client, make the request and convert
 * the reply to a VARIANT. SendCommand goes another way: it writes raw bytes to the stream the
 * client also uses, so it must tell the client whenever answers may be left unread.
 */
#include "sdk/win/TallwindQWPCom.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <vector>

#include "platform/atl/ComObject.h"
#include "sdk/win/AtomicOperation.h"
#include "sdk/win/Coclasses.h"
#include "sdk/win/VariantConversions.h"
#include "vrk/win/Owners.h"

namespace vrk::sdk {

namespace {

constexpr const char* kSourceFile = "TallwindQWPCom.cpp";
constexpr const char* kComponent = "IQWP";
// Raised by client() and stream() when the object is not bound.
constexpr uint32_t kErrOutsidePrinter = 1;
constexpr uint32_t kReadStatusResponseOnly = 0;
// The one status type for which ReadStatus also takes input through its Status argument.
constexpr uint32_t kReadStatusJob = 3;
// Both the size of the DiagGet buffer and the cap on the count the call reports back.
constexpr uint32_t kDiagGetBufferSize = 0xFFFF;
constexpr uint32_t kJobStatusBufferSize = 0x10000;
// The last four of these bytes, at offset 16, hold the length of the data that follows the header.
constexpr uint32_t kResponseHeaderSize = 20;
constexpr uint32_t kResponseTooLarge = 0x0104;

// Does not return, so client() and stream() can dereference their pointer straight after the null
// test.
[[noreturn]] void raise(const char* component, uint32_t code, const char* text,
                        vrk::SourceLine where = vrk::SourceLine::current()) {
    throw vrk::Error(kSourceFile, where.line(), component, code, vrk::Error::kSevFatal, text);
}

// Reads the most significant byte first: 00 00 01 02 gives 258. The casts come before the shifts
// because a plain byte is promoted to signed int, where a top byte of 0x80 or more would reach the
// sign bit.
uint32_t bigEndian32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// The requests a raw command holds, each a 16-byte header and the data it
// announces; 0 when the last one is cut short.
size_t countWholeRequests(const uint8_t* bytes, size_t size) {
    // Example: a 36-byte command whose first header announces 4 bytes moves to offset 20; a second
    // header announcing 0 ends at 36, so the count is 2. An empty command also gives 0, so the
    // caller has to tell that case apart by its size.
    size_t count = 0;
    size_t at = 0;
    while (at < size) {
        // This test must come first: it keeps the read at offset 12 inside the buffer and the
        // subtraction below from wrapping.
        if (size - at < sizeof(vrk::QwpRequestHeader)) return 0;
        const uint64_t announced = bigEndian32(bytes + at + 12);
        // Compares with what is left instead of adding to the offset, so a huge announced length
        // cannot overflow. In a 20-byte command a header announcing 5 fails, since only 4 bytes
        // follow it.
        if (announced > size - at - sizeof(vrk::QwpRequestHeader)) return 0;
        at += sizeof(vrk::QwpRequestHeader) + static_cast<size_t>(announced);
        ++count;
    }
    return count;
}

}  // namespace

CTallwindQWP::CTallwindQWP() : ErrorReporting(kEventSourceName, &CLSID_QWP, &IID_IQWP) {}

HRESULT CTallwindQWP::findInterface(REFIID iid, void** out) {
    // Each interface is cast to its own base because the bases have separate vtables. IQWPBinding
    // is listed so that the binding can be reached through QueryInterface on the same object.
    return atl::findIn({{&IID_IQWP, static_cast<IQWP*>(this)},
                        {&IID_IDispatch, static_cast<IQWP*>(this)},
                        {&IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(this)},
                        {&IID_IQWPBinding, static_cast<IQWPBinding*>(this)}},
                       iid, out);
}

HRESULT CTallwindQWP::create(IUnknown* outer, REFIID iid, void** out) {
    return atl::ComObject<CTallwindQWP>::create(outer, iid, out);
}

STDMETHODIMP CTallwindQWP::InterfaceSupportsErrorInfo(REFIID iid) {
    // S_FALSE is a success code, so a caller has to compare with S_OK and not use SUCCEEDED.
    return atl::isOneOf(iid, {&IID_IQWP}) ? S_OK : S_FALSE;
}

void STDMETHODCALLTYPE CTallwindQWP::Bind(vrk::QWPTallwind* client, std::iostream* stream,
                                          const wchar_t* printerName) {
    // Both pointers are borrowed and never deleted here. The name set with them chooses the mutex
    // that later calls take in qwpCall.
    m_client = client;
    m_stream = stream;
    setPrinterName(printerName != nullptr ? printerName : L"");
}

void STDMETHODCALLTYPE CTallwindQWP::Unbind() {
    m_client = nullptr;
    m_stream = nullptr;
    setPrinterName(L"");
}

template <class Body>
HRESULT CTallwindQWP::qwpCall(const char* operation, Body&& body) {
    // The lock lives inside the function given to comMethod, so it is released when the body
    // returns or throws, before comMethod deals with the outcome.
    return comMethod(operation, [&]() -> HRESULT {
        // The name is read anew on each call, so a call made after a new Bind locks the new
        // printer.
        AtomicOperation lock(printerName());
        return body();
    });
}

// Methods check their arguments before calling this, so a bad argument is reported as such even on
// an unbound object.
vrk::QWPTallwind& CTallwindQWP::client() {
    if (m_client == nullptr) {
        raise(kComponent, kErrOutsidePrinter, "Using QWP outside Printer interface");
    }
    return *m_client;
}

std::iostream& CTallwindQWP::stream() {
    if (m_stream == nullptr) {
        raise(kComponent, kErrOutsidePrinter, "Using QWP outside Printer interface");
    }
    return *m_stream;
}

STDMETHODIMP CTallwindQWP::OpenJob(LONG* JobId) {
    return qwpCall("OpenJob", [&] {
        // Tested before the request goes out, so no job is opened whose id could not be handed
        // back. The status record below is only a scratch argument.
        if (JobId == nullptr) return ReportHResult(E_POINTER);
        QwpStatusRecord status{};
        uint32_t id = 0;
        client().openJob(id, status);
        *JobId = static_cast<LONG>(id);
        return S_OK;
    });
}

STDMETHODIMP CTallwindQWP::CloseJob() {
    return qwpCall("CloseJob", [&] {
        QwpStatusRecord status{};
        client().closeJob(status);
        return S_OK;
    });
}

STDMETHODIMP CTallwindQWP::GetInputBufferSize(VARIANT* BufferSize) {
    return qwpCall("GetInputBufferSize", [&] {
        if (BufferSize == nullptr) return ReportHResult(E_POINTER);
        // An out-parameter: whatever it held is not ours to free.
        VariantInit(BufferSize);
        QwpStatusRecord status{};
        uint32_t size = 0;
        // If this throws, the caller is left with the empty VARIANT made above, not a stale value.
        client().getInputBufferSize(size, status);
        V_VT(BufferSize) = VT_I4;
        V_I4(BufferSize) = static_cast<LONG>(size);
        return S_OK;
    });
}

STDMETHODIMP CTallwindQWP::WriteData(VARIANT DataToWrite) {
    return qwpCall("WriteData", [&] {
        SAFEARRAY* array = nullptr;
        HRESULT hr = VariantToByteArrayCheck(DataToWrite, &array);
        if (FAILED(hr)) return hr;
        // The data pointer passed to the client is valid only while this lock is held, so the
        // write has to finish before the unlock.
        vrk::SafeArrayDataLock lock(array);
        if (!lock.locked()) return lock.result();
        vrk::QWPTallwind& qwp = client();
        QwpStatusRecord status{};
        qwp.writeData(lock.data<uint8_t>(), static_cast<uint32_t>(SafeArrayElementCount(array)),
                      status);
        // Unlocking explicitly makes a failed unlock the method's result.
        return lock.unlock();
    });
}

STDMETHODIMP CTallwindQWP::CancelJob(::CancelTypeEnum CancelType, LONG JobId) {
    return qwpCall("CancelJob", [&] {
        QwpStatusRecord status{};
        // The casts undo those made when ids are handed out: id 0x80000001 leaves OpenJob as a
        // negative LONG and arrives here as 0x80000001 again.
        client().cancelJob(static_cast<uint32_t>(CancelType), static_cast<uint32_t>(JobId), status);
        return S_OK;
    });
}

STDMETHODIMP CTallwindQWP::TestPrint(LONG TestPrintId, LONG Copies, LONG* JobId) {
    return qwpCall("TestPrint", [&] {
        // Refused before anything is sent, so no test print is requested whose id would be lost.
        if (JobId == nullptr) return ReportHResult(E_POINTER);
        QwpStatusRecord status{};
        uint32_t id = 0;
        client().testPrint(static_cast<uint32_t>(TestPrintId), static_cast<uint16_t>(Copies), id,
                           status);
        *JobId = static_cast<LONG>(id);
        return S_OK;
    });
}

STDMETHODIMP CTallwindQWP::ReadProductID(::ProductIDTypeEnum ProductIDType, VARIANT* ProductIDs) {
    return qwpCall("ReadProductID", [&] {
        if (ProductIDs == nullptr) return ReportHResult(E_POINTER);
        QwpStatusRecord status{};
        std::vector<uint8_t> reply;
        // The reply is collected locally, so a throw here leaves the caller's VARIANT untouched.
        // ReadErrorHistory and ReadEventLog follow the same pattern.
        client().readProductID(static_cast<uint32_t>(ProductIDType), reply, status);
        return VectorToTypedArray(reply, ProductIDs);
    });
}

STDMETHODIMP CTallwindQWP::ReadStatus(::ReadStatusTypeEnum ReadStatusType, VARIANT* Status) {
    return qwpCall("ReadStatus", [&] {
        if (Status == nullptr) return ReportHResult(E_POINTER);
        const auto type = static_cast<uint32_t>(ReadStatusType);
        std::vector<uint8_t> reply;
        uint32_t jobId = 0;
        if (type == kReadStatusJob) {
            // The status argument brings the job id in.
            vrk::Variant id;
            // Converts into a separate VARIANT, so a failure leaves the caller's argument as it
            // was. Other types that convert are accepted too: the string "12" gives job 12.
            const HRESULT hr = VariantChangeType(id.get(), Status, 0, VT_I4);
            if (FAILED(hr)) return hr;
            jobId = static_cast<uint32_t>(V_I4(id.get()));
            // Frees what the caller passed in, such as a string, before Status is reused for the
            // answer. If client() then raises, Status stays empty.
            VariantClear(Status);
        }
        vrk::QWPTallwind& qwp = client();
        QwpStatusRecord status{};
        // readStatus reports its error through this object, which lets the reply be handed out
        // before the error is thrown.
        vrk::Error failure;
        if (type == kReadStatusJob) {
            // The job query uses the overload that takes input data, and that one fills a fixed
            // buffer; the resize below trims it to the bytes received.
            reply.assign(kJobStatusBufferSize, 0);
            uint32_t got = 0;
            qwp.readStatus(type, reinterpret_cast<const uint8_t*>(&jobId), sizeof jobId,
                           reply.data(), kJobStatusBufferSize, got, status, failure);
            reply.resize(got);
        } else {
            qwp.readStatus(type, reply, status, failure);
        }
        if (type == kReadStatusResponseOnly) {
            // The status record of the call is the answer, also of a failed one.
            reply.resize(sizeof status);
            std::memcpy(reply.data(), &status, sizeof status);
        }
        // Has to come before the throw, or a failed call would lose its status data. A device
        // error then takes precedence over a failed conversion.
        const HRESULT hr = VectorToTypedArray(reply, Status);
        if (failure.isError()) throw vrk::Error(failure);
        return hr;
    });
}

STDMETHODIMP CTallwindQWP::ReadErrorHistory(::ErrorHistoryTypeEnum ErrorHistoryType,
                                            VARIANT* ErrorHistory) {
    return qwpCall("ReadErrorHistory", [&] {
        if (ErrorHistory == nullptr) return ReportHResult(E_POINTER);
        QwpStatusRecord status{};
        std::vector<uint8_t> reply;
        client().readErrorHistory(static_cast<uint32_t>(ErrorHistoryType), reply, status);
        return VectorToTypedArray(reply, ErrorHistory);
    });
}

STDMETHODIMP CTallwindQWP::Clear(::ClearEnum ClearType) {
    return qwpCall("Clear", [&] {
        QwpStatusRecord status{};
        client().clear(static_cast<uint32_t>(ClearType), status);
        return S_OK;
    });
}

STDMETHODIMP CTallwindQWP::ReadEventLog(VARIANT* EventLogData) {
    return qwpCall("ReadEventLog", [&] {
        if (EventLogData == nullptr) return ReportHResult(E_POINTER);
        QwpStatusRecord status{};
        std::vector<uint8_t> reply;
        client().readEventLog(reply, status);
        return VectorToTypedArray(reply, EventLogData);
    });
}

STDMETHODIMP CTallwindQWP::ResetDevice(::ResetDeviceTypeEnum ResetDeviceType) {
    // Reports have always named this operation so; clients match the text.
    return qwpCall("ResetDecive", [&] {
        QwpStatusRecord status{};
        client().resetDevice(static_cast<uint32_t>(ResetDeviceType), status);
        return S_OK;
    });
}

STDMETHODIMP CTallwindQWP::ResyncProtocol() {
    return qwpCall("ResyncProtocol", [&] {
        QwpStatusRecord status{};
        client().resyncProtocol(status);
        return S_OK;
    });
}

STDMETHODIMP CTallwindQWP::DiagSet(short ItemCode, unsigned char Param1, unsigned char Param2,
                                   VARIANT SetData) {
    return qwpCall("DiagSet", [&] {
        // Going through uint16_t prevents sign extension: ItemCode -1 becomes 0xFFFF, not
        // 0xFFFFFFFF.
        const auto item = static_cast<uint32_t>(static_cast<uint16_t>(ItemCode));
        QwpStatusRecord status{};
        // An omitted value means an item without data and goes out as a null pointer with length
        // 0, not as a type error.
        if (IsEmptyOrNull(SetData)) {
            client().diagSet(item, Param1, Param2, nullptr, 0, status);
            return S_OK;
        }
        SAFEARRAY* array = nullptr;
        HRESULT hr = VariantToByteArrayCheck(SetData, &array);
        if (FAILED(hr)) return hr;
        vrk::SafeArrayDataLock lock(array);
        if (!lock.locked()) return lock.result();
        vrk::QWPTallwind& qwp = client();
        qwp.diagSet(item, Param1, Param2, lock.data<uint8_t>(),
                    static_cast<uint32_t>(SafeArrayElementCount(array)), status);
        return lock.unlock();
    });
}

STDMETHODIMP CTallwindQWP::DiagGet(short ItemCode, unsigned char Param1, unsigned char Param2,
                                   VARIANT* GetData) {
    return qwpCall("DiagGet", [&] {
        if (GetData == nullptr) return ReportHResult(E_POINTER);
        const auto item = static_cast<uint32_t>(static_cast<uint16_t>(ItemCode));
        vrk::QWPTallwind& qwp = client();
        std::vector<uint8_t> buffer(kDiagGetBufferSize, 0);
        uint32_t count = 0;
        QwpStatusRecord status{};
        qwp.diagGet(item, Param1, Param2, buffer.data(), kDiagGetBufferSize, count, status);
        // Without the cap, a reported count of 70000 would make resize grow the buffer with zeros
        // that were never received; it is cut to 65535.
        buffer.resize(std::min(count, kDiagGetBufferSize));
        return VectorToTypedArray(buffer, GetData);
    });
}

STDMETHODIMP CTallwindQWP::SendCommand(VARIANT QWPCommand, VARIANT* QWPResponse) {
    return qwpCall("SendCommand", [&] {
        SAFEARRAY* array = nullptr;
        HRESULT hr = VariantToByteArrayCheck(QWPCommand, &array);
        if (FAILED(hr)) return hr;
        vrk::SafeArrayDataLock lock(array);
        if (!lock.locked()) return lock.result();
        const size_t commandSize = SafeArrayElementCount(array);
        const uint8_t* command = lock.data<const uint8_t>();
        // A request that promises more than it brings would leave the printer
        // taking whatever is sent next as its data.
        const size_t requests = commandSize > 0 ? countWholeRequests(command, commandSize) : 0;
        // The size test lets an empty command through. It skips the device exchange and answers
        // with a header of 20 zero bytes.
        if (commandSize > 0 && requests == 0) return ReportHResult(E_INVALIDARG);
        std::iostream& device = stream();
        // The client shares the line: whatever answer is not read here in full is
        // left for it to clear before its next request.
        vrk::QWPTallwind* qwp = m_client;
        // The client is taken from m_client without the check in client(), hence the null tests
        // here and below.
        const auto leaveOutOfStep = [qwp] {
            if (qwp != nullptr) qwp->setOutOfStep();
        };
        // Always throws, so code after a call to it runs only when the transfer worked.
        const auto notResponding = [&] {
            leaveOutOfStep();
            raise("QWP", kQwpErrNoTransfer, "Device not responding.");
        };
        std::vector<uint8_t> response(kResponseHeaderSize, 0);
        if (commandSize > 0) {
            // The answer read below must be this request's, not one an earlier call left.
            if (qwp != nullptr && !qwp->bringInStepIfNeeded()) notResponding();
            // A stream with an old error flag set would ignore the write, so the flags are reset
            // first.
            device.clear();
            device.write(reinterpret_cast<const char*>(command),
                         static_cast<std::streamsize>(commandSize));
            // Pushes buffered bytes out now, so that a failed transfer shows in the test below.
            device.flush();
            if (device.fail()) {
                // The client uses the same stream and must not find it in a failed state.
                device.clear();
                notResponding();
            }
            Sleep(kRawResponsePauseMs);
            if (QWPResponse == nullptr) {
                // The caller wants no answer, but the device may still send one, which stays on
                // the line.
                leaveOutOfStep();
            } else {
                // Reads the full count or raises. A short read sets the stream's error flags, so
                // they are cleared in either case.
                auto readExactly = [&](uint8_t* into, uint32_t count) {
                    device.read(reinterpret_cast<char*>(into), count);
                    const bool complete = device.gcount() == static_cast<std::streamsize>(count);
                    device.clear();
                    if (!complete) notResponding();
                };
                readExactly(response.data(), kResponseHeaderSize);
                // Valid only until response is resized below, which may move its storage.
                uint8_t* lengthField = response.data() + 16;
                const uint32_t length = (uint32_t{lengthField[0]} << 24) |
                                        (uint32_t{lengthField[1]} << 16) |
                                        (uint32_t{lengthField[2]} << 8) | lengthField[3];
                // Rewrites the length low byte first for the caller: 00 00 01 00, which is 256,
                // becomes 00 01 00 00. The value has to be read beforehand because the loop
                // overwrites its bytes.
                for (int i = 0; i < 4; ++i)
                    lengthField[i] = static_cast<uint8_t>(length >> (8 * i));
                // The length comes from the device: it sizes nothing until it is believable.
                if (length > kMaxRawResponseData) {
                    leaveOutOfStep();
                    raise("QWP", kResponseTooLarge,
                          "The response for this command is too large for the output buffer.");
                }
                if (length != 0) {
                    response.resize(kResponseHeaderSize + length);
                    readExactly(response.data() + kResponseHeaderSize, length);
                }
                // With several requests further answers are expected, so the check for a surplus
                // answer applies to a single request only.
                if (requests > 1) {
                    // Only the first request's answer is handed out.
                    leaveOutOfStep();
                } else if (qwp != nullptr && qwp->anotherAnswerFollows()) {
                    // Two answers to one request: which one is this request's is unknown.
                    raise("QWP", kQwpErrNoTransfer, "Device not responding.");
                }
            }
        }
        // The result is kept until the end, so the response is still handed out when the unlock
        // fails; a failure to build the response is returned first.
        hr = lock.unlock();
        if (QWPResponse != nullptr) {
            const HRESULT made = VectorToTypedArray(response, QWPResponse);
            if (FAILED(made)) return made;
        }
        return hr;
    });
}

}  // namespace vrk::sdk
