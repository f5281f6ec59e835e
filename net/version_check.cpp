/*
 * Fetches a small version file over the downloader and turns its text into either one version
 * number with a package URL or a list of records. StartVersionCheck only launches the transfer;
 * the result arrives later, when the owner passes the finish code to EndVersionCheck, which parses
 * the temporary file. The first character of the text selects the format. Results stay in the
 * object's public members, while the owner's callbacks tell when to look at them.
 */
#include "net/version_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/byte_stream.h"
#include "core/input_limits.h"
#include "core/log.h"
#include "core/temp_path.h"
#include "net/brand_table.h"
#include "net/download_limits.h"

namespace {

// The line sizes include the terminating zero, so a package URL keeps at most 259 characters;
// FIELD_CUT counts characters alone.
enum { LINE1_SIZE = 1024, LINE2_SIZE = 260, LIST_LINE_SIZE = 1024, FIELD_CUT = 255 };

// The leading decimal number of `text` as atoi reads it, held to the int32
// range instead of overflowing.
int32_t LeadingNumber(const char* text) {
    // strtoll stops at the first non-digit and saturates on overflow, so "20240115x" gives
    // 20240115 and "99999999999" is held to 2147483647.
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int32_t>(value);
}

// Cuts a field to 255 characters, trims it and copies it into a record field.
void CopyField(char* to, size_t toSize, char* field) {
    // SplitFields has already trimmed the field; trimming again after the cut removes blanks that
    // the cut leaves at the new end.
    if (std::strlen(field) > FIELD_CUT) {
        field[FIELD_CUT] = '\0';
    }
    TrimLeft(field);
    TrimRight(field);
    std::snprintf(to, toSize, "%s", field);
}

} // namespace

CVersionCheck::CVersionCheck(VersionCheckOwner& owner, CHttpDownload& download,
                             DownloadNotifySink& sink)
    : m_owner(owner), m_download(download), m_sink(sink) {}

std::string CVersionCheck::VersionFileUrl() {
    if (!m_owner.IsDeviceConnected()) {
        return m_versionFileUrl;
    }
    return BrandVersionFileUrl(BRAND_LABEL);
}

void CVersionCheck::StartVersionCheck() {
    m_versionFileUrl = VersionFileUrl();
    if (m_versionFileUrl.empty()) {
        return;
    }
    char localPath[CORE_PATH_SIZE];
    TempFilePath(localPath, "Tmp"); // empty on failure: Start then reports the file error
    // Set before Start, because the owner's finish handler tests this flag and would skip
    // EndVersionCheck if a quick transfer ended first.
    m_versionCheckRunning.store(1);
    // Told before the transfer starts, so that its end cannot be overtaken by
    // this call.
    m_owner.OnVersionCheckStarted();
    m_download.Setup(&m_sink, m_versionFileUrl, localPath);
    m_download.SetByteLimit(VERSION_FILE_MAX_BYTES);
    m_download.SetTimeLimits(DownloadTimeLimitsFor(DOWNLOAD_KIND_VERSION_FILE));
    std::string error = m_download.Start(0);
    if (!error.empty()) {
        m_download.Stop();
        // No download runs, so no finished message will end the check.
        m_versionCheckRunning.store(0);
        m_owner.OnVersionCheckStartFailed(error);
    }
}

int32_t CVersionCheck::EndVersionCheck(uint32_t code) {
    if (code == DOWNLOAD_RESULT_ABORTED) {
        return 0;
    }
    // Cleared before the callbacks below, so the owner sees no running check inside them.
    m_versionCheckRunning.store(0);
    if (code != DOWNLOAD_RESULT_OK) {
        m_netVersion = -1;
        m_owner.OnVersionCheckFailed();
        return 0;
    }
    char localPath[CORE_PATH_SIZE];
    // The path is formed anew, so the name must match the one in StartVersionCheck.
    if (!TempFilePath(localPath, "Tmp") || !ParseVersionFile(localPath)) {
        m_owner.OnVersionCheckFailed();
        return 0;
    }
    m_owner.OnVersionCheckParsed();
    return 1;
}

bool CVersionCheck::ParseVersionFile(const char* path) {
    struct stat st;
    // A failing stat is no error here; opening the stream decides.
    if (path != nullptr && stat(path, &st) == 0 &&
        static_cast<uint64_t>(st.st_size) > VERSION_FILE_MAX_BYTES) {
        // Not read at all: no version file is that large.
        LogWrite(__FILE__, __LINE__, __func__, "version file of %lld bytes refused",
                 static_cast<long long>(st.st_size));
        unlink(path);
        return false;
    }
    ByteStream* stream = NewFileStream(path, STREAM_READ);
    if (stream == nullptr) {
        return false;
    }
    bool parsed = ParseVersionText(stream);
    ReleaseStream(stream);
    unlink(path);
    // A list leaves m_netVersion as it was, so reporting it would announce an earlier value.
    if (parsed && !m_netVersionIsList) {
        m_owner.OnNetVersion(m_netVersion);
    }
    return parsed;
}

bool CVersionCheck::ParseVersionText(ByteStream* stream) {
    char line[LINE1_SIZE];
    ReadLine(stream, line, LINE1_SIZE);
    if (line[0] >= '0' && line[0] <= '9') {
        m_netVersionIsList = 0;
        char url[LINE2_SIZE];
        ReadLine(stream, url, LINE2_SIZE);
        if (line[0] == '\0' || url[0] == '\0') {
            m_netVersion = -1;
            m_owner.OnVersionCheckFailed();
            return false;
        }
        line[LINE2_SIZE - 1] = '\0'; // the number is read from the first 259 characters
        m_netVersion = LeadingNumber(line);
        m_packageUrl = url;
    } else {
        m_netVersionIsList = 1;
        m_versionList.clear();
        for (;;) {
            if (line[0] == '\0') {
                break;
            }
            char* fields[VERSION_MAX_FIELDS];
            // Exactly two commas make a record: "a,b" is skipped, while "a,b," counts with an
            // empty third field. The fields point into line, so they are copied before the next
            // ReadLine overwrites it.
            if (SplitFields(line, fields) == 3) {
                // Tested only when another record arrives, so a list of exactly the maximum
                // passes.
                if (m_versionList.size() >= VERSION_LIST_MAX_RECORDS) {
                    LogWrite(__FILE__, __LINE__, __func__,
                             "list version file with more than %u records refused",
                             static_cast<unsigned>(VERSION_LIST_MAX_RECORDS));
                    m_versionList.clear();
                    return false;
                }
                _LuanguageInfo record;
                std::memset(&record, 0, sizeof record);
                CopyField(record.first, sizeof record.first, fields[0]);
                CopyField(record.second, sizeof record.second, fields[1]);
                CopyField(record.third, sizeof record.third, fields[2]);
                m_versionList.push_back(record);
            }
            if (ReadLine(stream, line, LIST_LINE_SIZE) < 0) {
                break;
            }
        }
    }
    return true;
}
