// End to end: the update workflow downloads its package from a loopback HTTP
// server, unpacks it and writes it into a simulated device; where the files
// go, what is left, and the download failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/update_texts.h"
#include "core/calendar.h"
#include "package/archive_writer.h"
#include "tests/app/workflow_fixture.h"
#include "tests/net/loopback_server.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string Text(const char* gbk, int32_t rc = 0) {
    return rc == 0 ? std::string(gbk) : std::string(gbk) + "  " + std::to_string(rc);
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

class UpdateDownload : public WorkflowFixture {
protected:
    void SetUp() override {
        WorkflowFixture::SetUp();
        server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(lock_);
            requests_.push_back(req.path);
            auto found = files_.find(req.path);
            if (found == files_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(found->second, "application/octet-stream");
        });
        server_.Start();
    }

    void Serve(const std::string& path, const std::string& bytes) {
        std::lock_guard<std::mutex> lock(lock_);
        files_[path] = bytes;
    }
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
    size_t Requests() {
        std::lock_guard<std::mutex> lock(lock_);
        return requests_.size();
    }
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
    Serve("/UserFiles/File/abc.zip", Zip({{"readme.txt", {'h', 'i'}}, {"abc.dkv", member}}));
    const std::string folder = PrivateFolder() + "/abc";
    std::atomic<bool> sawArchive{false}, sawPackage{false};
    host_.onText = [&](const std::string& gbk) {
        if (gbk == UPDATE_TEXT_EXTRACTING) {
            sawArchive = Exists(folder + "/abc.zip");
        }
        if (gbk.find(UPDATE_TEXT_WRITTEN) != std::string::npos) {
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
    CalendarTime gps = context_->gpsStamp;
    EXPECT_EQ(CalendarDateNumber(&gps), 20240601u);
    // The texts of the run: update, download progress, unpack, then the write.
    std::vector<std::string> texts = host_.Texts();
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], UPDATE_TEXT_UPDATING);
    EXPECT_EQ(texts[1].rfind(DOWNLOAD_TEXT_PROGRESS, 0), 0u);
    EXPECT_NE(texts[1].find("100.00%"), std::string::npos);
    EXPECT_EQ(texts[2], UPDATE_TEXT_EXTRACTING);
    EXPECT_EQ(texts[3], UPDATE_TEXT_UPDATING);
}

TEST_F(UpdateDownload, PackageFileIsUsedAsItComesAndTheQueryIsNoPartOfTheName) {
    Serve("/get/abc.DKV", PackageBytes());
    UpdateFrom("/get/abc.DKV?token=1#top");
    EXPECT_EQ(FinalMessage(), UPDATE_TEXT_SUCCESS);
    EXPECT_FALSE(Exists(PrivateFolder() + "/abc/abc.DKV"));
    EXPECT_TRUE(Exists(PrivateFolder() + "/abc"));
}

TEST_F(UpdateDownload, FilesThatAreNoPackageAreRefused) {
    struct Case {
        const char* path;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"/abc.bin", PackageBytes(), Text(UPDATE_TEXT_NO_PACKAGE_FILE)},
        {"/text.zip", Zip({{"notes.txt", {'n', 'o'}}}), Text(UPDATE_TEXT_BAD_FILE)},
        {"/broken.zip", "PK\x03\x04 not really", Text(UPDATE_TEXT_BAD_FILE)},
        {"/wrong.dkv", std::string(3000, 'w'), Text(UPDATE_TEXT_BAD_FILE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Serve(c.path, c.bytes);
        size_t before = host_.Messages().size();
        ClearTraffic();
        UpdateFrom(c.path);
        std::vector<ScriptedHost::Message> messages = host_.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().text, c.text);
        EXPECT_EQ(CountCommands(CMD_WRITE), 0);
        // The download and the extracted file are gone.
        std::string base = std::string(c.path + 1);
        base = base.substr(0, base.find('.'));
        EXPECT_FALSE(Exists(PrivateFolder() + "/" + base + c.path));
        EXPECT_FALSE(Exists(PrivateFolder() + "/" + base + "/tmp.dkv"));
    }
}

TEST_F(UpdateDownload, DownloadErrorTellsToUseALocalFile) {
    UpdateFrom("/missing.zip"); // 404
    EXPECT_EQ(FinalMessage(), Text(UPDATE_TEXT_DOWNLOAD_ERROR));
    EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_DOWNLOAD);
    std::vector<std::string> texts = host_.Texts();
    // Shown on the progress bar by the finished message, then cleared.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], UPDATE_TEXT_DOWNLOAD_ERROR);
    EXPECT_EQ(texts.back(), "");
}

TEST_F(UpdateDownload, UrlsWithoutAPlainFileNameAreNeverFetched) {
    for (const char* path : {"/files/", "/files/...zip", "/..", "/a\\b.zip"}) {
        SCOPED_TRACE(path);
        size_t before = host_.Messages().size();
        UpdateFrom(path);
        std::vector<ScriptedHost::Message> messages = host_.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().text, Text(UPDATE_TEXT_NO_PACKAGE_FILE));
    }
    EXPECT_EQ(Requests(), 0u);
}

TEST_F(UpdateDownload, UrlTheDownloaderCannotTakeGivesItsText) {
    workflow_->SetNetVersion(workflow_->NetVersionIsList(), workflow_->NetVersion(),
                             "ftp://127.0.0.1/abc.zip");
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    EXPECT_EQ(FinalMessage(), "Failed to parse the URL: ftp://127.0.0.1/abc.zip\n");
    EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_DOWNLOAD);
}

} // namespace
