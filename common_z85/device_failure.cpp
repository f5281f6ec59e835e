/*
 * Keeps the first failure of an operation in the context and turns it into text for the user. An
 * empty step text is the sign that nothing failed: clearing zeroes the record, noting writes only
 * while the step is empty, and the text function returns "" for it. An operation that does not
 * clear first would therefore keep reporting the failure of an earlier one.
 */
#include "common_z85/device_failure.h"

#include <cstring>

#include "common_z85/report_channel.h"
#include "core/log.h"
#include "core/strings.h"

void KV_Machine_clearFailure(MachineContext* context) {
    if (context != nullptr) {
        std::memset(&context->failure, 0, sizeof(context->failure));
    }
}

void KV_Machine_noteFailure(MachineContext* context, const char* step, uint32_t address,
                            int32_t result) {
    if (context == nullptr || step == nullptr) {
        return;
    }
    // Comes before the check below, so later failures still reach the log although the record
    // keeps the first.
    LogWrite("..\\common_z85\\KV_Machine", __LINE__, "KV_Machine_noteFailure",
             "%s at 0x%X failed: %s (%d)", step, address, KV_Machine_flashResultText(result),
             result);
    if (context->failure.step[0] != '\0') {
        return;
    }
    FormatBounded(context->failure.step, sizeof(context->failure.step), "%s", step);
    context->failure.address = address;
    context->failure.result = result;
}

void KV_Machine_failureText(const MachineContext* context, char* out, uint32_t size) {
    if (out == nullptr || size == 0) {
        return;
    }
    out[0] = '\0';
    if (context == nullptr || context->failure.step[0] == '\0') {
        return;
    }
    const DeviceFailure& f = context->failure;
    // A result of 0 leaves out the reason: "write gps data" at 0x21000 gives just "write gps data
    // at 0x21000".
    if (f.result != 0) {
        FormatBounded(out, size, "%s at 0x%X: %s (%d)", f.step, f.address,
                      KV_Machine_flashResultText(f.result), f.result);
    } else {
        FormatBounded(out, size, "%s at 0x%X", f.step, f.address);
    }
}

const char* KV_Machine_flashResultText(int32_t result) {
    switch (result) {
    // The text explains a step already known to have failed, so even the OK code is worded as a
    // failure.
    case KV_FLASH_OK:
        return "no answer, or a wrong one";
    case KV_FLASH_BAD_ADDRESS:
        return "address not aligned";
    case KV_FLASH_BAD_LENGTH:
        return "length not aligned";
    case KV_FLASH_NOT_SENT:
        return "the command could not be sent";
    case KV_FLASH_DATA_FAILED:
        return "a report was lost, or no good reply";
    case KV_FLASH_REPLY_FAILED:
        return "no good reply";
    case KV_FLASH_OUTSIDE:
        return "beyond the flash size the device reported; not sent";
    default:
        return "failed";
    }
}
