// Reading the mount table: fields, escapes, short lines, stopping early.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common_z85/mount_table.h"
#include "tests/support/temp_dir.h"

namespace {

using Mounts = std::vector<std::pair<std::string, std::string>>;

int Collect(void* user, const char* source, const char* mountPoint) {
    static_cast<Mounts*>(user)->emplace_back(source, mountPoint);
    // Zero asks for the next entry, so this callback sees the whole table.
    return 0;
}

int StopAtFirst(void* user, const char* source, const char* mountPoint) {
    static_cast<Mounts*>(user)->emplace_back(source, mountPoint);
    return 1;
}

TEST(MountTable, FieldsAreUnescapedAndShortLinesSkipped) {
    TempDir dir;
    std::string table = dir.file("mounts");
    // The file holds single backslashes: \040 is octal for a blank, \134 for a backslash and \011
    // for a tab, while \000 stays as text, since a NUL would end the C string there. "lonely" has
    // one field and is skipped; the last line has just the two fields needed and no newline, and
    // still counts.
    WriteWholeFile(table, "/dev/sdb1 /media/user/MY\\040STICK vfat rw 0 0\n"
                          "\n"
                          "lonely\n"
                          "  /dev/sdc   /mnt/a\\134b\\011c ext4 rw 0 0\n"
                          "/dev/sdd /mnt/keep\\000nul vfat rw 0 0\n"
                          "/dev/sde /mnt/last");
    Mounts mounts;
    ASSERT_EQ(MountTable_forEach(table.c_str(), Collect, &mounts), 1);
    Mounts expected = {{"/dev/sdb1", "/media/user/MY STICK"},
                       {"/dev/sdc", "/mnt/a\\b\tc"},
                       {"/dev/sdd", "/mnt/keep\\000nul"},
                       {"/dev/sde", "/mnt/last"}};
    EXPECT_EQ(mounts, expected);

    Mounts first;
    // A nonzero answer ends the walk after that entry, yet the result is still 1: stopping early
    // is no failure.
    EXPECT_EQ(MountTable_forEach(table.c_str(), StopAtFirst, &first), 1);
    EXPECT_EQ(first.size(), 1u);
}

TEST(MountTable, AMissingTableIsAFailureAndTheDefaultReads) {
    Mounts mounts;
    EXPECT_EQ(MountTable_forEach("/nonexistent/mounts", Collect, &mounts), 0);
    EXPECT_TRUE(mounts.empty());
    // A null path selects the default table, so this needs at least one mount on the machine
    // running the tests.
    EXPECT_EQ(MountTable_forEach(nullptr, Collect, &mounts), 1);
    EXPECT_FALSE(mounts.empty());
}

} // namespace
