// Stream operations common to files and memory.
#include <cstdarg>
#include <cstdio>

#include "core/alloc.h"
#include "core/byte_stream.h"

namespace {
constexpr int kPrintfBufferSize = 8192;
}

// Gives up one reference: a refCount of 2 only drops to 1, and the next call, finding 1 or less,
// flushes, closes and frees a heap record.
void ReleaseStream(ByteStream* stream) {
    if (stream == nullptr) {
        return;
    }
    if (stream->refCount > 1) {
        --stream->refCount;
        return;
    }
    stream->refCount = 0;
    // The flush has to precede the close, while the handle is still valid; streams in other modes
    // skip it.
    if ((stream->mode == STREAM_WRITE || stream->mode == STREAM_APPEND) &&
        stream->handle != nullptr && stream->flush != nullptr) {
        stream->flush(stream->handle);
    }
    if (stream->handle != nullptr && stream->close != nullptr) {
        stream->close(stream->handle);
    }
    // A record not from the heap outlives this call; with a null handle, later operations on it
    // return their failure values.
    stream->handle = nullptr;
    if (stream->heapRecord) {
        CoreFree(stream);
    }
}

int StreamSeek(ByteStream* stream, int32_t position) {
    if (stream == nullptr || stream->handle == nullptr || stream->seek == nullptr) {
        return 0;
    }
    return stream->seek(stream->handle, position);
}

int32_t StreamTell(ByteStream* stream) {
    if (stream == nullptr || stream->handle == nullptr || stream->tell == nullptr) {
        return -1;
    }
    return stream->tell(stream->handle);
}

int32_t StreamSize(ByteStream* stream) {
    if (stream == nullptr || stream->handle == nullptr || stream->size == nullptr) {
        return -1;
    }
    return stream->size(stream->handle);
}

// A count of 0 gives -1, like a missing callback, not 0. The callback takes the buffer before the
// count, the reverse of the order here.
int32_t StreamRead(ByteStream* stream, int32_t count, void* buffer) {
    if (stream == nullptr || stream->handle == nullptr || stream->read == nullptr ||
        buffer == nullptr || count == 0) {
        return -1;
    }
    return stream->read(stream->handle, buffer, count);
}

int32_t StreamWrite(ByteStream* stream, const void* buffer, int32_t count) {
    if (stream == nullptr || stream->handle == nullptr || stream->write == nullptr ||
        buffer == nullptr || count == 0) {
        return -1;
    }
    return stream->write(stream->handle, buffer, count);
}

int StreamFlush(ByteStream* stream) {
    if (stream == nullptr || stream->handle == nullptr || stream->flush == nullptr) {
        return 0;
    }
    return stream->flush(stream->handle);
}

// A stream that cannot be asked counts as ended, so a loop reading until the end stops.
int StreamAtEnd(ByteStream* stream) {
    if (stream == nullptr || stream->handle == nullptr || stream->atEnd == nullptr) {
        return 1;
    }
    return stream->atEnd(stream->handle);
}

int StreamReadByte(ByteStream* stream, uint8_t* out) {
    return StreamRead(stream, 1, out) == 1 ? 1 : 0;
}

// Reads the byte, then seeks back to the position noted before, so the stream needs tell and seek
// besides read. A failed read returns 0 without seeking.
int StreamPeekByte(ByteStream* stream, uint8_t* out) {
    int32_t here = StreamTell(stream);
    if (StreamRead(stream, 1, out) != 1) {
        return 0;
    }
    StreamSeek(stream, here);
    return 1;
}

int32_t StreamPrintf(ByteStream* stream, const char* format, ...) {
    char text[kPrintfBufferSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, kPrintfBufferSize, format, args);
    va_end(args);
    int32_t result = -1;
    // vsnprintf returns the length the full text needs: 8,191 characters fit, while 8,192 would be
    // cut and nothing is written. Empty text also gives -1.
    if (n > 0 && n < kPrintfBufferSize) {
        result = StreamWrite(stream, text, n);
    }
    return result;
}
