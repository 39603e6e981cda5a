#include "task/TaskRequests.h"

#include <mutex>
#include <unordered_map>

namespace {

// Every envelope between its post and the moment the task thread takes it, with
// the thread it was posted to. Only envelopes listed here are ever taken, so an
// lParam that is no envelope is never read.
class PostedPayloads {
  public:
    void Add(TaskPayload* payload, DWORD threadId) {
        std::lock_guard lock(m_lock);
        m_posted.emplace(payload, threadId);
    }

    std::unique_ptr<TaskPayload> Take(TaskPayload* payload) {
        std::lock_guard lock(m_lock);
        if (m_posted.erase(payload) == 0) return nullptr;
        return std::unique_ptr<TaskPayload>(payload);
    }

    void DropFor(DWORD threadId) {
        std::unordered_map<TaskPayload*, DWORD> dropped;
        {
            std::lock_guard lock(m_lock);
            for (auto it = m_posted.begin(); it != m_posted.end();) {
                if (it->second == threadId) {
                    dropped.insert(*it);
                    it = m_posted.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto& entry : dropped) delete entry.first;
    }

  private:
    std::mutex m_lock;
    std::unordered_map<TaskPayload*, DWORD> m_posted;
};

PostedPayloads& Posted() {
    static PostedPayloads posted;
    return posted;
}

}  // namespace

bool PostTaskPayload(DWORD threadId, UINT request, HWND requester,
                     std::unique_ptr<TaskPayload> payload) {
    TaskPayload* envelope = payload.release();
    Posted().Add(envelope, threadId);
    if (PostThreadMessageW(threadId, request, reinterpret_cast<WPARAM>(requester),
                           reinterpret_cast<LPARAM>(envelope)))
        return true;
    // Not posted: free it, unless the thread's end has freed it already.
    Posted().Take(envelope);
    return false;
}

std::unique_ptr<TaskPayload> TakeTaskPayload(LPARAM lParam) {
    if (!lParam) return nullptr;
    return Posted().Take(reinterpret_cast<TaskPayload*>(lParam));
}

void DropTaskPayloads(DWORD threadId) {
    Posted().DropFor(threadId);
}
