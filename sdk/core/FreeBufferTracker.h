// Bookkeeping of the printer's free input buffer between the job operations: the
// last non-zero answer (used once, for the next chunk), and the run of zero
// answers that tells a printer which stopped freeing memory from a busy one.
#pragma once

#include <cstdint>

namespace vrk {

class FreeBufferTracker {
  public:
    // More zero answers than this in a row, with the progress mark unchanged,
    // mean the printer is not freeing memory.
    static constexpr uint32_t kZeroAnswerLimit = 100;

    enum class Verdict { kRoom, kNoRoom, kNotFreeing };

    // One answer of the printer with its progress mark.
    Verdict onAnswer(uint32_t freeBytes, uint8_t progress);

    // The answer to use for the next chunk without asking again, if there is one.
    bool hasAnswer() const { return m_answerValid; }
    uint32_t answer() const { return m_answer; }
    // The answer was spent on a chunk: the next chunk asks again.
    void spendAnswer() { m_answerValid = false; }
    // A new run of waits starts (a job file is about to be sent).
    void restartZeroCount();

    uint32_t zeroAnswers() const { return m_zeroAnswers; }

  private:
    uint32_t m_answer = 0;
    bool m_answerValid = false;
    uint32_t m_zeroAnswers = 0;
    uint8_t m_lastProgress = 0;
};

}  // namespace vrk
