/*
 * Builds a ZIP file from members held in memory, using minizip over the core's file functions.
 * WriteZipArchive opens the archive, passes the members in order to WriteMember and stops at the
 * first failure. It closes the archive in either case and deletes the file unless all went well.
 * Errors travel as 0 plus a text, which Fail sets when the caller gave a string.
 */
#include "package/archive_writer.h"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/file_system.h"
#include "package/archive_file_io.h"

namespace {

int Fail(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
    return 0;
}

// Member time stamps: the time of writing, as the archive's DOS date.
void FillTime(zip_fileinfo* info) {
    // A failed localtime_r leaves the zeroed stamp, and dosDate staying 0 makes minizip take the
    // date from tmz_date.
    std::memset(info, 0, sizeof *info);
    std::time_t now = std::time(nullptr);
    std::tm local;
    if (localtime_r(&now, &local) == nullptr) {
        return;
    }
    info->tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info->tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info->tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info->tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info->tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info->tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
}

int WriteMember(zipFile zip, const ArchiveMember& member, std::string* error) {
    if (member.name.empty()) {
        return Fail(error, "an archive member has no name");
    }
    // The largest size accepted is 0xFFFFFFFE, because the member is opened with Zip64 off (the
    // last argument, 0) and 0xFFFFFFFF is the Zip64 marker in ZIP headers.
    if (member.data.size() > 0xFFFFFFFFull - 1) {
        return Fail(error, "archive member " + member.name + " is too large");
    }
    zip_fileinfo info;
    FillTime(&info);
    if (zipOpenNewFileInZip64(zip, member.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) != ZIP_OK) {
        return Fail(error, "cannot add " + member.name + " to the archive");
    }
    const uint8_t* data = member.data.data();
    size_t left = member.data.size();
    int ok = 1;
    while (left > 0 && ok) {
        // Pieces are at most 1 MiB since minizip takes an unsigned length: 2.5 MiB goes out as 1,
        // 1 and 0.5 MiB. An empty member skips the loop and still gets its entry.
        unsigned piece = left > (1u << 20) ? (1u << 20) : static_cast<unsigned>(left);
        ok = zipWriteInFileInZip(zip, data, piece) == ZIP_OK;
        data += piece;
        left -= piece;
    }
    // The close comes first in the test so that the member is closed even after a failed write.
    if (zipCloseFileInZip(zip) != ZIP_OK || !ok) {
        return Fail(error, "cannot write " + member.name + " into the archive");
    }
    return 1;
}

} // namespace

int WriteZipArchive(const char* path, const std::vector<ArchiveMember>& members,
                    std::string* error) {
    if (path == nullptr || *path == '\0') {
        return Fail(error, "no archive path");
    }
    zlib_filefunc64_def files;
    ArchiveFileFunctions(&files);
    zipFile zip = zipOpen2_64(path, APPEND_STATUS_CREATE, nullptr, &files);
    if (zip == nullptr) {
        return Fail(error, std::string("cannot create ") + path);
    }
    int ok = 1;
    for (const ArchiveMember& member : members) {
        if (!WriteMember(zip, member, error)) {
            ok = 0;
            break;
        }
    }
    // zipClose writes the central directory and releases the handle, so it runs after a failed
    // member too; testing `ok` second keeps that member's error text.
    if (zipClose(zip, nullptr) != ZIP_OK && ok) {
        ok = Fail(error, std::string("cannot finish ") + path);
    }
    if (!ok) {
        FileRemove(path);
    }
    return ok;
}
