/*
 * Checks, on a POSIX system, where temporary file names are placed and how the free space of a
 * folder is reported. The fixture points TMPDIR at a fresh directory before a test and restores it
 * afterwards, so the user's real temporary folder is never touched. Expected paths are put
 * together from that directory and the effective user id, then compared with what TempFilePath
 * gives. One test plants a link and another an over-open folder before the first call, since the
 * folder is examined when a name is asked for.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/temp_path.h"
#include "tests/support/temp_dir.h"

namespace {

class TempPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        saved_ = old != nullptr ? old : "";
        // An unset variable and an empty one both leave saved_ empty; only this flag lets TearDown
        // tell them apart.
        hadOld_ = old != nullptr;
        setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_) {
            setenv("TMPDIR", saved_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    std::string Folder() const {
        return dir_.path() + "/morvane-" + std::to_string(geteuid()) + "/";
    }
    TempDir dir_;
    std::string saved_;
    bool hadOld_ = false;
};

TEST_F(TempPathTest, NamesLiveInAPrivateFolder) {
    char path[CORE_PATH_SIZE];
    ASSERT_EQ(TempFilePath(path, "Tmp"), 1);
    EXPECT_EQ(std::string(path), Folder() + "Tmp");
    struct stat st;
    ASSERT_EQ(lstat(Folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempPathTest, LongNamesAreCutAt1023Characters) {
    std::string name(2000, 'n');
    char path[CORE_PATH_SIZE];
    // Filled with non-zero bytes, so a length of 1023 proves that the call itself wrote the
    // terminator.
    memset(path, 'Z', sizeof path);
    ASSERT_EQ(TempFilePath(path, name.c_str()), 1);
    EXPECT_EQ(std::strlen(path), 1023u);
    // rfind with position 0 is a starts-with test: the cut falls on the file name, never on the
    // folder.
    EXPECT_EQ(std::string(path).rfind(Folder(), 0), 0u);
}

TEST_F(TempPathTest, ALinkInPlaceOfTheFolderIsRefused) {
    TempDir elsewhere;
    // No trailing slash here, because the link itself has to carry the folder's name.
    std::string link = dir_.path() + "/morvane-" + std::to_string(geteuid());
    ASSERT_EQ(symlink(elsewhere.path().c_str(), link.c_str()), 0);
    char path[CORE_PATH_SIZE];
    EXPECT_EQ(TempFilePath(path, "Tmp"), 0);
    EXPECT_STREQ(path, "");
}

TEST_F(TempPathTest, AnOpenFolderIsClosedAgain) {
    std::string folder = dir_.path() + "/morvane-" + std::to_string(geteuid());
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // mkdir's mode is narrowed by the umask; chmod makes the folder really start at 0777.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    char path[CORE_PATH_SIZE];
    ASSERT_EQ(TempFilePath(path, "x"), 1);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempPathTest, FreeBytesAreThoseOfTheFileSystem) {
    char folder[CORE_PATH_SIZE];
    ASSERT_EQ(TempFolderPath(folder), 1);
    uint64_t bytes = 0;
    ASSERT_EQ(FolderFreeBytes(folder, &bytes), 1);
    struct statvfs fs;
    ASSERT_EQ(statvfs(folder, &fs), 0);
    const uint64_t expected = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    // Others may write meanwhile: within 64 MiB of statvfs's own figure.
    EXPECT_LT(bytes > expected ? bytes - expected : expected - bytes, 64u << 20);
    // bytes still holds the figure read above, so the zero checked next shows that a failed call
    // clears it.
    EXPECT_EQ(FolderFreeBytes((dir_.path() + "/absent/x").c_str(), &bytes), 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(FolderFreeBytes(nullptr, &bytes), 0);
    EXPECT_EQ(FolderFreeBytes(folder, nullptr), 0);
}

} // namespace
