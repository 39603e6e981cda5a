/*
 * Drives the update page as a small state machine: a file is chosen, the update is posted, the
 * printer's initialisation is awaited, and the run ends in success or failure. UpdateFlow reaches
 * the page only through its FlowHost, which it tells the new state after each change; ViewOf turns
 * a state into control settings. Each of the two waiting steps runs a limit timer and a tick
 * timer, both stopped before the next state is shown.
 */
#include "rules/UpdateFirmwarePageRules.h"

#include <cwctype>

#include "rules/MessagePane.h"

namespace firmware {
namespace {
constexpr int kNoPrinterSelected = 5009;
constexpr int kBadFileType = 2616;
constexpr int kTimeout = 5012;
}  // namespace

StateView ViewOf(State state) {
    StateView view;
    switch (state) {
        case kNoFile:
            view.updateEnabled = false;
            break;
        case kFileChosen:
            view.updateEnabled = true;
            break;
        case kUpdating:
            view.warningShown = true;
            view.stepShown = true;
            view.stepTextId = 2702;
            view.elapsedShown = true;
            view.elapsedRestarts = true;
            view.browseEnabled = false;
            break;
        case kInitializing:
            view.warningShown = true;
            view.stepShown = true;
            view.stepTextId = 2703;
            view.elapsedShown = true;
            view.browseEnabled = false;
            break;
        case kSucceeded:
            view.warningEmptied = true;
            view.icon = kInformationIcon;
            view.resultTextId = 2705;
            view.updateEnabled = true;
            break;
        case kFailed:
            view.warningEmptied = true;
            view.icon = kErrorIcon;
            view.resultTextId = 2706;
            view.updateEnabled = true;
            break;
    }
    return view;
}

bool IsFirmwareFileName(const std::wstring& path) {
    // Without this test size() - 4 would wrap to a huge number and substr would throw.
    // "C:\fw\A.ROM" gives the tail ".ROM", which is lowered to ".rom".
    if (path.size() < 4) return false;
    std::wstring tail = path.substr(path.size() - 4);
    for (wchar_t& c : tail) c = static_cast<wchar_t>(std::towlower(c));
    return tail == L".rom";
}

std::wstring FileNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void UpdateFlow::Enter(State state) {
    m_state = state;
    m_host.Show(state);
}

void UpdateFlow::Refresh() {
    m_path.clear();
    Enter(kNoFile);
}

void UpdateFlow::Choose(const std::wstring& path) {
    if (path.empty()) return;
    // A refused name leaves the earlier path and state as they were, so a file chosen before stays
    // chosen.
    if (!IsFirmwareFileName(path)) {
        m_host.ShowMessage(kBadFileType, MSGKIND_ALERT, FileNameOf(path));
        return;
    }
    m_path = path;
    Enter(kFileChosen);
}

void UpdateFlow::StopTimers() {
    if (m_limitRunning) m_host.StopTimer(kLimitTimer);
    if (m_tickRunning) m_host.StopTimer(kTickTimer);
    // OnTimer tests these flags, so a timer message still queued after the stop changes nothing.
    m_limitRunning = m_tickRunning = false;
}

void UpdateFlow::StartStep(uint32_t limitMillis) {
    m_host.StartTimer(kLimitTimer, limitMillis);
    m_limitRunning = true;
    m_elapsed = 0;
    m_host.StartTimer(kTickTimer, kTickMillis);
    m_tickRunning = true;
}

void UpdateFlow::Update(bool printerSelected, bool pollingOn, bool fileUsable) {
    if (Busy() || m_path.empty()) return;
    if (!printerSelected) {
        m_host.ShowMessage(kNoPrinterSelected, MSGKIND_ALERT, {});
        return;
    }
    if (!fileUsable) {
        m_host.ShowMessage(kBadFileType, MSGKIND_ALERT, FileNameOf(m_path));
        Enter(kFileChosen);
        return;
    }
    m_pollingWasOn = pollingOn;
    if (m_pollingWasOn) m_host.SuspendPolling();
    Enter(kUpdating);
    StartStep(kUpdateLimitMillis);
    m_host.PostUpdate();
    // Comes last because it returns only when the dialog ends; by then a reply or the limit may
    // have changed the state. The 480000 ms update limit comes 30 s before the dialog's own 510000
    // ms.
    m_host.RunWaitDialog(kWaitDialogMillis);
}

void UpdateFlow::OnTimer(TimerId id) {
    if (id == kTickTimer) {
        if (!m_tickRunning) return;
        ++m_elapsed;
        // 125 seconds go out as 2 and 5.
        m_host.ShowElapsed(m_elapsed / 60, m_elapsed % 60);
        return;
    }
    if (!m_limitRunning) return;
    StopTimers();
    Enter(kFailed);
    m_host.ShowMessage(kTimeout, MSGKIND_ERROR, {});
    m_host.CloseWaitDialog();
}

void UpdateFlow::OnUpdateReply(bool success) {
    StopTimers();
    if (!success) {
        m_host.CloseWaitDialog();
        Enter(kFailed);
        return;
    }
    Enter(kInitializing);
    StartStep(kInitializeLimitMillis);
    m_host.PostWaitForInit();
}

void UpdateFlow::OnInitReply(bool success) {
    StopTimers();
    // Set without Enter, so Busy() is already false when polling resumes, ahead of the page's
    // redraw. After a failure polling stays suspended.
    m_state = success ? kSucceeded : kFailed;
    if (success && m_pollingWasOn) m_host.ResumePolling();
    m_host.Show(m_state);
    m_host.CloseWaitDialog();
}

}  // namespace firmware
