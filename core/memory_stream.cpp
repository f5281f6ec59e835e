// Memory operations of ByteStream: one cursor for reading and writing.
#include <cstring>

#include "core/alloc.h"
#include "core/byte_stream.h"

namespace {

constexpr size_t kInitialCapacity = 1024;
constexpr size_t kMaxCapacity = 0x7FFFFFFF; // sizes are reported as int32

MemoryBuffer* AsBuffer(void* handle) { return static_cast<MemoryBuffer*>(handle); }

// The caller's own buffer outlives the stream: only a block allocated here is freed. `start` is
// read out of `m`, so `m` has to go last.
void MemoryClose(void* handle) {
    MemoryBuffer* m = AsBuffer(handle);
    if (m->owned) {
        CoreFree(m->start);
    }
    CoreFree(m);
}

int MemorySeek(void* handle, int32_t position) {
    MemoryBuffer* m = AsBuffer(handle);
    // The unsigned cast rejects negative positions with the same comparison: -1 becomes
    // 4294967295, beyond any capacity. A position equal to the capacity is accepted and leaves the
    // cursor at `end`.
    if (static_cast<uint32_t>(position) > static_cast<size_t>(m->end - m->start)) {
        return 0;
    }
    m->cursor = m->start + position;
    return 1;
}

int32_t MemoryTell(void* handle) {
    MemoryBuffer* m = AsBuffer(handle);
    return static_cast<int32_t>(m->cursor - m->start);
}

int32_t MemoryRead(void* handle, void* buffer, int32_t n) {
    MemoryBuffer* m = AsBuffer(handle);
    if (m->cursor == m->end || n <= 0) {
        return 0;
    }
    size_t left = static_cast<size_t>(m->end - m->cursor);
    size_t take = static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left;
    std::memcpy(buffer, m->cursor, take);
    m->cursor += take;
    return static_cast<int32_t>(take);
}

// Grows an owned buffer so that it holds what was written so far plus n.
// On failure the buffer stays as it was and the write keeps to its end.
void MemoryGrow(MemoryBuffer* m, size_t n) {
    size_t written = static_cast<size_t>(m->cursor - m->start);
    size_t capacity = static_cast<size_t>(m->end - m->start);
    // Doubling zero would never end the loop below.
    if (capacity == 0) {
        capacity = kInitialCapacity;
    }
    // Subtracting from the limit keeps the sum `written + n` in the loop from wrapping.
    if (n > kMaxCapacity - written) {
        return;
    }
    // With 1000 bytes before the cursor, a capacity of 1024 and n = 3000, the need is 4000, so the
    // capacity goes 2048, then 4096.
    while (capacity < written + n) {
        capacity *= 2;
    }
    if (capacity > kMaxCapacity) {
        return;
    }
    uint8_t* block = static_cast<uint8_t*>(CoreAlloc(capacity));
    if (block == nullptr) {
        return;
    }
    // Bytes from the cursor to the old end need no copy: MemoryWrite grows only when its data runs
    // past that end, so the write replaces them all.
    if (written > 0) {
        std::memcpy(block, m->start, written);
    }
    CoreFree(m->start);
    m->start = block;
    m->cursor = block + written;
    m->end = block + capacity;
}

int32_t MemoryWrite(void* handle, const void* buffer, int32_t n) {
    MemoryBuffer* m = AsBuffer(handle);
    if (n <= 0) {
        return 0;
    }
    // A borrowed buffer never grows; its writes are cut at `end`. With 10 bytes and the cursor at
    // 8, a write of 5 stores 2 and returns 2.
    if (m->owned && static_cast<size_t>(m->end - m->cursor) < static_cast<size_t>(n)) {
        MemoryGrow(m, static_cast<size_t>(n));
    }
    // Measured afresh because a successful MemoryGrow has moved both `cursor` and `end`.
    size_t left = static_cast<size_t>(m->end - m->cursor);
    size_t put = static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left;
    if (put > 0) {
        std::memcpy(m->cursor, buffer, put);
        m->cursor += put;
    }
    return static_cast<int32_t>(put);
}

int MemoryFlush(void*) { return 1; }

// `end` marks the capacity, not the last byte written, so a new owned stream reports its end only
// once the cursor has passed all 1024 bytes.
int MemoryAtEnd(void* handle) {
    MemoryBuffer* m = AsBuffer(handle);
    return m->cursor == m->end ? 1 : 0;
}

} // namespace

int OpenMemoryStream(ByteStream* stream, void* buffer, int32_t length) {
    if (stream == nullptr) {
        return 0;
    }
    // Clearing first means a failed open leaves `handle` and the callbacks null, which
    // MemoryStreamBytes rejects.
    std::memset(stream, 0, sizeof *stream);
    stream->refCount = 1;
    stream->mode = 0;
    MemoryBuffer* m = static_cast<MemoryBuffer*>(CoreAlloc(sizeof(MemoryBuffer)));
    if (m == nullptr) {
        return 0;
    }
    if (buffer != nullptr) {
        m->owned = 0;
        m->start = static_cast<uint8_t*>(buffer);
        m->cursor = m->start;
        m->end = m->start + (length > 0 ? length : 0);
    } else {
        m->owned = 1;
        m->start = static_cast<uint8_t*>(CoreAlloc(kInitialCapacity));
        if (m->start == nullptr) {
            CoreFree(m);
            return 0;
        }
        m->cursor = m->start;
        m->end = m->start + kInitialCapacity;
    }
    stream->handle = m;
    stream->close = MemoryClose;
    stream->seek = MemorySeek;
    stream->tell = MemoryTell;
    stream->read = MemoryRead;
    stream->write = MemoryWrite;
    // Size is the cursor's offset, the same figure MemoryStreamBytes gives, so a seek changes it.
    stream->size = MemoryTell;
    stream->flush = MemoryFlush;
    stream->atEnd = MemoryAtEnd;
    return 1;
}

int MemoryStreamBytes(ByteStream* stream, const uint8_t** data, int32_t* size) {
    // The close callback identifies a memory stream; without that match the handle must not be
    // cast to MemoryBuffer. The pointer handed out stays owned by the stream or its caller, and a
    // write that grows the buffer invalidates it.
    if (stream == nullptr || stream->handle == nullptr || stream->close != MemoryClose) {
        return 0;
    }
    MemoryBuffer* m = AsBuffer(stream->handle);
    if (data != nullptr) {
        *data = m->start;
    }
    if (size != nullptr) {
        *size = static_cast<int32_t>(m->cursor - m->start);
    }
    return 1;
}
