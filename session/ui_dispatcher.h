// How the update session reaches a front end's user-interface thread: the
// window implements it with queued invocations on its event loop, kvtool with
// a queue that its main thread runs (tools/kvtool/ui_loop.h).
#pragma once

#include <functional>

class UiDispatcher {
public:
    // Queues `call` to run once on the user-interface thread, after every call
    // queued before it. Any thread, also from inside a call; never waits for
    // the user-interface thread and never runs `call` before returning. A call
    // still queued when the front end stops running its queue may be
    // dropped: the session's calls hold what they need and check that the
    // session still lives before touching it.
    virtual void Post(std::function<void()> call) = 0;

protected:
    ~UiDispatcher() = default;
};
