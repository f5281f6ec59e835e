// The task service: runs a function with an argument once, after a delay, on
// a worker pool thread. One process-wide instance with a timer thread that
// sleeps until the first call is due and hands due calls to the pool.
//
// States: stopped -> running (TaskServiceStart or the first ScheduleCall) ->
// stopping (inside TaskServiceStop) -> stopped. Any thread may call these;
// scheduled functions may call ScheduleCall.
#pragma once

#include <cstdint>

#include "core/timer_list.h"

// Starts the service: timer list, lock, condition, worker pool and timer
// thread. 1 when it started it, 0 when it was already running or stopping.
// A part that cannot be had stays missing; without its timer thread the
// service refuses ScheduleCall until it is stopped and started again.
int TaskServiceStart();

// Stops the service: calls already due are handed to the pool first, calls
// due later are freed without running, and it returns once every call handed
// to the pool has returned (a call that never returns blocks it). Not from a
// scheduled function. 1 when it stopped the service, 0 when it was not running.
int TaskServiceStop();

// Runs function(argument) once on a pool thread, no earlier than `delayMs`
// after this call; starts the service when it is stopped. `argument` stays
// the caller's. Null (nothing scheduled) for a null function, a delay of 0
// or above TIMER_MAX_DELAY_MS, while the service is stopping, or without
// memory. Non-null only tells success: the call cannot be cancelled and the
// value must not be used otherwise.
const void* ScheduleCall(TaskFunction function, uint32_t delayMs, void* argument);

// The function of every pool job the timer thread submits: runs the node's
// call, then frees a one-shot node or schedules a repeating one again.
void TimerRun(void* node);
