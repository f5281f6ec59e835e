// A download sink that queues the messages for a thread that waits on them:
// the command-line tool, the tests and the benchmark use it in place of a window.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "net/download_messages.h"

struct DownloadMessage {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

class DownloadMessageQueue : public DownloadNotifySink {
public:
    // Any thread; never blocks for long.
    void PostDownloadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Takes the oldest message, waiting up to `timeoutMs`; false when none came.
    bool WaitMessage(DownloadMessage* out, uint32_t timeoutMs);

    // Takes the oldest message without waiting; false when the queue is empty.
    bool TakeMessage(DownloadMessage* out);

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<DownloadMessage> m_messages;
};
