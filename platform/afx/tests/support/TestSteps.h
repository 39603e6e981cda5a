// The user of a window test: steps that wait for what the windows show and then
// act, run from a hidden window of the test's thread, so they run inside whatever
// loop is running then (the modal loops of the dialogs under test included).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "platform/afx/afx.h"

class TestSteps : public CWnd {
  public:
    // Whether a step that runs a loop of its own (a modal dialog it opens) lets
    // the steps after it run inside that loop, or holds them until it returns.
    enum class WhileAStepActs { RunTheNext, HoldTheNext };

    explicit TestSteps(WhileAStepActs whileActing = WhileAStepActs::RunTheNext)
        : m_whileActing(whileActing) {
        OnMessage(WM_TIMER, [this](WPARAM, LPARAM) {
            Tick();
            return LRESULT{0};
        });
        OnMessage(kPostedStep, [this](WPARAM, LPARAM) {
            if (!m_posted.empty()) {
                auto act = std::move(m_posted.front());
                m_posted.pop_front();
                act();
            }
            return LRESULT{0};
        });
    }
    ~TestSteps() override {
        if (m_hWnd) DestroyWindow();
    }
    TestSteps(const TestSteps&) = delete;
    TestSteps& operator=(const TestSteps&) = delete;

    // Queued: runs after the steps before it, once ready() holds. ready() is
    // looked at on a timer, so the running loop goes idle in between.
    void When(
        std::string what, std::function<bool()> ready, std::function<void()> act = [] {}) {
        Start();
        m_steps.push_back({std::move(what), std::move(ready), std::move(act)});
    }
    void When(std::function<bool()> ready, std::function<void()> act) {
        When("step " + std::to_string(m_run + m_steps.size() + 1), std::move(ready),
             std::move(act));
    }
    // Queued, with nothing to wait for.
    void Then(std::string what, std::function<void()> act) {
        When(
            std::move(what), [] { return true; }, std::move(act));
    }
    // Outside the queue: runs as soon as the running loop dispatches again.
    void Post(std::function<void()> act) {
        Start();
        m_posted.push_back(std::move(act));
        PostMessage(kPostedStep);
    }

    bool Done() const { return m_steps.empty(); }
    std::string Pending() const { return m_steps.empty() ? "" : m_steps.front().what; }
    size_t Reached() const { return m_run; }

    // What a failure report adds, and what ends the loops a broken run waits in.
    void OnGiveUp(std::function<std::string()> describe, std::function<void()> end) {
        m_describe = std::move(describe);
        m_end = std::move(end);
    }

  private:
    static constexpr UINT kPostedStep = WM_APP + 201;

    struct Step {
        std::string what;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    void Start() {
        if (m_hWnd) return;
        CreateEx(0, AfxRegisterWndClass(0), L"test steps", WS_POPUP, CRect(0, 0, 1, 1), nullptr, 0);
        SetTimer(1, 20);
    }

    void Tick() {
        if (m_acting && m_whileActing == WhileAStepActs::HoldTheNext) return;
        if (m_steps.empty()) return;
        if (m_waitStart == 0) m_waitStart = GetTickCount64();
        if (!m_steps.front().ready()) {
            if (GetTickCount64() - m_waitStart > GiveUpMs()) GiveUp();
            return;
        }
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        m_waitStart = 0;
        ++m_run;
        LogStep(step.what);
        const bool outer = !m_acting;
        m_acting = true;
        step.act();
        if (outer) m_acting = false;
    }

    // DIAG_TEST_STEP_LOG=1 prints each step as it acts, with the milliseconds since
    // the first: where a run that fails only on a loaded machine spent its time.
    static void LogStep(const std::string& what) {
        static const bool log = GetEnvironmentVariableW(L"DIAG_TEST_STEP_LOG", nullptr, 0) != 0;
        static const ULONGLONG start = GetTickCount64();
        if (log) std::fprintf(stderr, "%8llu ms  %s\n", GetTickCount64() - start, what.c_str());
    }

    // A broken run never reaches its condition; this only keeps it from hanging
    // the suite. No step of these tests comes anywhere near it.
    static ULONGLONG GiveUpMs() {
        static const ULONGLONG giveUp = [] {
            wchar_t value[32] = {};
            return GetEnvironmentVariableW(L"DIAG_TEST_GIVE_UP_MS", value, 32)
                       ? static_cast<ULONGLONG>(_wtoi(value))
                       : ULONGLONG{240000};
        }();
        return giveUp;
    }

    void GiveUp() {
        ADD_FAILURE() << "never happened: " << m_steps.front().what
                      << (m_describe ? m_describe() : std::string());
        m_steps.clear();
        m_waitStart = 0;
        if (m_end) m_end();
    }

    WhileAStepActs m_whileActing;
    std::deque<Step> m_steps;
    std::deque<std::function<void()>> m_posted;
    std::function<std::string()> m_describe;
    std::function<void()> m_end;
    ULONGLONG m_waitStart = 0;
    size_t m_run = 0;
    bool m_acting = false;
};
