// SendCommand passes raw bytes to the device; what comes back is the device's
// word, so its announced length must not size memory unchecked.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "SdkTestSupport.h"
#include "sdk/win/TallwindQWPCom.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace vrk::sdk::test {
namespace {

using vrk::ComPtr;
using vrk::Variant;

class QwpSendCommand : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CTallwindQWP::create(nullptr, IID_IQWP, qwp.putVoid()), S_OK);
        ComPtr<IQWPBinding> binding;
        ASSERT_EQ(qwp.queryInterface(IID_IQWPBinding, binding), S_OK);
        binding->Bind(&client, &wire, L"T1");
        wire.open("loopback");
    }
    void TearDown() override {
        qwp.reset();
        CoUninitialize();
    }
    HRESULT send(std::vector<uint8_t> command, Variant& response) {
        Variant bytes;
        makeArray(bytes.get(), VT_UI1, command);
        return qwp->SendCommand(*bytes.get(), &response);
    }
    static std::vector<uint8_t> header(uint32_t length) {
        std::vector<uint8_t> bytes = {'Q', 'W', 'P', '1', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
        return bytes;
    }

    vrk::LoopbackStream wire;
    QWPTallwind client{wire};
    ComPtr<IQWP> qwp;
};

TEST_F(QwpSendCommand, AnswersHeaderAndDataWithTheLengthTurnedAround) {
    std::vector<uint8_t> answer = header(8);
    answer.insert(answer.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    wire.queueInput(answer);
    Variant response;
    ASSERT_EQ(send({'Q', 'W', 'P', '1', 6, 0, 0, 0}, response), S_OK);
    const auto bytes = arrayValues<uint8_t>(*response.get(), VT_UI1);
    ASSERT_EQ(bytes.size(), 28u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 20),
              (std::vector<uint8_t>{8, 0, 0, 0}));
    EXPECT_EQ(bytes[27], 8);
}

TEST_F(QwpSendCommand, AnEmptyCommandWritesNothingAndAnswersTwentyZeros) {
    Variant response;
    ASSERT_EQ(send({}, response), S_OK);
    EXPECT_EQ(arrayValues<uint8_t>(*response.get(), VT_UI1), std::vector<uint8_t>(20, 0));
    EXPECT_TRUE(wire.written().empty());
}

TEST_F(QwpSendCommand, RefusesAnOverlongOrShortAnswer) {
    const struct {
        const char* what;
        std::vector<uint8_t> answer;
    } cases[] = {
        {"announces more than 1 MiB", header(0x100001)},
        {"announces 4 GiB", header(0xFFFFFFFF)},
        {"data shorter than announced",
         [] {
             auto bytes = header(16);
             bytes.insert(bytes.end(), 10, 0xAA);
             return bytes;
         }()},
        {"header cut short", std::vector<uint8_t>{'Q', 'W', 'P', '1', 6, 0}},
    };
    for (const auto& c : cases) {
        wire.discardInput();
        wire.queueInput(c.answer);
        Variant response;
        const HRESULT hr = send({'Q', 'W', 'P', '1', 6, 0, 0, 0}, response);
        EXPECT_TRUE(FAILED(hr)) << c.what;
        EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_ITF) << c.what;
        EXPECT_EQ(V_VT(response.get()), VT_EMPTY) << c.what;
    }
}

}  // namespace
}  // namespace vrk::sdk::test
