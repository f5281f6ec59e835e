// End to end: the update workflow downloads its package from a loopback HTTP
// server, unpacks it and writes it into a simulated device; where the files
// go, what is left, and the download failures.
#include <gtest/gtest.h>

#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/byte_stream.h"
#include "core/calendar.h"
#include "core/input_limits.h"
#include "core/le.h"
#include "core/temp_path.h"
#include "net/version_check.h"
#include "package/archive_writer.h"
#include "package/package_directory.h"
#include "session/download_path.h"
#include "session/update_texts.h"
#include "tests/net/env_override.h"
#include "tests/net/loopback_server.h"
#include "tests/session/workflow_fixture.h"
#include "tests/support/environment.h"

namespace {

bool Exists(const std::string& path) { return PathExists(path.c_str()); }

// Builds the expected message: the text alone for 0, otherwise the text, two spaces and the
// number, as in "text  5" for 5.
std::string Text(const char* gbk, int32_t rc = 0) {
    return rc == 0 ? std::string(gbk) : std::string(gbk) + "  " + std::to_string(rc);
}

// Copies by range, so zero bytes inside a package do not end the string.
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A ZIP archive with one member, stored (method 0) or deflated, as minizip
// writes it.
std::string OneMemberZip(const std::string& path, const std::string& name, const std::string& data,
                         int method) {
    // Starts a new archive, replacing an older file at that path.
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    EXPECT_NE(z, nullptr);
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    // The null extra fields and the final 0, which turns Zip64 off, keep the local header at its
    // plain 30 bytes plus the name. The offsets used by the damaged-archive cases depend on that.
    EXPECT_EQ(zipOpenNewFileInZip64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                    method == 0 ? 0 : Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    EXPECT_EQ(zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(z), ZIP_OK);
    // Closing writes the central directory, so the file can be read back only after this.
    EXPECT_EQ(zipClose(z, nullptr), ZIP_OK);
    return ReadWholeFile(path);
}

// Sets the member's declared (uncompressed) size in both of its headers.
std::string WithDeclaredSize(std::string zip, uint32_t size) {
    // The first local header starts at byte 0 and has the uncompressed size at offset 22; the
    // central directory entry has it at offset 24. Both are changed so that the headers agree with
    // each other and only the data contradicts them.
    StoreLe32(reinterpret_cast<uint8_t*>(&zip[22]), size);
    StoreLe32(reinterpret_cast<uint8_t*>(&zip[zip.find("PK\x01\x02") + 24]), size);
    return zip;
}

// Flips the lowest bit of one byte in a copy, so the length and everything else stay as they were.
// An offset past the end throws instead of writing outside the string.
std::string WithByteFlipped(std::string bytes, size_t at) {
    bytes.at(at) = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// Joins the simulated device and scripted host of the base fixture with a local HTTP server. The
// server answers on its own threads, so files_ and requests_ are used only under lock_.
class UpdateDownload : public WorkflowFixture {
protected:
    void SetUp() override {
        WorkflowFixture::SetUp();
        // One handler takes every GET path. It is set before the server starts, and the special
        // paths are tested before files_, so a file served under such a name is not used.
        server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(lock_);
            requests_.push_back(req.path);
            if (req.path == "/announced/huge.dkv") {
                // Announces one byte more than a package may have.
                res.set_content_provider(PACKAGE_DOWNLOAD_MAX_BYTES + 1, "application/octet-stream",
                                         [](size_t, size_t, httplib::DataSink& sink) {
                                             static const std::string piece(4096, 'h');
                                             return sink.write(piece.data(), piece.size());
                                         });
                return;
            }
            // For "/status/401.zip" the part after the 8 characters of "/status/" is "401.zip";
            // stoi stops at the dot and gives 401.
            if (req.path.rfind("/status/", 0) == 0) {
                // "/status/401.zip": that status, with a body that is no package.
                res.status = std::stoi(req.path.substr(8));
                res.set_content("authorization required", "text/plain");
                return;
            }
            if (req.path == "/slow.zip" || req.path == "/endless.zip") {
                // A byte a second, or 4 KiB every 100 ms of a body that would
                // take minutes.
                const bool slow = req.path == "/slow.zip";
                // The provider is called while the body is being sent, after this handler has
                // returned, so it takes copies of the pointer and the flag and no reference to the
                // request or to locals.
                LoopbackServer* http = &server_;
                res.set_content_provider(
                    64 * 1024 * 1024, "application/zip",
                    [http, slow](size_t offset, size_t, httplib::DataSink& sink) {
                        static const std::string piece(4096, 'z');
                        // The first piece goes out at once and later ones after a pause. Returning
                        // false when the server is stopping ends the transfer; at 4 KiB every 100
                        // ms the 64 MiB would otherwise take about 27 minutes.
                        if (offset > 0 && !PauseUnlessStopping(*http, slow ? 1000 : 100)) {
                            return false;
                        }
                        return sink.write(piece.data(), slow ? 1 : piece.size());
                    });
                return;
            }
            // A path nobody has served gives 404, which the tests for missing packages rely on.
            auto found = files_.find(req.path);
            if (found == files_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(found->second, "application/octet-stream");
        });
        server_.Start();
    }

    // Adds a file or replaces the one at that path; the lock is needed because the server is
    // already running.
    void Serve(const std::string& path, const std::string& bytes) {
        std::lock_guard<std::mutex> lock(lock_);
        files_[path] = bytes;
    }
    // Each call writes the same scratch file and returns its bytes, so an earlier result is not
    // changed by a later call. The file lies beside the "tmp" directory and not in it, which keeps
    // the check of that directory exact.
    std::string Zip(const std::vector<ArchiveMember>& members) {
        std::string path = dir_.file("made.zip");
        std::string error;
        EXPECT_EQ(WriteZipArchive(path.c_str(), members, &error), 1) << error;
        return ReadWholeFile(path);
    }
    std::string PackageBytes() {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_EQ(BuildPackageBytes(FullPackage(), &bytes, &error), 1) << error;
        return Bytes(bytes);
    }
    // Nothing but the private folder in the test's temporary directory.
    void ExpectNothingOutsideThePrivateFolder() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.file("tmp"))) {
            names.push_back(entry.path().filename().string());
        }
        const std::string folder = PrivateFolder();
        // The whole list is compared, so a second entry fails as well as a missing folder. Either
        // kind of slash is accepted before the last name.
        EXPECT_EQ(names, std::vector<std::string>{folder.substr(folder.find_last_of("/\\") + 1)});
    }
    // The downloads folder as the workflow names it.
    std::string Downloads() const {
        char folder[CORE_PATH_SIZE];
        return TempFilePath(folder, DOWNLOAD_FOLDER_NAME) ? std::string(folder) : std::string();
    }
    size_t Requests() {
        std::lock_guard<std::mutex> lock(lock_);
        return requests_.size();
    }
    // Announces the package at that path with the date 20240601 and runs the update. A failed
    // assertion here leaves only this helper, so callers still check the result themselves.
    void UpdateFrom(const std::string& path) {
        workflow_->SetNetVersion(0, 20240601, server_.Url(path));
        ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    }

    LoopbackServer server_;
    std::mutex lock_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> requests_;
};

