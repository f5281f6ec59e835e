#include "session/server_area_dump.h"

#include <cstdio>
#include <cstring>

#include "common_z85/device_lock.h"
#include "common_z85/kv_region.h"
#include "common_z85/progress.h"
#include "core/alloc.h"
#include "core/byte_stream.h"
#include "core/file_system.h"
#include "core/le.h"
#include "session/main_dialog_texts.h"

namespace {

enum : uint32_t {
    DUMP_BLOCK = 256,
    DUMP_WRITE_PIECE = 1024 * 1024,
};

int32_t Fail(MachineContext* context, uint8_t* buffer, const char* status, int32_t result) {
    CoreFree(buffer);
    KV_Machine_setStatus(context, status);
    return result;
}

// Writes the whole buffer in pieces that fit the stream's 32-bit counts.
bool WriteAll(ByteStream* stream, const uint8_t* data, uint32_t size) {
    uint32_t done = 0;
    while (done < size) {
        uint32_t piece = size - done < DUMP_WRITE_PIECE ? size - done : DUMP_WRITE_PIECE;
        if (StreamWrite(stream, data + done, static_cast<int32_t>(piece)) !=
            static_cast<int32_t>(piece)) {
            return false;
        }
        done += piece;
    }
    return StreamFlush(stream) == 1;
}

int32_t DumpLocked(MachineContext* context, const char* path) {
    const uint32_t address = LoadLe32(context->mainSetting.serverAddr);
    const uint32_t size = LoadLe32(context->mainSetting.serverSize);

    context->progressMode = PROGRESS_MODE_FULL;
    std::memset(context->statusText, 0, sizeof context->statusText);
    std::snprintf(context->statusText, sizeof context->statusText, "%s", SERVICE_STATUS_LOAD);
    KV_Machine_progressBegin(context, size);

    // The area's place comes from the device: one that does not lie inside
    // its flash is not read at all (and not allocated for).
    const uint64_t end = static_cast<uint64_t>(address) + size;
    if (size != 0 && context->flashSize != 0 && end > context->flashSize) {
        return Fail(context, nullptr, SERVICE_STATUS_READ_FAILED, SERVER_DUMP_READ_FAILED);
    }
    uint8_t* buffer = size != 0 ? static_cast<uint8_t*>(CoreAlloc(size)) : nullptr;
    if (buffer == nullptr) {
        return Fail(context, nullptr, SERVICE_STATUS_OUT_OF_MEMORY, SERVER_DUMP_NO_AREA);
    }
    const uint32_t whole = size / DUMP_BLOCK;
    for (uint32_t i = 0; i < whole; ++i) {
        if (!KV_Machine_readRegion(context, address + DUMP_BLOCK * i, buffer + DUMP_BLOCK * i,
                                   DUMP_BLOCK, 1)) {
            return Fail(context, buffer, SERVICE_STATUS_READ_FAILED, SERVER_DUMP_READ_FAILED);
        }
    }
    // The tail: one more block is read, and only its first bytes are kept,
    // so that the file holds the device's area exactly.
    const uint32_t tail = size % DUMP_BLOCK;
    if (tail != 0 && !KV_Machine_readRegion(context, address + DUMP_BLOCK * whole,
                                            buffer + DUMP_BLOCK * whole, tail, 1)) {
        return Fail(context, buffer, SERVICE_STATUS_READ_FAILED, SERVER_DUMP_READ_FAILED);
    }
    KV_Machine_progressEnd(context);

    ByteStream* stream = NewFileStream(path, STREAM_WRITE);
    if (stream == nullptr) {
        return Fail(context, buffer, SERVICE_STATUS_OPEN_FAILED, SERVER_DUMP_OPEN_FAILED);
    }
    const bool written = WriteAll(stream, buffer, size);
    ReleaseStream(stream);
    CoreFree(buffer);
    if (!written) {
        FileRemove(path);
        return SERVER_DUMP_WRITE_FAILED;
    }
    return SERVER_DUMP_OK;
}

} // namespace

int32_t DumpServerArea(MachineContext* context, const char* path) {
    // One writer per device: the reads hold the device's lock.
    int32_t locked = KV_Machine_lock(context);
    if (locked == DEVICE_LOCK_BUSY) {
        return SERVER_DUMP_BUSY;
    }
    int32_t result = DumpLocked(context, path);
    if (locked == DEVICE_LOCK_OK || locked == DEVICE_LOCK_NESTED) {
        KV_Machine_unlock(context);
    }
    return result;
}
