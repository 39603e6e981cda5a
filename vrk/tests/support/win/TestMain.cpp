// The Windows test programs' entry. After the last test the process ends with
// TerminateProcess instead of returning from main: under Wine, a test program
// that loaded the SDK and the simulated USB bus several times can stall in its
// process-exit DLL detach after every test has passed and reported, which would
// turn a green run into a timeout. Output is flushed first, so nothing the tests
// wrote is lost, and the exit code is the tests' own.
//
// A crash ends the program at once with the test it happened in and the frames
// of its thread, as module+offset (addr2line reads them against the module).
// Left to Wine, a crash starts its debugger, which may never return: a suite
// would then sit out its whole time and say nothing of where it broke.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace {

// No heap on this path: the crash may have come from a broken heap.
void Say(const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length <= 0) return;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line,
              static_cast<DWORD>(length < int(sizeof line) ? length : int(sizeof line) - 1),
              &written, nullptr);
}

void SayFrame(int number, DWORD64 address) {
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(address), &module)) {
        GetModuleFileNameA(module, name, MAX_PATH);
    }
    const char* base = name;
    for (const char* at = name; *at; ++at)
        if (*at == '\\' || *at == '/') base = at + 1;
    Say("  #%-2d 0x%016llx %s+0x%llx\n", number, static_cast<unsigned long long>(address), base,
        static_cast<unsigned long long>(address - reinterpret_cast<DWORD64>(module)));
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* crash) {
    const EXCEPTION_RECORD& record = *crash->ExceptionRecord;
    Say("\n*** crash: exception 0x%08lx at %p, thread %04lx", record.ExceptionCode,
        record.ExceptionAddress, GetCurrentThreadId());
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2)
        Say(", %s of %p", record.ExceptionInformation[0] ? "write" : "read",
            reinterpret_cast<void*>(record.ExceptionInformation[1]));
    if (const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info())
        Say(", in %s.%s", test->test_suite_name(), test->name());
    Say("\n");
    const CONTEXT& registers = *crash->ContextRecord;
    Say("  rax %llx rbx %llx rcx %llx rdx %llx rsi %llx rdi %llx rsp %llx rbp %llx\n",
        registers.Rax, registers.Rbx, registers.Rcx, registers.Rdx, registers.Rsi, registers.Rdi,
        registers.Rsp, registers.Rbp);
    CONTEXT context = registers;
    for (int frame = 0; frame < 48 && context.Rip != 0; ++frame) {
        SayFrame(frame, context.Rip);
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (!function) {
            // A leaf function: its return address is on top of the stack.
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += 8;
            continue;
        }
        void* handlerData = nullptr;
        DWORD64 establisher = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context,
                         &handlerData, &establisher, nullptr);
    }
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(&ReportCrash);
    testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
