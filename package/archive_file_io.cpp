/*
 * Routes minizip's disk access through C FILE streams opened by the core's FileOpen.
 * ArchiveFileFunctions fills minizip's callback table; Open then returns a FILE* that minizip
 * hands back as `stream` to the other callbacks until Close ends it. That handle is the whole
 * state, so the table's opaque pointer stays null.
 */
#include "package/archive_file_io.h"

#include <cstdio>

#include "core/file_system.h"

namespace {

std::FILE* AsFile(voidpf stream) { return static_cast<std::FILE*>(stream); }

voidpf ZCALLBACK Open(voidpf, const void* path, int mode) {
    const char* how = nullptr;
    // Reading wins only when the write bit is absent. Creating an archive passes read, write and
    // create together, so it falls through to "wb", which truncates a file already there.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        how = "rb";
    } else if ((mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0) {
        how = "r+b";
    } else if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0) {
        how = "wb";
    }
    return how != nullptr && path != nullptr ? FileOpen(static_cast<const char*>(path), how)
                                             : nullptr;
}

uLong ZCALLBACK Read(voidpf, voidpf stream, void* buffer, uLong size) {
    return static_cast<uLong>(std::fread(buffer, 1, size, AsFile(stream)));
}

uLong ZCALLBACK Write(voidpf, voidpf stream, const void* buffer, uLong size) {
    return static_cast<uLong>(std::fwrite(buffer, 1, size, AsFile(stream)));
}

ZPOS64_T ZCALLBACK Tell(voidpf, voidpf stream) {
    const int64_t at = FileTell(AsFile(stream));
    // minizip positions are unsigned, so a failed tell becomes all ones, the value minizip tests
    // for.
    return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}

long ZCALLBACK Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        whence = SEEK_CUR;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        whence = SEEK_END;
    } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
        return -1;
    }
    return FileSeek(AsFile(stream), static_cast<int64_t>(offset), whence);
}

int ZCALLBACK Close(voidpf, voidpf stream) { return std::fclose(AsFile(stream)); }

int ZCALLBACK Error(voidpf, voidpf stream) { return std::ferror(AsFile(stream)); }

} // namespace

void ArchiveFileFunctions(zlib_filefunc64_def* functions) {
    functions->zopen64_file = Open;
    functions->zread_file = Read;
    functions->zwrite_file = Write;
    functions->ztell64_file = Tell;
    functions->zseek64_file = Seek;
    functions->zclose_file = Close;
    functions->zerror_file = Error;
    functions->opaque = nullptr;
}
