// Time limits of the core's waits, in milliseconds.
#pragma once

#include <cstdint>

// Waits without a limit.
constexpr uint32_t CORE_WAIT_INFINITE = 0xFFFFFFFFu;
