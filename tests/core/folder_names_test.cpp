#include "core/folder_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> Names(const FolderNames& list) {
    return std::vector<std::string>(list.names, list.names + list.count);
}

int KeepFolders(void*, int folderFd, const char* name) {
    struct stat st;
    return fstatat(folderFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST(FolderNames, SortedWithoutHiddenNamesAndThroughTheFilter) {
    TempDir dir;
    for (const char* name : {"sdb", "sda", "Sdc", ".hidden", "sda1"}) {
        ASSERT_TRUE(WriteWholeFile(dir.file(name), "x"));
    }
    ASSERT_EQ(mkdir(dir.file("zz").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file(".cache").c_str(), 0700), 0);

    FolderNames list;
    ASSERT_EQ(ReadFolderNames(dir.path().c_str(), nullptr, nullptr, &list), FOLDER_NAMES_OK);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Sdc", "sda", "sda1", "sdb", "zz"}));
    FreeFolderNames(&list);
    EXPECT_EQ(list.count, 0);

    ASSERT_EQ(ReadFolderNames(dir.path().c_str(), KeepFolders, nullptr, &list), FOLDER_NAMES_OK);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"zz"}));
    FreeFolderNames(&list);
}

TEST(FolderNames, MissingFolderGivesItsCodeAndNoNames) {
    TempDir dir;
    FolderNames list;
    EXPECT_EQ(ReadFolderNames(dir.file("absent").c_str(), nullptr, nullptr, &list),
              FOLDER_NAMES_NO_FOLDER);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.names, nullptr);
    FreeFolderNames(&list);
}
