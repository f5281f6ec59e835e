// Progress of the device context: the dispatcher that the channel calls
// during data phases, and the begin/advance/end/status operations that turn
// byte counts into the 0..10000 scale of the context's progressCallback.
// All run on the thread of the device operation.
#pragma once

#include <cstdint>

struct MachineContext;

enum {
    PROGRESS_SCALE = 10000,
    PROGRESS_STEP_BYTES = 4096, // report at most once per this many bytes
};

// progressMode values.
enum {
    PROGRESS_MODE_NONE = 0,    // nothing is reported
    PROGRESS_MODE_PROGRAM = 1, // every data phase restarts the bar
    PROGRESS_MODE_FULL = 2,    // one bar over a whole update; only advances here
};

// The channel's progress callback; `user` is the context. Mode 1: phase 0
// begins with the phase's total, phase 1 advances, phase 2 ends. Mode 2:
// phase 1 advances. Mode 0: nothing.
void KV_Machine_progressDispatch(void* user, int32_t phase, uint32_t a, uint32_t b);

// progressTotal = total, the counters to 0, progressStartTick = the tick;
// reports phase 0 with 10000.
void KV_Machine_progressBegin(MachineContext* context, uint32_t total);

// Adds `bytes`; once the done count exceeds the last reported one by more than
// 4096, reports phase 1 with done * 10000 / total (at most 10000) when that
// value changed. A total of 0 reports nothing.
void KV_Machine_progressAdvance(MachineContext* context, uint32_t bytes);

// done = total; reports phase 1 with 10000.
void KV_Machine_progressEnd(MachineContext* context);

// Copies at most 255 characters of `text` (null: empty) into statusText and
// reports phase 3 with 10000.
void KV_Machine_setStatus(MachineContext* context, const char* text);
