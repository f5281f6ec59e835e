#include "core/folder_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Change = std::pair<int32_t, std::string>;

void Record(void* user, int32_t folder, const char* name) {
    static_cast<std::vector<Change>*>(user)->emplace_back(folder, name);
}

// What is pending now; the notifications are queued by the time the call
// that caused them has returned.
std::vector<Change> Read(FolderWatch* watch) {
    std::vector<Change> changes;
    struct pollfd p = {FolderWatch_fd(watch), POLLIN, 0};
    if (poll(&p, 1, 0) == 1) {
        FolderWatch_read(watch, Record, &changes);
    }
    return changes;
}

} // namespace

TEST(FolderWatch, TellsEachFolderWhatItAskedFor) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("drive").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("sims").c_str(), 0700), 0);
    FolderWatch* watch = FolderWatch_create();
    ASSERT_NE(watch, nullptr);
    int32_t drive = FolderWatch_add(watch, dir.file("drive").c_str(), FOLDER_WATCH_WRITTEN);
    int32_t sims = FolderWatch_add(watch, dir.file("sims").c_str(), FOLDER_WATCH_ENTRIES);
    ASSERT_GE(drive, 0);
    ASSERT_GE(sims, 0);
    EXPECT_TRUE(Read(watch).empty());

    // A file written whole, and one moved in: both count as written.
    ASSERT_TRUE(WriteWholeFile(dir.file("drive/1.txt"), "switch"));
    ASSERT_TRUE(WriteWholeFile(dir.file("elsewhere"), "x"));
    ASSERT_EQ(rename(dir.file("elsewhere").c_str(), dir.file("drive/2.txt").c_str()), 0);
    EXPECT_EQ(Read(watch), (std::vector<Change>{{drive, "1.txt"}, {drive, "2.txt"}}));

    // Names that come and go.
    ASSERT_TRUE(WriteWholeFile(dir.file("sims/dev.sock"), "x"));
    ASSERT_EQ(unlink(dir.file("sims/dev.sock").c_str()), 0);
    std::vector<Change> changes = Read(watch);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front(), Change(sims, "dev.sock"));
    EXPECT_EQ(changes.back(), Change(sims, "dev.sock"));

    // The folder itself going is reported without a name.
    ASSERT_EQ(rmdir(dir.file("sims").c_str()), 0);
    changes = Read(watch);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), Change(sims, ""));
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
    EXPECT_EQ(FolderWatch_fd(nullptr), -1);
    FolderWatch_destroy(watch);
    FolderWatch_destroy(nullptr);
}
