// The file functions minizip reads and writes archives through: the core's
// files (core/file_system.h), so that an archive's UTF-8 path reaches the
// disk as given on every platform (minizip's own fopen takes the Windows code
// page's names only).
#pragma once

#include <ioapi.h>

void ArchiveFileFunctions(zlib_filefunc64_def* functions);
