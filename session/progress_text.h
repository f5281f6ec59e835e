// The flash progress display of the main window (its OnFlashProgress), on
// any WorkflowHost.
#pragma once

#include <cstdint>
#include <string>

#include "common_z85/machine_context.h"
#include "session/workflow_host.h"

// "%s%s %.02f%%   %s %d %s" with the status text, "已更新", value / 100,
// "时间", the elapsed seconds and "秒" (GBK). Value 10000, status S and 12
// seconds give S + "已更新 100.00%   时间 12 秒".
std::string FlashProgressText(const char* statusText, uint32_t value, uint32_t elapsedSeconds);

// Phase 0: progress range 0..value and position 0. Any other phase: position
// `value` and the text above, with the seconds since `startTick` (unsigned
// tick difference / 1000, truncated). Runs on the device operation's thread.
void ShowFlashProgress(WorkflowHost& host, const MachineContext* context, int32_t phase,
                       uint32_t value, uint32_t startTick);
