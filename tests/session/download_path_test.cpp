// Download paths from package URLs: only a plain file name comes out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/temp_path.h"
#include "session/download_path.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace {

// Turns a refusal into a visible text, so that one table can hold accepted and refused URLs.
std::string NameOf(const char* url) {
    char name[CORE_PATH_SIZE];
    return DownloadFileName(url, name) ? std::string(name) : std::string("<refused>");
}

TEST(DownloadPath, FileNameIsTheLastSegmentWithoutQueryAndFragment) {
    struct Case {
        const char* url;
        const char* name;
    };
    // Query and fragment have to be cut before the last slash is sought: in the second case the
    // last slash of the whole URL is inside the query, and searching first would give "etc". Dots
    // are judged on the base name, so "a..zip" passes with base "a." while "..zip" fails with base
    // ".".
    const Case cases[] = {
        {"http://host/files/abc.zip", "abc.zip"},
        {"http://host:8080/abc.dkv?x=1&y=/../../etc", "abc.dkv"},
        {"http://host/abc.zip#part/../x", "abc.zip"},
        {"abc.zip", "abc.zip"},                           // no '/': the whole URL
        {"http://host/a%2F..%2Fb.zip", "a%2F..%2Fb.zip"}, // not decoded: stays one name
        {"http://host/.zip", ".zip"},
        {"http://host/a..zip", "a..zip"},
        {"http://host/", "<refused>"},
        {"http://host/files/", "<refused>"},
        {"http://host/..", "<refused>"},
        {"http://host/.", "<refused>"},
        {"http://host/..zip", "<refused>"},  // base name "."
        {"http://host/...zip", "<refused>"}, // base name ".."
        {"http://host/a\\b.zip", "<refused>"},
        {"http://host/a\tb.zip", "<refused>"},
        {"http://host/a\x7f.zip", "<refused>"},
        {"http://host/?name=abc.zip", "<refused>"},
        {"", "<refused>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameOf(c.url), c.name) << c.url;
    }
    char name[CORE_PATH_SIZE];
    EXPECT_EQ(DownloadFileName(nullptr, name), 0);
    // 1104 characters with the extension: too long a name is refused, not shortened.
    EXPECT_EQ(NameOf(("http://host/" + std::string(1100, 'a') + ".zip").c_str()), "<refused>");
}

// Gives each test a temporary folder of its own through TMPDIR and puts the earlier value back
// afterwards, since the environment is shared by the whole process.
class DownloadPathFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) {
            old_ = old;
        }
        // Has to come before TempFolderPath, so that root_ is worked out from the test's folder.
        SetEnvVar("TMPDIR", dir_.path().c_str());
        char folder[CORE_PATH_SIZE];
        ASSERT_EQ(TempFolderPath(folder), 1);
        root_ = std::string(folder) + "downloads";
    }
    void TearDown() override {
        if (old_.empty()) {
            UnsetEnvVar("TMPDIR");
        } else {
            SetEnvVar("TMPDIR", old_.c_str());
        }
    }
    TempDir dir_;
    // Empty when there was no earlier TMPDIR; TearDown then removes the variable.
    std::string old_;
    std::string root_;
};

// The base name "abc" names the folder, the full name the download inside it, and the package path
// has the fixed name tmp.dkv whatever the URL says.
TEST_F(DownloadPathFolder, SubFolderOfTheDownloadsNamedAfterTheFile) {
    DownloadPaths paths;
    ASSERT_EQ(MakeDownloadPaths("http://127.0.0.1/UserFiles/File/abc.zip?v=2", &paths),
              DOWNLOAD_PATH_OK);
    EXPECT_STREQ(paths.fileName, "abc.zip");
    EXPECT_STREQ(paths.extension, "zip");
    EXPECT_EQ(std::string(paths.folder), root_ + "/abc");
    EXPECT_EQ(std::string(paths.downloadPath), root_ + "/abc/abc.zip");
    EXPECT_EQ(std::string(paths.packagePath), root_ + "/abc/tmp.dkv");
    // Both levels have to exist and be private once the call returns, not just the inner one.
    for (const std::string& folder : {root_, std::string(paths.folder)}) {
        EXPECT_TRUE(FolderIsPrivate(folder.c_str())) << folder;
    }
    // An existing folder is fine.
    EXPECT_EQ(MakeDownloadPaths("http://127.0.0.1/abc.zip", &paths), DOWNLOAD_PATH_OK);
    // No name reaches the version file's "Tmp" beside the downloads.
    ASSERT_EQ(MakeDownloadPaths("http://127.0.0.1/Tmp.zip", &paths), DOWNLOAD_PATH_OK);
    EXPECT_EQ(std::string(paths.downloadPath), root_ + "/Tmp/Tmp.zip");
}

