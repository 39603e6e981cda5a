// A few threads that share out the rows of a page image. Laying out, splitting
// and turning a page waits on memory far more than it computes, and one core
// alone cannot keep enough reads in flight; a device keeps its workers from page
// to page, since starting threads for every band would cost more than it saves.
// A band of a few dozen rows is work of some tens of microseconds a thread, about
// what waking a sleeping thread takes: so the workers watch for the next run for a
// short while before they sleep, and the caller watches for the last part to end
// before it sleeps, and a run handed over while they watch costs no wake-up.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qxrender {

class RowWorkers {
  public:
    // Up to `most` threads work at once, the caller's among them.
    explicit RowWorkers(size_t most = kMostThreads);
    ~RowWorkers();
    RowWorkers(const RowWorkers&) = delete;
    RowWorkers& operator=(const RowWorkers&) = delete;

    // How many parts run side by side at most.
    size_t width() const { return m_most; }
    // Rows a part of a band of `rows` rows takes: few enough that a short band
    // still has a part for every thread, at most `most`.
    size_t rowsPerPart(size_t rows, size_t most) const {
        return std::clamp<size_t>((rows + m_most - 1) / m_most, 1, most);
    }

    // Calls work(part) once for each part in [0, parts), on the calling thread and
    // the workers, and returns when every call has returned. The first exception
    // a call throws is thrown here, after the others have finished. Workers that
    // cannot be started leave their parts to the calling thread. One run at a
    // time.
    void run(size_t parts, const std::function<void(size_t)>& work);

    static constexpr size_t kMostThreads = 4;
    // How long a thread watches for what it waits on before it sleeps: longer
    // than Unidrv takes to draw the next band of a photo page, short enough not to
    // matter to the rest of the machine when no band follows.
    static constexpr std::chrono::microseconds kWatch{200};

  private:
    void startWorkers();
    void workerLoop();
    // Takes and runs parts of the current work until none is left; called with
    // the lock held, returns with it held.
    void runParts(std::unique_lock<std::mutex>& lock);

    const size_t m_most;
    std::mutex m_mutex;
    // Guarded by m_mutex: the current work, its next part, the parts not yet
    // finished, the first failure, and whether the workers are to end. The
    // number of runs handed over, the parts not finished and the end are also
    // read without the lock, by threads watching for them to change.
    std::condition_variable m_workWaiting;
    std::condition_variable m_partsDone;
    const std::function<void(size_t)>* m_work = nullptr;
    size_t m_parts = 0;
    size_t m_nextPart = 0;
    std::atomic<size_t> m_unfinished{0};
    std::atomic<uint64_t> m_runs{0};
    std::exception_ptr m_failure;
    std::atomic<bool> m_stopping{false};
    bool m_started = false;
    std::vector<std::thread> m_threads;
};

}  // namespace qxrender
