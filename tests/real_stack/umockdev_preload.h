// Running a test program under umockdev's preload library, which gives the
// process (and every program it starts) an emulated /sys, /dev nodes and
// uevents. The library must be loaded from the start, so a program that is
// not under it yet starts itself again with it in LD_PRELOAD, after any
// sanitizer runtime (AddressSanitizer insists on coming first).
#pragma once

#include <string>

// Call first thing in main, before any thread starts. Returns only when the
// process is under the preload library, or when it cannot be (then the
// reason is kept for UmockdevPreload_skipReason).
void UmockdevPreload_enter(char** argv);

// "" when emulated devices work in this process; else why they do not (the
// tests that need them skip with this text).
const std::string& UmockdevPreload_skipReason();
