// Mechanism, reset and firmware operations on a simulated printer, which answers
// each such command by staying busy for a few hundred milliseconds, and restarts
// after a reset or a firmware update off the USB bus for its own restart time.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "diagtool/tests/MessagePump.h"
#include "diagtool/tests/sdk/SdkPrinterFixture.h"

using MechanismTest = SdkPrinterFixture;

TEST_F(MechanismTest, TestsEndWhenThePrinterIsDone) {
    Open();
    struct Case {
        int32_t testId;
        const char* what;
    };
    for (const Case c :
         {Case{7, "cutter, by command status"}, Case{15, "ribbon to cyan, by sensors"},
          Case{13, "ribbon back to yellow"}, Case{23, "park, by the media state"}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utils->RunMechanismTest(nullptr, false, c.testId, result), 0)
            << std::wstring(result.text);
    }
    const StageMediaParams stage{1};
    EXPECT_EQ(utils->StageSheet(stage, result), 0) << std::wstring(result.text);
    EXPECT_EQ(utils->EjectAndCut(result), 0) << std::wstring(result.text);
}

TEST_F(MechanismTest, CutTestCountsEachCutOfThePrinter) {
    Open();
    CutTestParams params{};
    params.repeats = 2;
    params.cutSize = 900;
    EXPECT_EQ(utils->RunCutTest(nullptr, false, params, result), 0) << std::wstring(result.text);
}

TEST_F(MechanismTest, HeadTemperatureControlOffShowsInTheSensorsUntilReset) {
    Open();
    SensorStatus sensors{};
    ASSERT_EQ(utils->SetHeadTemperatureMode(0, result), 0) << std::wstring(result.text);
    ASSERT_EQ(utils->ReadSensorStatus(nullptr, false, sensors, result), 0)
        << std::wstring(result.text);
    EXPECT_EQ(sensors.flags[7], 255);

    // The reset once the printer says the command is done (a setting is done at once).
    CommandStatus command{};
    ASSERT_TRUE(diagtest::PumpUntil([&] {
        return utils->ReadDeviceStatus(command, result) == 0 && command.bytes[4] == 0;
    })) << std::wstring(result.text);
    ASSERT_EQ(utils->ResetPrinter(result, false), 0) << std::wstring(result.text);
    EXPECT_TRUE(utils->IsPrinterOpen());
    ASSERT_EQ(utils->ReadSensorStatus(nullptr, false, sensors, result), 0)
        << std::wstring(result.text);
    EXPECT_EQ(sensors.flags[7], 0);
}

namespace {

std::wstring FirmwareFile() {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path =
        std::wstring(folder) + L"diagtool-" + std::to_wstring(GetCurrentProcessId()) + L".rom";
    std::ofstream rom(std::filesystem::path(path), std::ios::binary);
    rom << std::string(4096, '\x5A');
    return path;
}

}  // namespace

// As the Update Firmware page runs it: the update, then the wait for the printer
// to leave the bus for its restart and to come back ready.
TEST_F(MechanismTest, FirmwareUpdateWaitsUntilThePrinterHasRestartedAndIsReady) {
    Open();
    const std::wstring path = FirmwareFile();
    EXPECT_EQ(utils->UpdateFirmwareAndWait(CString(path), result), 0) << std::wstring(result.text);
    EXPECT_EQ(utils->WaitForPrinterInitialization(result, false, true), 0)
        << std::wstring(result.text);
    EXPECT_TRUE(utils->IsPrinterOpen());
    uint32_t status = 99, condition = 0;
    EXPECT_EQ(utils->ReadPrinterStatus(status, condition, result), 0) << std::wstring(result.text);
    EXPECT_EQ(status, 0u);
    DeleteFileW(path.c_str());
}

// The cable pulled while the printer restarts after its update, and put back a
// while later: the wait keeps looking for the printer and finds it ready.
TEST_F(MechanismTest, FirmwareUpdateWithThePrinterLostMidwayEndsOnceItIsBack) {
    Open();
    const std::wstring path = FirmwareFile();
    ASSERT_EQ(utils->UpdateFirmwareAndWait(CString(path), result), 0) << std::wstring(result.text);
    std::atomic<bool> replugged{false};
    std::thread technician([&] {
        // Off the bus for its restart, then pulled out; back only after a few of
        // the program's looks for it.
        if (!WaitUntilUnlisted(serial)) return;
        if (!bus->unplug(serial)) return;
        Sleep(5000);
        replugged = bus->plug(serial);
    });
    const int waited = utils->WaitForPrinterInitialization(result, false, true);
    technician.join();
    ASSERT_TRUE(replugged);
    EXPECT_EQ(waited, 0) << std::wstring(result.text);
    uint32_t status = 99, condition = 0;
    EXPECT_EQ(utils->ReadPrinterStatus(status, condition, result), 0) << std::wstring(result.text);
    EXPECT_EQ(status, 0u);
    DeleteFileW(path.c_str());
}
