/*
 * Turns the byte counts of data phases into a progress value and hands it to the context's
 * callback. The dispatcher uses progressMode to decide which channel phases take effect; begin
 * resets the counters, advance accumulates and throttles, and end forces the full scale. The
 * counters live in the MachineContext, so in full mode begin has to be called directly, with the
 * total of the whole update, before the advances arrive.
 */
#include "common_z85/progress.h"

#include <cstring>

#include "common_z85/machine_context.h"
#include "core/tick.h"

namespace {

void Report(MachineContext* context, int32_t phase, uint32_t value) {
    if (context->progressCallback != nullptr) {
        context->progressCallback(context->progressUser, context, phase, value,
                                  context->progressStartTick);
    }
}

} // namespace

void KV_Machine_progressDispatch(void* user, int32_t phase, uint32_t a, uint32_t b) {
    MachineContext* context = static_cast<MachineContext*>(user);
    if (context == nullptr) {
        return;
    }
    if (context->progressMode == PROGRESS_MODE_PROGRAM) {
        if (phase == 0) {
            KV_Machine_progressBegin(context, b);
        } else if (phase == 1) {
            KV_Machine_progressAdvance(context, a);
        } else if (phase == 2) {
            KV_Machine_progressEnd(context);
        }
    } else if (context->progressMode == PROGRESS_MODE_FULL) {
        // Phases 0 and 2 are ignored in this mode: acting on them would reset the counters or jump
        // to 10000 at each data phase of the update.
        if (phase == 1) {
            KV_Machine_progressAdvance(context, a);
        }
    }
}

void KV_Machine_progressBegin(MachineContext* context, uint32_t total) {
    if (context == nullptr) {
        return;
    }
    context->progressTotal = total;
    context->progressLastPos = 0;
    context->progressDone = 0;
    context->progressLastValue = 0;
    context->progressStartTick = CoreTickCount();
    Report(context, 0, PROGRESS_SCALE);
}

void KV_Machine_progressAdvance(MachineContext* context, uint32_t bytes) {
    if (context == nullptr) {
        return;
    }
    context->progressDone += bytes;
    // Bytes are counted even without a total; the return also keeps the division below from
    // dividing by zero.
    if (context->progressTotal == 0) {
        return;
    }
    // Compared in 64 bits so that a position near the 32-bit end cannot wrap.
    if (static_cast<uint64_t>(context->progressDone) <=
        static_cast<uint64_t>(context->progressLastPos) + PROGRESS_STEP_BYTES) {
        return;
    }
    // The position moves even when the scaled value turns out unchanged, so the next report needs
    // more than 4096 further bytes in either case.
    context->progressLastPos = context->progressDone;
    // The product needs 64 bits because done * 10000 passes the 32-bit range from 429497 bytes on.
    // For example, 8192 of 1000000 bytes gives 81.
    uint64_t scaled =
        static_cast<uint64_t>(context->progressDone) * PROGRESS_SCALE / context->progressTotal;
    // Pages that the total leaves out (the program descriptor, the client
    // page) may carry the count past the total; the scale ends at 10000.
    const uint64_t scale = PROGRESS_SCALE;
    uint32_t value = static_cast<uint32_t>(scaled > scale ? scale : scaled);
    if (value != context->progressLastValue) {
        context->progressLastValue = value;
        Report(context, 1, value);
    }
}

void KV_Machine_progressEnd(MachineContext* context) {
    if (context == nullptr) {
        return;
    }
    // The last bytes may have stayed below the step limit, so the end sets the final state itself.
    // It does not compare with the last value, so 10000 can be reported twice.
    context->progressDone = context->progressTotal;
    context->progressLastValue = PROGRESS_SCALE;
    Report(context, 1, PROGRESS_SCALE);
}

void KV_Machine_setStatus(MachineContext* context, const char* text) {
    if (context == nullptr) {
        return;
    }
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length > STATUS_TEXT_SIZE - 1) {
        length = STATUS_TEXT_SIZE - 1;
    }
    if (length > 0) {
        std::memcpy(context->statusText, text, length);
    }
    context->statusText[length] = '\0';
    // The text is stored before the report so that the callback can read it from the context. The
    // counters are not touched, so a status can be set in the middle of a run.
    Report(context, 3, PROGRESS_SCALE);
}
