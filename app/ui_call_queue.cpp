/*
 * Runs work on the object's own thread through Qt's event queue and lets another thread block
 * until that work has ended. Call and the lambda it queues share one Waiting record, whose state
 * goes from PENDING to RUNNING to DONE, or from PENDING to CANCELLED. m_lock guards the set of
 * records, and CancelCalls takes it before a record's own lock.
 */
#include "app/ui_call_queue.h"

#include <QMetaObject>
#include <QThread>

struct UiCallQueue::Waiting {
    enum State { PENDING, RUNNING, DONE, CANCELLED };
    std::mutex lock;
    std::condition_variable changed;
    State state = PENDING;
};

UiCallQueue::UiCallQueue() = default;

UiCallQueue::~UiCallQueue() { CancelCalls(); }

bool UiCallQueue::IsUiThread() const { return QThread::currentThread() == thread(); }

void UiCallQueue::Post(std::function<void()> task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

bool UiCallQueue::Call(std::function<void()> task) {
    if (IsUiThread()) {
        return false;
    }
    // Shared ownership, because a cancelled caller returns while the queued lambda still refers to
    // the record.
    auto waiting = std::make_shared<Waiting>();
    {
        // Testing the flag and inserting under one lock leaves no gap: CancelCalls either finds
        // this record in the set or has already made the call return false.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_cancelled.load()) {
            return false;
        }
        m_waiting.insert(waiting);
    }
    Post([waiting, task = std::move(task)] {
        {
            std::lock_guard<std::mutex> guard(waiting->lock);
            if (waiting->state != Waiting::PENDING) {
                return; // cancelled before it began
            }
            waiting->state = Waiting::RUNNING;
        }
        task();
        std::lock_guard<std::mutex> guard(waiting->lock);
        waiting->state = Waiting::DONE;
        waiting->changed.notify_all();
    });
    bool ran;
    {
        std::unique_lock<std::mutex> guard(waiting->lock);
        waiting->changed.wait(guard, [&] {
            return waiting->state == Waiting::DONE || waiting->state == Waiting::CANCELLED;
        });
        ran = waiting->state == Waiting::DONE;
    }
    // The record's lock is released by now. Taking m_lock while holding it would reverse the order
    // in CancelCalls and could deadlock.
    std::lock_guard<std::mutex> guard(m_lock);
    m_waiting.erase(waiting);
    return ran;
}

void UiCallQueue::CancelCalls() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled.store(true);
    for (const std::shared_ptr<Waiting>& waiting : m_waiting) {
        std::lock_guard<std::mutex> state(waiting->lock);
        if (waiting->state == Waiting::PENDING) {
            waiting->state = Waiting::CANCELLED;
            waiting->changed.notify_all();
        }
    }
}

void UiCallQueue::Resume() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled.store(false);
}
