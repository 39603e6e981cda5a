// Whether a window keeps answering, watched from a thread of its own: a message
// sent to it must come back within the limit at every look. The program's waits are
// modal loops that answer too, so a silence is a wait outside them. The watch also
// keeps every text one control of the window showed (read at each look), so a test
// can tell whether a text ever came up.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace vrk::testsupport {

class AnswerWatch {
  public:
    static constexpr DWORD kLimitMs = 3000;

    AnswerWatch(HWND window, int textControl)
        : m_window(window),
          m_control(::GetDlgItem(window, textControl)),
          m_thread([this] { Watch(); }) {}
    ~AnswerWatch() { Stop(); }
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

    // Called from the watched window's own thread too: that thread keeps answering
    // the look in flight while the watch ends, or each would wait for the other.
    void Stop() {
        m_stop = true;
        if (!m_thread.joinable()) return;
        if (::GetWindowThreadProcessId(m_window, nullptr) == ::GetCurrentThreadId()) {
            MSG msg;
            while (!m_ended) {
                ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_SENDMESSAGE);
                ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            }
        }
        m_thread.join();
    }
    // A window silent this long after a look it missed is taken for hung (a loop
    // that never returns): the watch prints what it saw and ends the test program
    // with a failure, which no test of it could report otherwise.
    void EndProgramAfterSilenceOf(DWORD milliseconds) { m_endAfterMs = milliseconds; }
    // Looks at which the window did not answer within the limit.
    int Silences() const { return m_silences; }
    // When each silence began (ms after the watch started) and how long it lasted.
    std::string SilenceReport() const {
        std::lock_guard lock(m_lock);
        return m_report;
    }
    bool EverShowed(const std::wstring& start) const {
        std::lock_guard lock(m_lock);
        for (const std::wstring& text : m_texts)
            if (text.rfind(start, 0) == 0) return true;
        return false;
    }

  private:
    void Watch() {
        const ULONGLONG start = GetTickCount64();
        while (!m_stop && ::IsWindow(m_window)) {
            DWORD_PTR ignored = 0;
            const ULONGLONG asked = GetTickCount64();
            if (!::SendMessageTimeoutW(m_window, WM_NULL, 0, 0, SMTO_NORMAL, kLimitMs, &ignored) &&
                ::IsWindow(m_window) && !m_stop) {
                ++m_silences;
                // How long until it answers again.
                const DWORD endAfter = m_endAfterMs;
                if (!::SendMessageTimeoutW(m_window, WM_NULL, 0, 0, SMTO_NORMAL,
                                           endAfter ? endAfter : 600000, &ignored) &&
                    endAfter && !m_stop) {
                    std::fprintf(stderr,
                                 "FAILED: the window has not answered for %lu ms since %llu ms "
                                 "after the watch began; the test program ends\n",
                                 static_cast<unsigned long>(endAfter),
                                 static_cast<unsigned long long>(asked - start));
                    std::fflush(stderr);
                    ::TerminateProcess(::GetCurrentProcess(), 1);
                }
                std::lock_guard lock(m_lock);
                m_report += " [at " + std::to_string(asked - start) + " ms, silent for " +
                            std::to_string(GetTickCount64() - asked) + " ms]";
            }
            wchar_t text[512] = {};
            if (m_control &&
                ::SendMessageTimeoutW(m_control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                                      SMTO_NORMAL, kLimitMs, &ignored)) {
                std::lock_guard lock(m_lock);
                m_texts.insert(text);
            }
            ::Sleep(20);
        }
        m_ended = true;
    }

    HWND m_window;
    HWND m_control;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_silences{0};
    std::atomic<DWORD> m_endAfterMs{0};
    mutable std::mutex m_lock;
    std::set<std::wstring> m_texts;
    std::string m_report;
    std::thread m_thread;
};

}  // namespace vrk::testsupport