// "Tmp" has no dot, so the extension is empty and the file shares its folder's name. ".dkv" has an
// empty base, so the full name is used for the folder; otherwise the file would land directly in
// the downloads folder.
TEST_F(DownloadPathFolder, NameWithoutBaseNamesItsFolder) {
    DownloadPaths paths;
    ASSERT_EQ(MakeDownloadPaths("http://127.0.0.1/Tmp", &paths), DOWNLOAD_PATH_OK);
    EXPECT_STREQ(paths.extension, "");
    EXPECT_EQ(std::string(paths.downloadPath), root_ + "/Tmp/Tmp");
    ASSERT_EQ(MakeDownloadPaths("http://127.0.0.1/.dkv", &paths), DOWNLOAD_PATH_OK);
    EXPECT_STREQ(paths.extension, "dkv");
    EXPECT_EQ(std::string(paths.downloadPath), root_ + "/.dkv/.dkv");
    EXPECT_EQ(std::string(paths.packagePath), root_ + "/.dkv/tmp.dkv");
}

TEST_F(DownloadPathFolder, RefusedNamesLeaveEverythingEmpty) {
    // Left uninitialised on purpose of the checks below: the empty strings must be written by the
    // refused call itself.
    DownloadPaths paths;
    EXPECT_EQ(MakeDownloadPaths("http://127.0.0.1/...zip", &paths), DOWNLOAD_PATH_BAD_NAME);
    EXPECT_STREQ(paths.downloadPath, "");
    EXPECT_STREQ(paths.folder, "");
    // A name that fits alone but not below the private folder is refused, not cut.
    std::string name(1023 - root_.size() - 5, 'n');
    // With a root_ of 50 characters the name has 968, so the folder path takes 50 + 1 + 968 = 1019
    // characters. Adding "/tmp.dkv" makes 1027 and the download path is longer still, so neither
    // fits into 1023.
    EXPECT_EQ(MakeDownloadPaths(("http://h/" + name + ".zip").c_str(), &paths),
              DOWNLOAD_PATH_BAD_NAME);
    EXPECT_STREQ(paths.packagePath, "");
}

// Extensions are passed without their dot and compared whole, so "zipx" and "tar.gz" belong to
// neither kind.
TEST(DownloadPath, ExtensionsCompareWithoutCase) {
    for (const char* e : {"zip", "ZIP", "Rar", "7z", "7Z"}) {
        EXPECT_EQ(IsArchiveExtension(e), 1) << e;
        EXPECT_EQ(IsPackageExtension(e), 0) << e;
    }
    for (const char* e : {"dkv", "DKV", "Dkv"}) {
        EXPECT_EQ(IsPackageExtension(e), 1) << e;
    }
    for (const char* e : {"", "bin", "zipx", "tar.gz"}) {
        EXPECT_EQ(IsArchiveExtension(e), 0) << e;
        EXPECT_EQ(IsPackageExtension(e), 0) << e;
    }
}

// Only the last dot of the last path segment counts: "/data/x.dkv/a" has its dot in a folder name,
// and "dkv" has none. A bare ".dkv" does count as a package here.
TEST(DownloadPath, APackageFileIsKnownByItsLastExtension) {
    for (const char* p : {"a.dkv", "/data/A.DKV", "x.y.Dkv", ".dkv"}) {
        EXPECT_EQ(IsPackageFileName(p), 1) << p;
    }
    for (const char* p : {"a.dkv.txt", "dkv", "a.", "/data/x.dkv/a", "", "a.dkvx"}) {
        EXPECT_EQ(IsPackageFileName(p), 0) << p;
    }
}

} // namespace
