// One stream object over a file or a memory buffer.
//
// Results follow the core's style: 1 done / 0 refused for seek, byte counts
// (or -1) for read and write. A stream belongs to one thread at a time.
#pragma once

#include <cstdint>

// Memory behind a memory stream. `owned` 1: the stream owns the block and may
// grow it; 0: the caller's buffer, read and written in place, never grown.
struct MemoryBuffer {
    int32_t owned;
    uint8_t* start;
    uint8_t* cursor;
    uint8_t* end;
};

struct ByteStream {
    uint8_t refCount; // 1 after opening; ReleaseStream frees when it drops from 1
    uint8_t mode;     // file: 0 read "rb", 1 write "wb", 2 append "ab"; memory: 0
    void* handle;     // FILE* or MemoryBuffer*
    void (*close)(void* handle);
    int (*seek)(void* handle, int32_t position); // absolute; 1 done, 0 refused
    int32_t (*tell)(void* handle);
    int32_t (*read)(void* handle, void* buffer, int32_t n);
    int32_t (*write)(void* handle, const void* buffer, int32_t n);
    int32_t (*size)(void* handle);
    int (*flush)(void* handle);
    int (*atEnd)(void* handle);
    uint8_t heapRecord; // 1 when the record itself came from CoreAlloc (NewFileStream)
};

enum { STREAM_READ = 0, STREAM_WRITE = 1, STREAM_APPEND = 2 };

// Zeroes the record, sets refCount 1 and mode, opens path with "rb"/"wb"/"ab"
// (any other mode: "rb"). 0 when the file cannot be opened (no handle then).
int OpenFileStream(ByteStream* stream, int mode, const char* path);

// A counted record opened with OpenFileStream; null on failure.
ByteStream* NewFileStream(const char* path, int mode);

// With a buffer: reads and writes the caller's `length` bytes in place.
// With null: an owned, empty, growable buffer with room for 1,024 bytes.
// 0 when memory runs out.
int OpenMemoryStream(ByteStream* stream, void* buffer, int32_t length);

// Null is ignored. Drops refCount; at 1 flushes write/append streams, closes
// the handle, and frees the record when NewFileStream made it (a caller's
// record is only closed).
void ReleaseStream(ByteStream* stream);

int StreamSeek(ByteStream* stream, int32_t position);
int32_t StreamTell(ByteStream* stream);
int32_t StreamSize(ByteStream* stream);
// -1 when the stream, its handle, its operation or the buffer is missing, or count is 0.
int32_t StreamRead(ByteStream* stream, int32_t count, void* buffer);
int32_t StreamWrite(ByteStream* stream, const void* buffer, int32_t count);
int StreamFlush(ByteStream* stream);
int StreamAtEnd(ByteStream* stream);

// 1 when exactly one byte was read.
int StreamReadByte(ByteStream* stream, uint8_t* out);
// Reads one byte and seeks back to where it was; 0 when no byte came.
int StreamPeekByte(ByteStream* stream, uint8_t* out);

// Formats into an 8,192-byte buffer; writes the text when it is shorter than
// 8,192 characters and not empty and returns what the write returned; else -1.
int32_t StreamPrintf(ByteStream* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The bytes of a memory stream: its start and the amount written or read so
// far (cursor - start). 0 for anything but a memory stream.
int MemoryStreamBytes(ByteStream* stream, const uint8_t** data, int32_t* size);
