// Extraction of the package member from a downloaded ZIP archive.
#pragma once

#include "core/byte_stream.h"
#include "package/progress_bar.h"

// Opens `archivePath` as a ZIP archive and writes the first non-empty member
// whose extension (the part of its base name after the last '.', or the whole
// base name) is "dkv" in any case to `output`, a stream open for writing.
// Progress: SetRange(0, member size) and SetPos(bytes written so far).
//
// 1 when the member was written in full. 0 when the path is longer than
// 1,023 characters, the archive cannot be opened or is damaged, it has no
// such member, a read fails, the output takes fewer bytes than given, or the
// member delivers more bytes than it declares (the excess is not written).
// What was written before a failure stays in the output. Runs on the
// caller's thread; `progress` may be null.
int ExtractPackageFromArchive(const char* archivePath, ByteStream* output, ProgressBar* progress);