TEST_F(UpdateDownload, ZipIsDownloadedIntoItsFolderExtractedAndCleanedUp) {
    std::string package = PackageBytes();
    std::vector<uint8_t> member(package.begin(), package.end());
    // The archive holds a text file ahead of the package, so the unpacking has to pick the right
    // member and not just the first.
    Serve("/UserFiles/File/abc.zip", Zip({{"readme.txt", {'h', 'i'}}, {"abc.dkv", member}}));
    // The folder is named after the download without its extension: abc.zip goes into "abc".
    const std::string folder = Downloads() + "/abc";
    std::atomic<bool> sawArchive{false}, sawPackage{false};
    // Both files are deleted by the end of the run, so they can only be seen from inside it, at
    // the moments the host is shown these texts.
    host_.onText = [&](const std::string& gbk) {
        if (gbk == UPDATE_TEXT_EXTRACTING) {
            sawArchive = Exists(folder + "/abc.zip");
        }
        if (gbk.find(UPDATE_TEXT_WRITTEN) != std::string::npos) {
            // The text may come many times; once the file has matched, the or skips reading it
            // again.
            sawPackage = sawPackage || ReadWholeFile(folder + "/tmp.dkv") == package;
        }
    };
    UpdateFrom("/UserFiles/File/abc.zip");
    EXPECT_EQ(FinalMessage(), UPDATE_TEXT_SUCCESS);
    EXPECT_TRUE(sawArchive);
    EXPECT_TRUE(sawPackage);
    // Both files are gone, the folder stays.
    EXPECT_FALSE(Exists(folder + "/abc.zip"));
    EXPECT_FALSE(Exists(folder + "/tmp.dkv"));
    EXPECT_TRUE(Exists(folder));
    // The date announced with the package, and not one from the file, is what ends up as the
    // device's stamp.
    CalendarTime gps = context_->gpsStamp;
    EXPECT_EQ(CalendarDateNumber(&gps), 20240601u);
    // The texts of the run: update, download progress, unpack, then the write.
    std::vector<std::string> texts = host_.Texts();
    // Stops the test here if there are fewer texts, since the next lines index the first four.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], UPDATE_TEXT_UPDATING);
    EXPECT_EQ(texts[1].rfind(DOWNLOAD_TEXT_PROGRESS, 0), 0u);
    EXPECT_NE(texts[1].find("100.00%"), std::string::npos);
    EXPECT_EQ(texts[2], UPDATE_TEXT_EXTRACTING);
    EXPECT_EQ(texts[3], UPDATE_TEXT_UPDATING);
}

