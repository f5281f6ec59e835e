// Writing the program (descriptor page and image) and the boot loader.
#include <cstring>

#include "common_z85/device_failure.h"
#include "common_z85/flash_update_internal.h"
#include "common_z85/kv_flash_update.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/kv_region.h"
#include "common_z85/program_lookup.h"
#include "common_z85/progress.h"
#include "core/le.h"
#include "core/log.h"
#include "package/running_key.h"

namespace {

const char kWriteProgram[] = "KV_Machine_writeProgram";
const char kWriteBoot[] = "KV_Machine_writeBoot";

// Sum of the image's plain bytes. The scrambled form is unscrambled piece by
// piece through one running state (every piece but the last is a whole
// number of 4-byte groups), so no copy of the whole image is needed.
uint32_t PlainSum(const uint8_t* image, uint32_t size, int32_t scrambled) {
    // An image stored plain is summed directly, without the copy that unscrambling needs.
    if (scrambled == 0) {
        return ByteSum(image, size);
    }
    // One state runs through all pieces, so they must be taken in order from the start; resetting
    // it for each piece would give wrong plain bytes after the first.
    RunningKeyState state;
    RunningKeyStateReset(&state);
    uint8_t piece[4096];
    uint32_t sum = 0;
    for (uint32_t done = 0; done < size;) {
        // An image of 10000 bytes goes through as 4096, 4096 and 1808. Size 0 skips the loop and
        // gives the sum 0.
        uint32_t n = size - done < sizeof(piece) ? size - done : sizeof(piece);
        // Unscrambling changes the buffer in place, so it works on a copy and the caller's image
        // stays as it will be sent.
        std::memcpy(piece, image + done, n);
        RunningKeyStateUnscramble(&state, piece, n);
        sum += ByteSum(piece, n);
        done += n;
    }
    return sum;
}

} // namespace

// Size and sum describe the plain program even when the image is scrambled. Plain bytes 01 02 03
// give size 3 and sum 6, stored little-endian as 03 00 00 00 and 06 00 00 00.
void FlashUpdate_appFlag(const uint8_t* image, uint32_t size, int32_t scrambled, uint8_t out[12]) {
    AppFlagRecord record;
    StoreLe32(record.magic, PARAM_MAGIC);
    StoreLe32(record.size, size);
    StoreLe32(record.sum, PlainSum(image, size, scrambled));
    std::memcpy(out, &record, sizeof(record));
}

// Returns nonzero on success. The descriptor goes first and the image second, so a failure in the
// image leaves the new descriptor in flash. On failure, `*readBackFailed` tells a differing
// read-back from a failed write.
int FlashUpdate_writeProgramImage(MachineContext* context, const uint8_t* image, uint32_t size,
                                  int32_t scrambled, int32_t verify, int* readBackFailed) {
    *readBackFailed = 0;
    // A descriptor for a program that is not there would make the device
    // start nothing: refuse before anything is written.
    if (image == nullptr || size == 0) {
        LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kWriteProgram, "no program image to write");
        KV_Machine_noteFailure(context, "write the program (no image)", FLASH_PROGRAM_ADDR, 0);
        return 0;
    }
    uint8_t record[sizeof(AppFlagRecord)];
    FlashUpdate_appFlag(image, size, scrambled, record);

    LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kWriteProgram, "write app flag data[0x%X][0x%X]",
             FLASH_APP_FLAG_ADDR, static_cast<uint32_t>(sizeof(record)));
    // The record is sent plain (the 0) even for a scrambled image, but with the same mode 1 as the
    // image.
    if (!FlashUpdate_writeSection(context, "write the program descriptor", FLASH_APP_FLAG_ADDR,
                                  record, sizeof(record), 0, 1, verify, readBackFailed)) {
        return 0;
    }
    LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kWriteProgram, "write app data[0x%X][0x%X]",
             FLASH_PROGRAM_ADDR, size);
    return FlashUpdate_writeSection(context, "write the program", FLASH_PROGRAM_ADDR, image, size,
                                    scrambled, 1, verify, readBackFailed);
}

// The program is chosen by the board id in the context, so an information read must have filled
// mainSetting before this call.
int32_t KV_Machine_writeProgramOnly(MachineContext* context, const UpdatePackage* package,
                                    int32_t setMode, int32_t verify) {
    if (context == nullptr || package == nullptr) {
        return FLASH_WRITE_BAD_ARGUMENT;
    }
    KV_Machine_clearFailure(context);
    // Only a call with setMode 1 sets up the progress display for a program on its own; any other
    // value keeps the mode and text the caller has set.
    if (setMode == 1) {
        context->progressMode = PROGRESS_MODE_PROGRAM;
        context->statusText[0] = '\0';
    }
    // The four id characters are compared as one little-endian word: "RQN7" becomes 0x374E5152.
    const ProgramEntry* entry =
        KV_Machine_findProgramEntry(package, LoadLe32(context->mainSetting.boardId));
    if (entry == nullptr) {
        LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kWriteProgram, "no program for the board");
        KV_Machine_noteFailure(context, "find the program for the board", FLASH_PROGRAM_ADDR, 0);
        return FLASH_WRITE_PROGRAM_FAILED;
    }
    int readBackFailed = 0;
    if (!FlashUpdate_writeProgramImage(context, entry->image, entry->dataSize,
                                       entry->imageScrambled, verify, &readBackFailed)) {
        return readBackFailed ? FLASH_WRITE_VERIFY_FAILED : FLASH_WRITE_PROGRAM_FAILED;
    }
    return FLASH_WRITE_OK;
}

// Reduces the result to 1 or 0 and writes without reading back; the reason for a failure remains
// in the context's failure note.
int KV_Machine_writeProgram(MachineContext* context, const UpdatePackage* package,
                            int32_t setMode) {
    return KV_Machine_writeProgramOnly(context, package, setMode, 0) == FLASH_WRITE_OK ? 1 : 0;
}

int KV_Machine_writeBoot(const UpdatePackage* package, MachineContext* context) {
    if (package == nullptr) {
        return 0;
    }
    const BootSection& boot = package->boot;
    LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kWriteBoot, "write boot data[0x%X][0x%X]",
             FLASH_BOOT_ADDR, boot.size);
    int readBackFailed = 0;
    // No read-back is asked for (the 0 before the flag), so the flag is not looked at and the
    // section's own result is returned.
    return FlashUpdate_writeSection(context, "write the boot loader", FLASH_BOOT_ADDR, boot.data,
                                    boot.size, boot.scrambled,
                                    static_cast<uint32_t>(boot.writeOption), 0, &readBackFailed);
}
