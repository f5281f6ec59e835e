#include "core/folder_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/descriptor_wait.h"
#include "core/file_system.h"
#include "tests/support/temp_dir.h"

namespace {

using Change = std::pair<int32_t, std::string>;

void Record(void* user, int32_t folder, const char* name) {
    static_cast<std::vector<Change>*>(user)->emplace_back(folder, name);
}

// What has come by the time the watch has been quiet for a moment, a change
// told twice in a row once. Linux queues the notifications by the time the
// call that caused them returns; Windows delivers them a little later, from
// the watch's thread, and may tell a write in two notifications.
std::vector<Change> Read(FolderWatch* watch, int firstWaitMs = 2000) {
    std::vector<Change> changes;
    CoreWaitItem item = {FolderWatch_fd(watch), CORE_WAIT_IN, 0};
    for (int wait = firstWaitMs; CoreWait(&item, 1, wait) == 1; wait = 200) {
        FolderWatch_read(watch, Record, &changes);
    }
    changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
    return changes;
}

} // namespace

TEST(FolderWatch, TellsEachFolderWhatItAskedFor) {
    TempDir dir;
    ASSERT_TRUE(FolderCreate(dir.file("drive").c_str()));
    ASSERT_TRUE(FolderCreate(dir.file("sims").c_str()));
    FolderWatch* watch = FolderWatch_create();
    ASSERT_NE(watch, nullptr);
    int32_t drive = FolderWatch_add(watch, dir.file("drive").c_str(), FOLDER_WATCH_WRITTEN);
    int32_t sims = FolderWatch_add(watch, dir.file("sims").c_str(), FOLDER_WATCH_ENTRIES);
    ASSERT_GE(drive, 0);
    ASSERT_GE(sims, 0);
    EXPECT_TRUE(Read(watch, 100).empty());

    // A file written whole, and one moved in: both count as written.
    ASSERT_TRUE(WriteWholeFile(dir.file("drive/1.txt"), "switch"));
    ASSERT_TRUE(WriteWholeFile(dir.file("elsewhere"), "x"));
    ASSERT_TRUE(FileRename(dir.file("elsewhere").c_str(), dir.file("drive/2.txt").c_str()));
    EXPECT_EQ(Read(watch), (std::vector<Change>{{drive, "1.txt"}, {drive, "2.txt"}}));

    // Names that come and go.
    ASSERT_TRUE(WriteWholeFile(dir.file("sims/dev.sock"), "x"));
    ASSERT_TRUE(FileRemove(dir.file("sims/dev.sock").c_str()));
    std::vector<Change> changes = Read(watch);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front(), Change(sims, "dev.sock"));
    EXPECT_EQ(changes.back(), Change(sims, "dev.sock"));
    FolderWatch_destroy(watch);
}

TEST(FolderWatch, TheFolderGoingIsToldWithoutAName) {
    TempDir dir;
    ASSERT_TRUE(FolderCreate(dir.file("sims").c_str()));
    FolderWatch* watch = FolderWatch_create();
    ASSERT_NE(watch, nullptr);
    int32_t sims = FolderWatch_add(watch, dir.file("sims").c_str(), FOLDER_WATCH_ENTRIES);
    ASSERT_GE(sims, 0);
    ASSERT_TRUE(FolderRemove(dir.file("sims").c_str()));
    std::vector<Change> changes = Read(watch);
    EXPECT_FALSE(changes.empty());
    if (!changes.empty()) {
        EXPECT_EQ(changes.back(), Change(sims, ""));
    }
    FolderWatch_destroy(watch);
}

TEST(FolderWatch, WhatCannotBeWatchedIsRefused) {
    TempDir dir;
    ASSERT_TRUE(WriteWholeFile(dir.file("plain"), "x"));
    FolderWatch* watch = FolderWatch_create();
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(FolderWatch_add(watch, dir.file("missing").c_str(), FOLDER_WATCH_ENTRIES), -1);
    EXPECT_EQ(FolderWatch_add(watch, dir.file("plain").c_str(), FOLDER_WATCH_ENTRIES), -1);
    EXPECT_EQ(FolderWatch_add(nullptr, dir.path().c_str(), FOLDER_WATCH_ENTRIES), -1);
    EXPECT_EQ(FolderWatch_read(nullptr, Record, nullptr), 0);
    EXPECT_EQ(FolderWatch_fd(nullptr), CORE_NO_DESCRIPTOR);
    FolderWatch_destroy(watch);
    FolderWatch_destroy(nullptr);
}
