// Extraction of the package member from a downloaded ZIP archive.
#pragma once

#include <cstdint>

#include "core/byte_stream.h"
#include "package/progress_bar.h"

// Opens `archivePath` as a ZIP archive and writes the first non-empty member
// whose extension (the part of its base name after the last '.', or the whole
// base name) is "dkv" in any case to `output`, a stream open for writing.
// Progress: SetRange(0, member size) and SetPos(bytes written so far).
//
// 1 when the member was written in full and is intact: exactly as many bytes
// as it declares, with the CRC-32 the archive stores for it. 0 when the path
// is longer than 1,023 characters, the archive cannot be opened or is
// damaged, it has no such member, the member declares more than
// PACKAGE_MEMBER_MAX_BYTES (core/input_limits.h; nothing is written then), a
// read fails, the output takes fewer bytes than given, the member delivers
// more bytes than it declares (the excess is not written) or fewer, or its
// CRC-32 differs. What was written before a failure stays in the output: the
// caller deletes it. Runs on the caller's thread; `progress` may be null.
int ExtractPackageFromArchive(const char* archivePath, ByteStream* output, ProgressBar* progress);

// The size that the member ExtractPackageFromArchive would extract declares
// (its uncompressed size), so that the caller can check the room for it
// before anything is written. 1 with *size set; 0 with *size = 0 when the
// archive has no such member or cannot be read.
int PackageMemberSize(const char* archivePath, uint64_t* size);
