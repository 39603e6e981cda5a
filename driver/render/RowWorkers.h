// A few threads that share out the rows of a page image. Laying out, splitting
// and turning a page waits on memory far more than it computes, and one core
// alone cannot keep enough reads in flight; a device keeps its workers from page
// to page, since starting threads for every band would cost more than it saves.
// Between bands the rendering thread draws the next one, for a millisecond or
// so: the workers sleep meanwhile rather than watch for work, since a thread that
// waits busily takes a core from GDI and from every other program, and a run is
// split only into parts big enough to be worth waking a thread for.
#pragma once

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

    // Calls work(part) once for each part in [0, parts), on the calling thread and
    // the workers, and returns when every call has returned. The first exception
    // a call throws is thrown here, after the others have finished. Workers that
    // cannot be started leave their parts to the calling thread. One run at a
    // time.
    void run(size_t parts, const std::function<void(size_t)>& work);

    static constexpr size_t kMostThreads = 4;
    // Rows of a page-wide band a part takes: fewer cost more in waking a thread
    // than they save, so a band of 64 rows is done by the rendering thread alone.
    static constexpr size_t kPartRows = 64;

  private:
    void startWorkers();
    void workerLoop();
    // Takes and runs parts of the current work until none is left; called with
    // the lock held, returns with it held.
    void runParts(std::unique_lock<std::mutex>& lock);

    const size_t m_most;
    std::mutex m_mutex;
    // Guarded by m_mutex: the current work, its next part, the parts not yet
    // finished, the first failure, and whether the workers are to end.
    std::condition_variable m_workWaiting;
    std::condition_variable m_partsDone;
    const std::function<void(size_t)>* m_work = nullptr;
    size_t m_parts = 0;
    size_t m_nextPart = 0;
    size_t m_unfinished = 0;
    std::exception_ptr m_failure;
    bool m_stopping = false;
    bool m_started = false;
    std::vector<std::thread> m_threads;
};

}  // namespace qxrender
