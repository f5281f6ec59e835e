/*
 * Lists temporary folders and checks which names come back, in what order, and what is left in the
 * list after a failure. A list is filled by ReadFolderNames, copied into a vector for comparison,
 * and released with FreeFolderNames before it is filled again. An optional callback decides which
 * names stay.
 */
#include "core/folder_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file_system.h"
#include "tests/support/temp_dir.h"

namespace {

// Copies the strings, so the result stays valid after the list is freed.
std::vector<std::string> Names(const FolderNames& list) {
    return std::vector<std::string>(list.names, list.names + list.count);
}

// Filter callback: a non-zero result keeps the name. It gets folder and name separately and has to
// join them before looking.
int KeepFolders(void*, const char* folder, const char* name) {
    PathInfo info;
    return PathLookAt((std::string(folder) + "/" + name).c_str(), &info) &&
           info.kind == PATH_KIND_FOLDER;
}

} // namespace

TEST(FolderNames, SortedWithoutHiddenNamesAndThroughTheFilter) {
    TempDir dir;
    // Names are UTF-8 on every platform.
    for (const char* name : {"sdb", "sda", "Sdc", ".hidden", "sda1", "\xE5\x8C\x97\xE4\xBA\xAC"}) {
        ASSERT_TRUE(WriteWholeFile(dir.file(name), "x"));
    }
    ASSERT_TRUE(FolderCreate(dir.file("zz").c_str()));
    ASSERT_TRUE(FolderCreate(dir.file(".cache").c_str()));

    FolderNames list;
    ASSERT_EQ(ReadFolderNames(dir.path().c_str(), nullptr, nullptr, &list), FOLDER_NAMES_OK);
    // The order is by unsigned byte: 'S' (0x53) precedes 's' (0x73), "sda" precedes the longer
    // "sda1", and the lead byte 0xE5 follows 'z' (0x7A).
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Sdc", "sda", "sda1", "sdb", "zz",
                                                     "\xE5\x8C\x97\xE4\xBA\xAC"}));
    FreeFolderNames(&list);
    EXPECT_EQ(list.count, 0);

    ASSERT_EQ(ReadFolderNames(dir.path().c_str(), KeepFolders, nullptr, &list), FOLDER_NAMES_OK);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"zz"}));
    FreeFolderNames(&list);
}

TEST(FolderNames, MissingFolderGivesItsCodeAndNoNames) {
    TempDir dir;
    FolderNames list;
    // The list is uninitialised here, so the failing call itself must set count and names for the
    // later free to be valid.
    EXPECT_EQ(ReadFolderNames(dir.file("absent").c_str(), nullptr, nullptr, &list),
              FOLDER_NAMES_NO_FOLDER);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.names, nullptr);
    FreeFolderNames(&list);
}