// One download for several devices: the package is fetched and unpacked
// alone, without a device and without a message, then an update takes the
// file as the announced package (the version question included) without
// fetching it again, and leaves it to its owner.
TEST_F(UpdateDownload, APackageFetchedOnceIsTakenByTheUpdates) {
    std::string package = PackageBytes();
    Serve("/UserFiles/File/abc.zip", Zip({{"abc.dkv", {package.begin(), package.end()}}}));
    const std::string url = server_.Url("/UserFiles/File/abc.zip");
    const std::string folder = Downloads() + "/abc";
    // Forgets the commands sent so far, so that the empty list below proves the fetch alone sent
    // none.
    ClearTraffic();
    workflow_->SetNetVersion(0, 20240601, url);
    ASSERT_EQ(RunFetch(), ON_UPDATE_STARTED);
    UpdateResult fetched = workflow_->LastResult();
    EXPECT_EQ(fetched.outcome, UPDATE_OUTCOME_OK);
    EXPECT_EQ(fetched.fetchedPackage, folder + "/tmp.dkv");
    EXPECT_EQ(fetched.fetchedDownload, folder + "/abc.zip");
    EXPECT_EQ(ReadWholeFile(fetched.fetchedPackage), package);
    EXPECT_TRUE(host_.Messages().empty());
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(Requests(), 1u);

    workflow_->SetFetchedPackage(fetched.fetchedPackage);
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    EXPECT_EQ(FinalMessage(), UPDATE_TEXT_SUCCESS);
    // Still one request: the update used the file from the fetch. Both files also stay, unlike
    // those of an update that downloads for itself.
    EXPECT_EQ(Requests(), 1u);
    EXPECT_TRUE(Exists(fetched.fetchedPackage));
    EXPECT_TRUE(Exists(fetched.fetchedDownload));
    // The device now holds the announced date: the question comes first.
    host_.answerYes = false;
    // OnUpdate is called directly because a declined update starts no run to wait for. One
    // question in total also shows that the first update asked none.
    EXPECT_EQ(workflow_->OnUpdate(), ON_UPDATE_DECLINED);
    EXPECT_EQ(host_.Questions().size(), 1u);

    // A fetch that fails leaves nothing behind and shows nothing.
    workflow_->SetNetVersion(0, 20240601, server_.Url("/gone/abc.zip"));
    // Earlier messages are still in the list, so the failed fetch is judged by the count not
    // rising.
    size_t messages = host_.Messages().size();
    ASSERT_EQ(RunFetch(), ON_UPDATE_STARTED);
    UpdateResult failed = workflow_->LastResult();
    EXPECT_EQ(failed.outcome, UPDATE_OUTCOME_DOWNLOAD);
    EXPECT_EQ(failed.message, UPDATE_TEXT_DOWNLOAD_ERROR);
    EXPECT_TRUE(failed.fetchedPackage.empty());
    EXPECT_EQ(host_.Messages().size(), messages);
    // The failed address ends in the same file name as the first fetch, so it uses the same
    // folder; the archive that stood there is gone too.
    EXPECT_FALSE(Exists(folder + "/abc.zip"));
}

