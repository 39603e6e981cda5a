/*
 * Holds the rules of the adjustments page without touching its controls: functions over texts and
 * numbers for the offset edits and the matte list, and RegistrationPrint, which follows a test
 * print through its host. After Begin, a successful print reply asks for the job status, and each
 * status that is still waiting or printing asks for the next. Two limits watch over this chain:
 * the host's timer for a missing reply, and m_progressTime for a job that answers but makes no
 * progress.
 */
#include "rules/AdjustmentsPageRules.h"

#include <algorithm>
#include <cwchar>
#include <limits>

#include "rules/MessagePane.h"

namespace adjustments {
namespace {

// The value of a text of the allowed characters, saturated rather than wrapped so
// that a long run of digits still reads as "very large".
long long ParseSaturated(const std::wstring& text) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && text[at] == L'-') {
        negative = true;
        ++at;
    }
    long long value = 0;
    // Stopping here keeps value * 10 within long long however many digits follow: twenty nines
    // give 1'000'000'000'000.
    constexpr long long kCeiling = 1'000'000'000'000LL;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at)
        value = std::min(kCeiling, value * 10 + (text[at] - L'0'));
    return negative ? -value : value;
}

std::wstring FormatInt(long long value) {
    return std::to_wstring(value);
}

// Accepts digits with an optional leading minus. A lone minus passes too, since it begins a
// negative number.
bool IsOffsetText(const std::wstring& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'-' && i == 0) continue;
        if (c < L'0' || c > L'9') return false;
    }
    return true;
}

}  // namespace

// Returns the text the edit should hold and whether the input was refused or clamped. Accepted
// numbers are normalized, so "007" becomes "7" and "-0" becomes "0", both without the flag.
OffsetEdit FilterOffsetText(const std::wstring& previous, const std::wstring& typed) {
    if (typed == previous) return {previous, false};
    // An emptied edit stays empty, so that a negative offset can be typed from the
    // start; leaving the edit makes it "0".
    if (typed.empty()) return {typed, false};
    if (!IsOffsetText(typed)) return {previous, true};
    if (typed == L"-") return {typed, false};
    const long long value = ParseSaturated(typed);
    if (value < kOffsetMin) return {FormatInt(kOffsetMin), true};
    if (value > kOffsetMax) return {FormatInt(kOffsetMax), true};
    return {FormatInt(value), false};
}

std::wstring OffsetTextOnKillFocus(const std::wstring& stored) {
    return stored.empty() || stored == L"-" ? L"0" : stored;
}

// A stored "5" with delta -1 gives "6", with delta 1 "4"; an empty text or "-" counts as 0. A
// result out of range gives no text, whereas FilterOffsetText clamps.
std::optional<std::wstring> OffsetTextAfterDelta(const std::wstring& stored, int delta) {
    // The up arrow's delta is negative: it adds one.
    const long long value = ParseSaturated(stored) - delta;
    if (value < kOffsetMin || value > kOffsetMax) return std::nullopt;
    return FormatInt(value);
}

RegistrationUpdate ComputeRegistrationUpdate(const OffsetBases& bases,
                                             const std::wstring& cutterOffset,
                                             const std::wstring& printOffset) {
    RegistrationUpdate update;
    // Comparing texts is enough for edits that went through FilterOffsetText and
    // OffsetTextOnKillFocus, which turn other forms of zero into "0".
    if (cutterOffset == L"0" && printOffset == L"0") {
        update.refusal = UpdateRefusal::kNoOffsets;
        return update;
    }
    if (!bases.known) {
        update.refusal = UpdateRefusal::kBaseUnknown;
        return update;
    }
    const long long cutter = bases.cutter + ParseSaturated(cutterOffset);
    const long long print = bases.print + ParseSaturated(printOffset);
    constexpr long long kLow = std::numeric_limits<int16_t>::min();
    constexpr long long kHigh = std::numeric_limits<int16_t>::max();
    // The sums are checked as long long before narrowing: a base of 32760 plus 10 is 32770, above
    // 32767, and is refused instead of wrapping to a negative value.
    if (cutter < kLow || cutter > kHigh || print < kLow || print > kHigh) {
        update.refusal = UpdateRefusal::kOutOfRange;
        return update;
    }
    update.cutter = static_cast<int16_t>(cutter);
    update.print = static_cast<int16_t>(print);
    return update;
}

