// The private temporary folder on Windows: "<TMPDIR>\morvane-<user>\",
// made on first use, refused when a link stands in its place.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/file_system.h"
#include "core/temp_path.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace {

class TempPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        // Remembers whether the variable existed at all, which an empty saved_ could not tell.
        hadOld_ = old != nullptr;
        saved_ = hadOld_ ? old : "";
        // Comes after the copy into saved_, because the pointer from getenv may no longer be valid
        // once the variable changes.
        SetEnvVar("TMPDIR", dir_.path().c_str());
    }
    void TearDown() override {
        if (hadOld_) {
            SetEnvVar("TMPDIR", saved_.c_str());
        } else {
            UnsetEnvVar("TMPDIR");
        }
    }
    // Works out the expected folder on its own from the Windows user name. The buffer takes 256
    // UTF-16 units and a terminator; at no more than 3 UTF-8 bytes a unit that is 769 bytes, which
    // fits in 1024. The length -1 converts the terminator too, so utf8 can be appended as a C
    // string.
    std::string Folder() const {
        wchar_t name[257];
        DWORD size = 257;
        EXPECT_TRUE(GetUserNameW(name, &size));
        char utf8[1024];
        WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof utf8, nullptr, nullptr);
        return dir_.path() + "\\morvane-" + utf8 + "\\";
    }
    TempDir dir_;
    std::string saved_;
    bool hadOld_ = false;
};

TEST_F(TempPathTest, NamesLiveInAPrivateFolder) {
    char path[CORE_PATH_SIZE];
    ASSERT_EQ(TempFilePath(path, "Tmp"), 1);
    EXPECT_EQ(std::string(path), Folder() + "Tmp");
    EXPECT_TRUE(FolderIsPrivate(Folder().c_str()));
    // Made once, taken again.
    ASSERT_EQ(TempFilePath(path, "Tmp"), 1);
}

TEST_F(TempPathTest, LongNamesAreCutAt1023Characters) {
    std::string name(2000, 'n');
    char path[CORE_PATH_SIZE];
    // Non-zero filling shows that the terminator at 1023 comes from the call.
    std::memset(path, 'Z', sizeof path);
    ASSERT_EQ(TempFilePath(path, name.c_str()), 1);
    EXPECT_EQ(std::strlen(path), 1023u);
    EXPECT_EQ(std::string(path).rfind(Folder(), 0), 0u);
}

TEST_F(TempPathTest, AFileInPlaceOfTheFolderIsRefused) {
    std::string folder = Folder();
    // Drops the trailing backslash, so that the file takes exactly the name the folder would have.
    folder.pop_back();
    ASSERT_TRUE(WriteWholeFile(folder, "not a folder"));
    char path[CORE_PATH_SIZE];
    EXPECT_EQ(TempFilePath(path, "Tmp"), 0);
    EXPECT_STREQ(path, "");
}

TEST_F(TempPathTest, FreeBytesAreThoseOfTheVolume) {
    char folder[CORE_PATH_SIZE];
    ASSERT_EQ(TempFolderPath(folder), 1);
    uint64_t bytes = 0;
    ASSERT_EQ(FolderFreeBytes(folder, &bytes), 1);
    // Only a lower bound is checked, since other programs may change the free space at any moment.
    EXPECT_GT(bytes, 0u);
    // bytes is non-zero at this point, so the zero expected next must have been written by the
    // failing call.
    EXPECT_EQ(FolderFreeBytes((dir_.path() + "/absent/x").c_str(), &bytes), 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(FolderFreeBytes(nullptr, &bytes), 0);
}

} // namespace