TEST_F(UpdateDownload, PackageFileIsUsedAsItComesAndTheQueryIsNoPartOfTheName) {
    // The server matches the path without its query, so the file is served under the bare name.
    // The upper-case extension must be accepted as well.
    Serve("/get/abc.DKV", PackageBytes());
    UpdateFrom("/get/abc.DKV?token=1#top");
    EXPECT_EQ(FinalMessage(), UPDATE_TEXT_SUCCESS);
    EXPECT_FALSE(Exists(Downloads() + "/abc/abc.DKV"));
    EXPECT_TRUE(Exists(Downloads() + "/abc"));
}

// Files that are no package, damaged archives and files beyond the bounds:
// each is refused with its message, nothing reaches the device, and nothing
// of the download is left.
TEST_F(UpdateDownload, FilesThatAreNoPackageAreRefused) {
    const std::string package = PackageBytes();
    // A byte in the middle of the boot loader.
    const std::string plain = dir_.file("plain.dkv");
    // The package is written out and its directory read so that the damage can be aimed at a known
    // section, wherever the builder placed it.
    ASSERT_TRUE(WriteWholeFile(plain, package));
    ByteStream stream;
    ASSERT_EQ(OpenFileStream(&stream, STREAM_READ, plain.c_str()), 1);
    PackageDirectory directory;
    ASSERT_EQ(ReadPackageDirectory(&stream, &directory), 1);
    // Closes the stream; the section offsets were copied into directory and remain usable.
    ReleaseStream(&stream);
    const PackageSectionSpan boot = directory.sections[PACKAGE_SECTION_BOOT];
    // An empty section would put the chosen byte outside it and make the damaged case meaningless.
    ASSERT_GT(boot.size, 0u);
    const size_t bootAt = boot.offset + boot.size / 2;
    // Stored data is the package unchanged, so a package offset plus the header length is the
    // archive offset. In the deflated archive the same bytes cannot be located that way.
    const std::string stored = OneMemberZip(dir_.file("s.zip"), "abc.dkv", package, 0);
    const std::string deflated = OneMemberZip(dir_.file("d.zip"), "abc.dkv", package, Z_DEFLATED);
    // 30 bytes of fixed local header and 7 of name: the member's data starts at byte 37.
    const size_t data = 30 + std::strlen("abc.dkv");
    // Offset 18 of the local header is the compressed size; half of it added to the data start
    // lands in the middle of the compressed stream.
    const uint32_t packed = LoadLe32(reinterpret_cast<const uint8_t*>(deflated.data()) + 18);
    struct Case {
        const char* path;
        std::string bytes;
        std::string text;
        int32_t outcome;
        const char* step; // part of the result's step, or ""
    };
    // The two crc cases keep every size right and change one bit of the data. "short" declares one
    // byte more than the member holds, and "bound" declares 0xC0000000, which is the 3221225472
    // bytes named in its step. The empty body of the huge case is never sent, as its path has its
    // own answer.
    const Case cases[] = {
        {"/abc.bin", package, Text(UPDATE_TEXT_NO_PACKAGE_FILE), UPDATE_OUTCOME_BAD_PACKAGE, ""},
        {"/text.zip", Zip({{"notes.txt", {'n', 'o'}}}), Text(UPDATE_TEXT_BAD_FILE),
         UPDATE_OUTCOME_BAD_PACKAGE, ""},
        {"/broken.zip", "PK\x03\x04 not really", Text(UPDATE_TEXT_BAD_FILE),
         UPDATE_OUTCOME_BAD_PACKAGE, ""},
        {"/wrong.dkv", std::string(3000, 'w'), Text(UPDATE_TEXT_BAD_FILE),
         UPDATE_OUTCOME_BAD_PACKAGE, ""},
        {"/stored-crc.zip", WithByteFlipped(stored, data + bootAt), Text(UPDATE_TEXT_BAD_FILE),
         UPDATE_OUTCOME_BAD_PACKAGE, ""},
        {"/deflated-crc.zip", WithByteFlipped(deflated, data + packed / 2),
         Text(UPDATE_TEXT_BAD_FILE), UPDATE_OUTCOME_BAD_PACKAGE, ""},
        {"/short.zip", WithDeclaredSize(stored, static_cast<uint32_t>(package.size() + 1)),
         Text(UPDATE_TEXT_BAD_FILE), UPDATE_OUTCOME_BAD_PACKAGE, ""},
        {"/bound.zip", WithDeclaredSize(deflated, 0xC0000000u), Text(UPDATE_TEXT_BAD_FILE),
         UPDATE_OUTCOME_BAD_PACKAGE, "unpacking the package: its 3221225472 bytes are more than"},
        {"/announced/huge.dkv", "", Text(UPDATE_TEXT_DOWNLOAD_ERROR), UPDATE_OUTCOME_DOWNLOAD,
         "larger than the 1024 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Serve(c.path, c.bytes);
        size_t before = host_.Messages().size();
        // Resets the command record for each case, while messages pile up and are therefore
        // counted from before.
        ClearTraffic();
        UpdateFrom(c.path);
        std::vector<ScriptedHost::Message> messages = host_.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().text, c.text);
        UpdateResult result = workflow_->LastResult();
        EXPECT_EQ(result.outcome, c.outcome);
        // An empty expected step is found in any string, so those cases put no demand on it.
        EXPECT_NE(result.step.find(c.step), std::string::npos) << result.step;
        EXPECT_EQ(CountCommands(CMD_WRITE), 0);
        // The download and the extracted file are gone.
        std::string name = std::string(c.path).substr(std::string(c.path).rfind('/') + 1);
        // Follows the naming by stem: "/stored-crc.zip" is looked for as
        // "stored-crc/stored-crc.zip" under the downloads folder.
        std::string folder = Downloads() + "/" + name.substr(0, name.find('.'));
        EXPECT_FALSE(Exists(folder + "/" + name));
        EXPECT_FALSE(Exists(folder + "/tmp.dkv"));
        ExpectNothingOutsideThePrivateFolder();
    }
}

