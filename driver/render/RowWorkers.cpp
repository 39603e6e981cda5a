/*
 * Shares the numbered parts of one job between the calling thread and a few sleeping ones. run()
 * publishes the work and its counters under one mutex and wakes the workers; caller and workers
 * then take part numbers in runParts(), dropping the lock during the call itself. The run ends
 * when the unfinished count reaches zero, not when the last part is taken.
 */
#include "driver/render/RowWorkers.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace qxrender {

// hardware_concurrency() may return 0 for an unknown count, taken here as 1; asking for 4 on two
// cores gives 2.
RowWorkers::RowWorkers(size_t most)
    : m_most(std::max<size_t>(
          1, std::min<size_t>(most, std::max(1u, std::thread::hardware_concurrency())))) {}

RowWorkers::~RowWorkers() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock, so a worker about to sleep cannot miss the wake-up.
        m_stopping = true;
    }
    m_workWaiting.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void RowWorkers::startWorkers() {
    // Set before the attempt, so later runs do not retry a failed start.
    m_started = true;
    try {
        while (m_threads.size() + 1 < m_most) m_threads.emplace_back([this] { workerLoop(); });
    } catch (const std::system_error&) {
        // Fewer workers than asked for: the caller's thread takes their share.
    }
}

void RowWorkers::workerLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto called = [this] { return m_stopping || (m_work != nullptr && m_nextPart < m_parts); };
    for (;;) {
        m_workWaiting.wait(lock, called);
        if (m_stopping) return;
        runParts(lock);
    }
}

void RowWorkers::runParts(std::unique_lock<std::mutex>& lock) {
    const std::function<void(size_t)>* const work = m_work;
    while (m_work == work && m_nextPart < m_parts) {
        const size_t part = m_nextPart++;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*work)(part);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !m_failure) m_failure = failure;
        if (--m_unfinished == 0) m_partsDone.notify_all();
    }
}

void RowWorkers::run(size_t parts, const std::function<void(size_t)>& work) {
    if (parts == 0) return;
    if (parts == 1 || m_most == 1) {
        // On this thread alone, under the same promise: every part runs.
        std::exception_ptr failure;
        for (size_t part = 0; part < parts; ++part) {
            try {
                work(part);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_started) startWorkers();
    m_work = &work;
    m_parts = parts;
    m_nextPart = 0;
    m_unfinished = parts;
    m_failure = nullptr;
    m_workWaiting.notify_all();
    runParts(lock);
    // Workers may still be inside their last parts, calling through a pointer to the caller's
    // function.
    m_partsDone.wait(lock, [this] { return m_unfinished == 0; });
    m_work = nullptr;
    const std::exception_ptr failure = std::exchange(m_failure, nullptr);
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace qxrender
