/*
 * Passes messages from the posting thread to a waiting one through a locked deque, oldest first.
 */
#include "net/download_queue.h"

#include <chrono>

void DownloadMessageQueue::PostDownloadMessage(uint32_t message, uintptr_t wParam,
                                               intptr_t lParam) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.push_back(DownloadMessage{message, wParam, lParam});
    }
    // Signalled after the lock is released, so a woken thread need not wait for it.
    m_arrived.notify_all();
}

bool DownloadMessageQueue::WaitMessage(DownloadMessage* out, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate is tested before sleeping too, so a message posted earlier is returned at
    // once.
    if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return !m_messages.empty(); })) {
        return false;
    }
    *out = m_messages.front();
    m_messages.pop_front();
    return true;
}

bool DownloadMessageQueue::TakeMessage(DownloadMessage* out) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_messages.empty()) {
        return false;
    }
    *out = m_messages.front();
    m_messages.pop_front();
    return true;
}
