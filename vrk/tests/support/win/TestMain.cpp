// The Windows test programs' entry. After the last test the process ends with
// TerminateProcess instead of returning from main: under Wine, a test program
// that loaded the SDK and the simulated USB bus several times can stall in its
// process-exit DLL detach after every test has passed and reported, which would
// turn a green run into a timeout. Output is flushed first, so nothing the tests
// wrote is lost, and the exit code is the tests' own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
