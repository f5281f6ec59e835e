// File operations of ByteStream on the standard library's FILE.
#include <cstdio>
#include <cstring>

#include "core/alloc.h"
#include "core/byte_stream.h"
#include "core/file_system.h"

namespace {

// Adapts a C library FILE to the function table of a ByteStream: the FILE travels as the untyped
// handle, and each adapter casts it back. OpenFileStream fills a record the caller provides, while
// NewFileStream allocates one and fills it through the same call. The adapters do not check the
// handle, so they may be called only after a successful open and before the close.
FILE* AsFile(void* handle) { return static_cast<FILE*>(handle); }

void FileClose(void* handle) { std::fclose(AsFile(handle)); }

int FileSeek(void* handle, int32_t position) {
    return std::fseek(AsFile(handle), position, SEEK_SET) == 0 ? 1 : 0;
}

int32_t FileTell(void* handle) { return static_cast<int32_t>(std::ftell(AsFile(handle))); }

// Returns the bytes read, which may be fewer than `n`, or -1 when there are none: end of file, an
// error and n <= 0 look alike.
int32_t FileRead(void* handle, void* buffer, int32_t n) {
    if (n <= 0) {
        return -1;
    }
    size_t got = std::fread(buffer, 1, static_cast<size_t>(n), AsFile(handle));
    return got == 0 ? -1 : static_cast<int32_t>(got);
}

int32_t FileWrite(void* handle, const void* buffer, int32_t n) {
    if (n <= 0) {
        return -1;
    }
    size_t put = std::fwrite(buffer, 1, static_cast<size_t>(n), AsFile(handle));
    return put == 0 ? -1 : static_cast<int32_t>(put);
}

int32_t FileSize(void* handle) {
    FILE* f = AsFile(handle);
    // The size is found by seeking to the end, so the position is saved first and restored
    // afterwards. A successful seek also clears the end-of-file mark that FileAtEnd reports.
    long here = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return static_cast<int32_t>(size);
}

int FileFlush(void* handle) { return std::fflush(AsFile(handle)) == 0 ? 1 : 0; }

// True only after a read has run into the end: reading exactly 10 bytes of a 10-byte file leaves
// it 0 until the next read.
int FileAtEnd(void* handle) { return std::feof(AsFile(handle)) ? 1 : 0; }

} // namespace

int OpenFileStream(ByteStream* stream, int mode, const char* path) {
    if (stream == nullptr) {
        return 0;
    }
    std::memset(stream, 0, sizeof *stream);
    stream->refCount = 1;
    stream->mode = static_cast<uint8_t>(mode);
    if (path == nullptr) {
        return 0;
    }
    // Any mode other than write or append opens for reading.
    const char* how = mode == STREAM_WRITE ? "wb" : mode == STREAM_APPEND ? "ab" : "rb";
    FILE* f = FileOpen(path, how);
    if (f == nullptr) {
        return 0;
    }
    stream->handle = f;
    stream->close = FileClose;
    stream->seek = FileSeek;
    stream->tell = FileTell;
    stream->read = FileRead;
    stream->write = FileWrite;
    stream->size = FileSize;
    stream->flush = FileFlush;
    stream->atEnd = FileAtEnd;
    return 1;
}

ByteStream* NewFileStream(const char* path, int mode) {
    ByteStream* stream = static_cast<ByteStream*>(CoreAlloc(sizeof(ByteStream)));
    if (stream == nullptr) {
        return nullptr;
    }
    if (!OpenFileStream(stream, mode, path)) {
        CoreFree(stream);
        return nullptr;
    }
    // Set after the open, because OpenFileStream zeroes the whole record.
    stream->heapRecord = 1;
    return stream;
}