// A package named like the version file's local copy lands in its own
// folder: the version check afterwards still works.
TEST_F(UpdateDownload, PackageNamedTmpLeavesTheVersionCheckWorking) {
    // The lambda keeps one string alive while both iterators are taken; two separate
    // PackageBytes() calls would give iterators of different strings.
    Serve("/Tmp.zip", Zip({{"Tmp.dkv", [&] {
                                std::string p = PackageBytes();
                                return std::vector<uint8_t>(p.begin(), p.end());
                            }()}}));
    // The version file has the date on its first line and the package address on its second.
    Serve("/UserFiles/File/corvella.txt", "20240601\r\n" + server_.Url("/Tmp.zip") + "\r\n");
    UpdateFrom("/Tmp.zip");
    EXPECT_EQ(FinalMessage(), UPDATE_TEXT_SUCCESS);
    EXPECT_TRUE(Exists(Downloads() + "/Tmp"));
    // A folder of this name directly in the private folder would stand where the version check
    // puts its file.
    EXPECT_FALSE(Exists(PrivateFolder() + "/Tmp"));

    // Notes only whether the check parsed its file or failed; the other events are ignored.
    struct Owner : VersionCheckOwner {
        bool IsDeviceConnected() override { return true; }
        void OnVersionCheckStarted() override {}
        void OnVersionCheckStartFailed(const std::string&) override { failed = true; }
        void OnVersionCheckFailed() override { failed = true; }
        void OnNetVersion(int32_t) override {}
        void OnVersionCheckParsed() override { parsed = true; }
        bool failed = false;
        bool parsed = false;
    } owner;
    // Sends the version check to the loopback server until the end of the test.
    EnvOverride host("KV_VERSION_HOST", server_.HostPort());
    DownloadMessageQueue queue;
    CHttpDownload download;
    CVersionCheck check(owner, download, queue);
    check.StartVersionCheck();
    DownloadMessage message;
    // Skips progress messages until the finished one. If none comes for 30 seconds the loop ends
    // as well, and the assertion after it fails.
    while (queue.WaitMessage(&message, 30000) && message.message != WM_DOWNLOAD_FINISHED) {
    }
    ASSERT_EQ(message.message, WM_DOWNLOAD_FINISHED);
    download.Stop();
    // The finished message carries the download's result in wParam, which the check needs to
    // decide whether to parse the file.
    check.EndVersionCheck(static_cast<uint32_t>(message.wParam));
    EXPECT_TRUE(owner.parsed);
    EXPECT_FALSE(owner.failed);
    EXPECT_EQ(check.m_netVersion, 20240601);
    EXPECT_EQ(check.m_packageUrl, server_.Url("/Tmp.zip"));
}

