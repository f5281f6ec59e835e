// Calls handed to the user-interface thread: queued calls that run in the
// order they were made, and calls that wait for their end (the questions a
// worker thread asks). A wait can be cancelled, so that closing the window
// never waits on a worker that waits on the window.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

class UiCallQueue : public QObject {
public:
    // Belongs to the thread that creates it: the user-interface thread.
    UiCallQueue();
    // Cancels every waiting call first.
    ~UiCallQueue() override;

    bool IsUiThread() const;

    // Queues `task` for the user-interface thread (any thread, never blocks).
    // Tasks run in the order they were posted.
    void Post(std::function<void()> task);

    // Runs `task` on the user-interface thread and waits until it has
    // returned. Not from the user-interface thread (returns false at once).
    // False when the waits were cancelled before the task began; it then
    // never runs. A task that has begun is always waited for.
    bool Call(std::function<void()> task);

    // Ends the waiting calls that have not begun, and refuses new ones, until
    // Resume. Any thread.
    void CancelCalls();
    void Resume();
    bool IsCancelled() const { return m_cancelled.load(); }

private:
    struct Waiting;

    std::atomic<bool> m_cancelled{false};
    std::mutex m_lock;
    std::set<std::shared_ptr<Waiting>> m_waiting;
};