std::vector<int16_t> RegistrationCutList() {
    return {12, 1512, 3012};
}

std::vector<std::wstring> MatteListItems(const std::wstring& defaultText) {
    std::vector<std::wstring> items;
    // Gives nine items from -4 to 4, with the default text in place of 0 at index 4.
    for (int level = -4; level <= 4; ++level)
        items.push_back(level == 0 ? defaultText : FormatInt(level));
    return items;
}

std::wstring MatteLevelText(int8_t level, const std::wstring& defaultText) {
    return level == 0 ? defaultText : FormatInt(level);
}

int8_t MatteLevelFromItem(const std::wstring& item, const std::wstring& defaultText) {
    if (item == defaultText) return 0;
    // Clamped before the cast, which would otherwise wrap: "300" gives 127.
    return static_cast<int8_t>(std::clamp<long long>(ParseSaturated(item), -128, 127));
}

bool MatteListEnabled(uint16_t ribbonCode) {
    return ribbonCode == 2 || ribbonCode == 4;
}

bool CanPrintInState(int32_t state) {
    return state == 0 || state == 2 || state == 10;
}

void RegistrationPrint::Begin() {
    m_host.StartPrintTimer(kPrintTimeoutMs);
    m_printing = true;
    m_progressTime = m_host.NowMs();
}

void RegistrationPrint::Abandon() {
    m_host.StopPrintTimer();
    m_printing = false;
}

void RegistrationPrint::StopTimer() {
    m_host.StopPrintTimer();
    m_printing = false;
}

void RegistrationPrint::OnPrintReply(bool success) {
    if (success) {
        // Acceptance of the print is not its end; the job status replies decide that in
        // OnJobStatus.
        m_host.PostJobStatus();
        return;
    }
    StopTimer();
    m_host.CloseWaitDialog();
    m_host.RefreshPage();
}

void RegistrationPrint::OnJobStatus(bool success, int32_t jobStatus, int32_t progress) {
    // Drops a status reply that arrives after the print has ended or timed out.
    if (!m_printing) return;
    // The reply arrived, so the wait for it ends here; a job still under way starts the timer
    // again below.
    StopTimer();
    const uint32_t now = m_host.NowMs();
    // A progress of 0 also resets the clock, so a job that has not begun to advance is not taken
    // for a stalled one.
    if (progress == 0 || progress != m_lastProgress) {
        m_lastProgress = progress;
        m_progressTime = now;
    }
    // Unsigned subtraction stays right when the millisecond counter wraps: now 5 and a start of
    // 4294967291 give 10.
    if (now - m_progressTime > kPrintTimeoutMs) {
        m_host.ShowMessage(kTextPrintTimeout, MSGKIND_ERROR);
        m_host.CloseWaitDialog();
        return;
    }
    if (!success) {
        m_host.CloseWaitDialog();
        m_host.RefreshPage();
        return;
    }
    switch (jobStatus) {
        case kJobWaiting:
        case kJobPrinting:
            m_host.StartPrintTimer(kPrintTimeoutMs);
            // StopTimer cleared this flag above; without setting it again the next status reply
            // would be dropped.
            m_printing = true;
            m_host.PostJobStatus();
            break;
        case kJobCompleted:
            m_host.RequestMediaStatus();
            m_host.RefreshPage();
            m_host.ShowMessage(kTextPrintComplete, MSGKIND_SUCCESS);
            m_host.CloseWaitDialog();
            break;
        case kJobError:
        case kJobCanceled:
            m_host.CloseWaitDialog();
            m_host.RefreshPage();
            break;
        default:
            break;
    }
}

void RegistrationPrint::OnTempOutOfRange() {
    // Gives a running print a fresh period on both limits, the timer here and the progress clock
    // below.
    if (m_printing) m_host.StartPrintTimer(kPrintTimeoutMs);
    m_progressTime = m_host.NowMs();
}

// The timer runs out only when no reply stopped or restarted it within the period, so the print is
// given up.
void RegistrationPrint::OnTimer() {
    StopTimer();
    m_host.ShowMessage(kTextPrintTimeout, MSGKIND_ERROR);
    m_host.CloseWaitDialog();
}

}  // namespace adjustments