// Every way a package download fails ends in the same message, within the
// download's bounds (shortened here), with nothing sent to the device and
// nothing of the download left.
TEST_F(UpdateDownload, DownloadErrorTellsToUseALocalFile) {
    struct Case {
        const char* path;
        const char* step; // in the failure's English step
        const char* variable;
        const char* value;
    };
    // "/slow.zip" sends about 2 bytes in 2 seconds, far below 1024. "/endless.zip" sends some 80
    // KiB in that time, so it passes the stall rule and only the total time limit can end it.
    const Case cases[] = {
        {"/missing.zip", "HTTP status 404", nullptr, nullptr},
        {"/status/401.zip", "HTTP status 401", nullptr, nullptr},
        {"/status/407.zip", "HTTP status 407", nullptr, nullptr},
        {"/slow.zip", "the server sent fewer than 1024 bytes in 2 s", "KV_DOWNLOAD_STALL_SECONDS",
         "2"},
        {"/endless.zip", "the package did not arrive within 2 s", "KV_PACKAGE_TIME_LIMIT", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Lives for one round of the loop, so a shortened limit is taken back before the next
        // case.
        std::unique_ptr<EnvOverride> limit;
        if (c.variable != nullptr) {
            limit = std::make_unique<EnvOverride>(c.variable, c.value);
        }
        ClearTraffic();
        size_t before = host_.Messages().size();
        auto started = std::chrono::steady_clock::now();
        UpdateFrom(c.path);
        // The two slow cases can end this soon only if the 2-second limits were really applied.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        std::vector<ScriptedHost::Message> messages = host_.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().text, Text(UPDATE_TEXT_DOWNLOAD_ERROR));
        UpdateResult result = workflow_->LastResult();
        EXPECT_EQ(result.outcome, UPDATE_OUTCOME_DOWNLOAD);
        EXPECT_NE(result.step.find(c.step), std::string::npos) << result.step;
        std::vector<std::string> texts = host_.Texts();
        // Shown on the progress bar by the finished message, then cleared.
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[texts.size() - 2], UPDATE_TEXT_DOWNLOAD_ERROR);
        EXPECT_EQ(texts.back(), "");
        // Erasing is counted too, because an erase without a write would already have changed the
        // device.
        EXPECT_EQ(CountCommands(CMD_WRITE) + CountCommands(CMD_ERASE), 0);
        std::string name = std::string(c.path).substr(std::string(c.path).rfind('/') + 1);
        // Takes off the four characters of ".zip": "/status/401.zip" is looked for as
        // "401/401.zip".
        EXPECT_FALSE(Exists(Downloads() + "/" + name.substr(0, name.size() - 4) + "/" + name));
    }
}

TEST_F(UpdateDownload, UrlsWithoutAPlainFileNameAreNeverFetched) {
    // The names are empty, "..." before "zip", "..", and one with a backslash, a separator on
    // Windows. Without its extension "...zip" leaves "..", which as a folder name would lead to
    // the parent.
    for (const char* path : {"/files/", "/files/...zip", "/..", "/a\\b.zip"}) {
        SCOPED_TRACE(path);
        size_t before = host_.Messages().size();
        UpdateFrom(path);
        std::vector<ScriptedHost::Message> messages = host_.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().text, Text(UPDATE_TEXT_NO_PACKAGE_FILE));
    }
    // No request at all over the four runs: the name is judged before anything is fetched.
    EXPECT_EQ(Requests(), 0u);
}

TEST_F(UpdateDownload, UrlTheDownloaderCannotTakeGivesItsText) {
    // Keeps the version values already set and changes only the address, to a scheme the
    // downloader does not take.
    workflow_->SetNetVersion(workflow_->NetVersionIsList(), workflow_->NetVersion(),
                             "ftp://127.0.0.1/abc.zip");
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    // The downloader's own text is shown here, line break included, in place of the general
    // download message.
    EXPECT_EQ(FinalMessage(), "Failed to parse the URL: ftp://127.0.0.1/abc.zip\n");
    EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_DOWNLOAD);
}

} // namespace
