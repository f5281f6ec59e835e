// Files and folders by UTF-8 path, the same on every platform.
#include "core/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// "北京" and "数据" in UTF-8: names that no single-byte code page holds.
const char kBeijing[] = "\xE5\x8C\x97\xE4\xBA\xAC";
const char kData[] = "\xE6\x95\xB0\xE6\x8D\xAE";

std::string ReadAll(const std::string& path) {
    std::string bytes;
    std::FILE* f = FileOpen(path.c_str(), "rb");
    if (f == nullptr) {
        return "<none>";
    }
    char chunk[256];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.append(chunk, n);
    }
    std::fclose(f);
    return bytes;
}

// The default mode replaces the content; "ab" appends to it.
bool Write(const std::string& path, const std::string& bytes, const char* mode = "wb") {
    std::FILE* f = FileOpen(path.c_str(), mode);
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so the file is closed even after a short write. Its
    // result counts too, because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

TEST(FileSystem, UnicodeNamesReachTheDiskAsGiven) {
    TempDir dir;
    const std::string folder = dir.file(kData);
    const std::string file = folder + "/" + kBeijing + ".dkv";
    ASSERT_TRUE(FolderCreate(folder.c_str()));
    ASSERT_TRUE(Write(file, "abc\n"));
    ASSERT_TRUE(Write(file, "d", "ab"));
    EXPECT_EQ(ReadAll(file), "abc\nd"); // binary: no line-end translation
    PathInfo info;
    ASSERT_TRUE(PathLookAt(file.c_str(), &info));
    EXPECT_EQ(info.kind, PATH_KIND_FILE);
    // Four bytes of "abc\n" plus the appended "d" make 5; a translated line end would make it 6.
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.isLink, 0);
    ASSERT_TRUE(PathLookAt(folder.c_str(), &info));
    EXPECT_EQ(info.kind, PATH_KIND_FOLDER);
    ASSERT_TRUE(PathLookThrough(folder.c_str(), &info));
    EXPECT_EQ(info.kind, PATH_KIND_FOLDER);
}

TEST(FileSystem, CreateRenameRemove) {
    TempDir dir;
    const std::string a = dir.file("a.bin"), b = dir.file("b.bin");
    int fd = FileCreateForWriting(a.c_str());
    ASSERT_GE(fd, 0);
    // The stream takes over the descriptor, so fclose closes both and fd must not be closed
    // separately.
    std::FILE* f = fdopen(fd, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    // Longer than "new", so any rest of the old content would show after the rename.
    ASSERT_TRUE(Write(b, "old and longer"));
    // A rename replaces what is at the new name.
    ASSERT_TRUE(FileRename(a.c_str(), b.c_str()));
    EXPECT_EQ(ReadAll(b), "new");
    PathInfo info;
    // Looking at a path where nothing exists still succeeds; the absence is told by the kind, not
    // by the return value.
    ASSERT_TRUE(PathLookAt(a.c_str(), &info));
    EXPECT_EQ(info.kind, PATH_KIND_NONE);
    // Creating truncates.
    fd = FileCreateForWriting(b.c_str());
    ASSERT_GE(fd, 0);
    // fdopen does not truncate and nothing is written, so the empty file below is the work of
    // FileCreateForWriting alone.
    f = fdopen(fd, "wb");
    std::fclose(f);
    EXPECT_EQ(ReadAll(b), "");
    ASSERT_TRUE(FileRemove(b.c_str()));
    // Cleared first, so ENOENT can only have been set by the failing call.
    errno = 0;
    EXPECT_FALSE(FileRemove(b.c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ReadAll(b), "<none>");
}

TEST(FileSystem, FoldersAndWhatIsRefused) {
    TempDir dir;
    const std::string folder = dir.file("f");
    ASSERT_TRUE(FolderCreate(folder.c_str()));
    errno = 0;
    EXPECT_FALSE(FolderCreate(folder.c_str()));
    EXPECT_EQ(errno, EEXIST);
    // A plain fopen for reading can succeed on a folder on some platforms, so this refusal needs a
    // check of its own.
    EXPECT_EQ(FileOpenRegular(folder.c_str()), nullptr);
    EXPECT_EQ(FileOpenRegular(dir.file("missing").c_str()), nullptr);
    ASSERT_TRUE(Write(folder + "/x", "x"));
    std::FILE* f = FileOpenRegular((folder + "/x").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 'x');
    std::fclose(f);
    EXPECT_FALSE(FolderRemove(folder.c_str())); // not empty
    ASSERT_TRUE(FileRemove((folder + "/x").c_str()));
    EXPECT_TRUE(FolderRemove(folder.c_str()));
    EXPECT_EQ(FileOpen(nullptr, "rb"), nullptr);
    EXPECT_EQ(FileOpen(folder.c_str(), nullptr), nullptr);
    // Missing parent folders are not created on the way; the result is -1, the same failure value
    // as for a descriptor.
    EXPECT_EQ(FileCreateForWriting((folder + "/in/a/missing/folder").c_str()), -1);
}

TEST(FileSystem, ResolvedPathsAreAbsoluteWithSlashes) {
    TempDir dir;
    ASSERT_TRUE(FolderCreate(dir.file("a").c_str()));
    ASSERT_TRUE(FolderCreate(dir.file("b").c_str()));
    ASSERT_TRUE(Write(dir.file("b/x.txt"), "x"));
    char resolved[4096];
    ASSERT_TRUE(PathResolve(dir.file("a/../b/x.txt").c_str(), resolved, sizeof resolved));
    char folder[4096];
    // The temporary folder is resolved as well, since its own path may run through a link and
    // would then differ from the resolved file's prefix.
    ASSERT_TRUE(PathResolve(dir.path().c_str(), folder, sizeof folder));
    EXPECT_EQ(std::string(resolved), std::string(folder) + "/b/x.txt");
    EXPECT_EQ(std::strchr(resolved, '\\'), nullptr);
    // The buffer still holds the previous result, so the empty string checked next shows that
    // failure clears it.
    EXPECT_FALSE(PathResolve(dir.file("b/absent").c_str(), resolved, sizeof resolved));
    EXPECT_STREQ(resolved, "");
    // Four bytes cannot hold the path, and the call fails instead of returning a cut one.
    EXPECT_FALSE(PathResolve(dir.file("b/x.txt").c_str(), resolved, 4));
}

TEST(FileSystem, AccessOfWhatIsThereAndWhatIsNot) {
    TempDir dir;
    ASSERT_TRUE(Write(dir.file("x"), "x"));
    EXPECT_EQ(PathAccess(dir.file("x").c_str()), PATH_ACCESS_OK);
    EXPECT_EQ(PathAccess(dir.file("absent").c_str()), PATH_ACCESS_MISSING);
    // Empty and null paths count as missing, not as a separate error.
    EXPECT_EQ(PathAccess(""), PATH_ACCESS_MISSING);
    EXPECT_EQ(PathAccess(nullptr), PATH_ACCESS_MISSING);
}

} // namespace
