// Fault injection: names, targeting and the setter.
#include <cstring>

#include "sim/sim_internal.h"

namespace {

// The order must follow the SIM_FAULT_* values, since both lookups use the kind as the index. A
// kind without an entry here would be a null pointer, which SimFault_kindFromName would pass to
// strcmp.
const char* const kKindNames[SIM_FAULT_KIND_COUNT] = {
    "",       "no-reply",    "bad-sum",    "bad-tag",   "bad-count", "short-reply",
    "status", "close-after", "slow-reply", "flip-byte",
};

} // namespace

const char* SimFault_kindName(int32_t kind) {
    return kind >= 0 && kind < SIM_FAULT_KIND_COUNT ? kKindNames[kind] : "";
}

int32_t SimFault_kindFromName(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    for (int32_t kind = 0; kind < SIM_FAULT_KIND_COUNT; ++kind) {
        if (std::strcmp(name, kKindNames[kind]) == 0) {
            return kind;
        }
    }
    return std::strcmp(name, "none") == 0 ? SIM_FAULT_NONE : -1;
}

// Counts as well as tests, so call it once per command. With skip 2 and times 1, the first two
// matching commands raise `seen`, the third hits, and later ones find `hits` at its limit.
int SimFaultHits(SimFaultState* state, uint8_t code) {
    const SimFault& f = state->fault;
    if (f.kind == SIM_FAULT_NONE || (f.command != 0 && f.command != code)) {
        return 0;
    }
    if (state->seen < f.skip) {
        ++state->seen;
        return 0;
    }
    if (f.times != 0 && state->hits >= f.times) {
        return 0;
    }
    ++state->hits;
    return 1;
}

void SimDevice_setFault(SimDevice* device, const SimFault* fault) {
    if (device == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    // Clears the counters with the old fault, so a null or out-of-range fault leaves none in
    // force.
    std::memset(&device->fault, 0, sizeof(device->fault));
    if (fault != nullptr && fault->kind > SIM_FAULT_NONE && fault->kind < SIM_FAULT_KIND_COUNT) {
        device->fault.fault = *fault;
    }
}
