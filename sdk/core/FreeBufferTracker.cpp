/*
 * Turns free-buffer answers into verdicts, counting zero answers for as long as the printer's
 * progress stands still.
 */
#include "sdk/core/FreeBufferTracker.h"

namespace vrk {

FreeBufferTracker::Verdict FreeBufferTracker::onAnswer(uint32_t freeBytes, uint8_t progress) {
    if (freeBytes != 0) {
        m_answer = freeBytes;
        m_answerValid = true;
        m_zeroAnswers = 0;
        return Verdict::kRoom;
    }
    // Tested before counting: kZeroAnswerLimit zeros at one progress value still give kNoRoom, the
    // next kNotFreeing.
    if (m_zeroAnswers >= kZeroAnswerLimit && progress == m_lastProgress) {
        return Verdict::kNotFreeing;
    }
    // Any movement of the printer starts the count again.
    if (progress != m_lastProgress) m_zeroAnswers = 0;
    m_lastProgress = progress;
    ++m_zeroAnswers;
    return Verdict::kNoRoom;
}

void FreeBufferTracker::restartZeroCount() {
    m_zeroAnswers = 0;
    m_lastProgress = 0;
}

}  // namespace vrk
