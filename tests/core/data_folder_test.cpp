// The user's data folder and the small files kept in it.
#include "core/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// Sets (or, with nullopt, unsets) a variable for the life of the object.
class Env {
public:
    // The old value is copied into a string before the variable changes, because setenv and
    // unsetenv may invalidate the pointer that getenv returned. An empty old_ means the variable
    // was unset, which is kept apart from one set to "".
    Env(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back exactly what the constructor found, removing the variable if it was unset before.
    // Objects for the same variable have to nest, which block scope ensures, or an older value
    // would be restored over a newer one.
    ~Env() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the nine
// permission bits; a failed lookup gives 0, which none of the expected modes equals.
uint32_t Mode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(DataFolder, TheDataHomeAndItsFallbacks) {
    TempDir dir;
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::string folder;
    };
    // An absolute XDG_DATA_HOME is used as it stands. An unset or a relative one falls back to
    // .local/share below HOME, so the last two cases expect the same folder, and the third finds
    // it already made by the second.
    const Case cases[] = {
        {"XDG_DATA_HOME", dir.file("xdg/data"), dir.file("xdg/data/morvane/leaf/")},
        {"unset", std::nullopt, dir.file("home/.local/share/morvane/leaf/")},
        {"relative", std::string("relative"), dir.file("home/.local/share/morvane/leaf/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither this folder nor xdg/data exists at first, so the call under test has to create
        // the whole chain itself.
        Env home("HOME", dir.file("home"));
        Env xdg("XDG_DATA_HOME", c.xdg);
        char folder[CORE_PATH_SIZE];
        ASSERT_EQ(DataFolderPath(folder, "leaf"), 1);
        EXPECT_EQ(std::string(folder), c.folder);
        // Missing folders are made private; the program's own ones are private too.
        EXPECT_EQ(Mode(c.folder.substr(0, c.folder.size() - std::string("morvane/leaf/").size())),
                  0700u);
        // The folder ends in a slash, so appending ".." gives "morvane/leaf/..", which is the
        // morvane folder.
        EXPECT_EQ(Mode(c.folder + ".."), 0700u);
        EXPECT_EQ(Mode(c.folder), 0700u);
    }
}

TEST(DataFolder, NoFolderWhereOneCannotBeHad) {
    TempDir dir;
    Env home("HOME", dir.file("home"));
    ASSERT_TRUE(WriteWholeFile(dir.file("file"), ""));
    // Starts non-empty, so the check for "" below proves that a failing call clears the buffer.
    char folder[CORE_PATH_SIZE] = "x";
    {
        // A plain file stands where the data home should be, so no folder can be made below it.
        Env xdg("XDG_DATA_HOME", dir.file("file"));
        EXPECT_EQ(DataFolderPath(folder, "leaf"), 0);
        EXPECT_STREQ(folder, "");
    }
    {
        // A link in place of the program's folder is not followed.
        std::filesystem::create_directories(dir.file("data"));
        std::filesystem::create_directories(dir.file("elsewhere"));
        std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("data/morvane"));
        Env xdg("XDG_DATA_HOME", dir.file("data"));
        EXPECT_EQ(DataFolderPath(folder, "leaf"), 0);
    }
    // XDG_DATA_HOME has its surrounding value again here; the refusals come from the arguments, an
    // empty name and a null buffer.
    EXPECT_EQ(DataFolderPath(folder, ""), 0);
    EXPECT_EQ(DataFolderPath(nullptr, "leaf"), 0);
}

TEST(DataFolder, FilesAreReplacedWholeAndReadExactly) {
    TempDir dir;
    const std::string path = dir.file("kept");
    // Both contents are 100 bytes long, so only the bytes themselves can show that the second
    // replaced the first.
    const std::string first(100, 'a');
    const std::string second(100, 'b');
    char bytes[100];
    EXPECT_EQ(DataFileReadExactly(path.c_str(), bytes, sizeof bytes), DATA_FILE_MISSING);
    ASSERT_EQ(DataFileReplace(path.c_str(), first.data(), first.size()), 1);
    EXPECT_EQ(Mode(path), 0600u);
    ASSERT_EQ(DataFileReplace(path.c_str(), second.data(), second.size()), 1);
    ASSERT_EQ(DataFileReadExactly(path.c_str(), bytes, sizeof bytes), DATA_FILE_READ);
    EXPECT_EQ(std::string(bytes, sizeof bytes), second);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // Another size, a folder, a link: not taken.
    EXPECT_EQ(DataFileReadExactly(path.c_str(), bytes, 99), DATA_FILE_BAD);
    EXPECT_EQ(DataFileReadExactly(dir.path().c_str(), bytes, sizeof bytes), DATA_FILE_BAD);
    ASSERT_EQ(symlink(path.c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(DataFileReadExactly(dir.file("link").c_str(), bytes, sizeof bytes), DATA_FILE_BAD);
    // A file that cannot be written leaves nothing.
    EXPECT_EQ(DataFileReplace(dir.file("absent/kept").c_str(), first.data(), first.size()), 0);
    // Removing is repeatable: the second call finds no file and still reports success.
    EXPECT_EQ(DataFileRemove(path.c_str()), 1);
    EXPECT_EQ(DataFileRemove(path.c_str()), 1);
    EXPECT_EQ(DataFileReadExactly(path.c_str(), bytes, sizeof bytes), DATA_FILE_MISSING);
}

} // namespace
