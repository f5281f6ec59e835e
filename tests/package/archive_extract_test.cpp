/*
 * Tests extracting the package member from a ZIP archive, asking for its declared size, and
 * writing archives. MakeZip builds a valid archive with minizip, and the damage tests then change
 * chosen bytes of that file and write it back. Extract runs the extraction into a file stream and
 * returns both the result and the bytes that arrived, so a test can tell a clean refusal from
 * partial output. Offsets into the archive follow the ZIP local and central header layouts.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_stream.h"
#include "core/le.h"
#include "package/archive_extract.h"
#include "package/archive_writer.h"
#include "tests/package/package_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// A real ZIP archive written with minizip's zip side.
void MakeZip(const std::string& path, const Members& members, int method = Z_DEFLATED) {
    // APPEND_STATUS_CREATE starts a new archive even if the path exists, so a test can call
    // MakeZip again on the same path to replace its contents.
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, data] : members) {
        zip_fileinfo info;
        std::memset(&info, 0, sizeof info);
        // Method 0 stores the bytes unchanged, so it goes with level 0. The last argument is the
        // zip64 flag, which is off here and keeps the sizes in the plain 32-bit header fields that
        // the tests edit.
        ASSERT_EQ(zipOpenNewFileInZip64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        method, method == 0 ? 0 : Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        if (!data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size())),
                      ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
    }
    ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
}

// Keeps the last range and every position it is given, in order. The range starts at -1 so that a
// SetRange call that never came differs from one with a lower bound of 0.
class RecordingProgress : public ProgressBar {
public:
    void SetRange(int32_t lower, int32_t upper) override {
        lower_ = lower;
        upper_ = upper;
    }
    void SetPos(int32_t pos) override { positions_.push_back(pos); }
    int32_t lower_ = -1;
    int32_t upper_ = -1;
    std::vector<int32_t> positions_;
};

// Extracts into a file; returns the result and the file's bytes.
std::pair<int, std::string> Extract(const TempDir& dir, const std::string& archive,
                                    ProgressBar* progress = nullptr) {
    std::string out = dir.file("tmp.dkv");
    ByteStream s;
    EXPECT_EQ(OpenFileStream(&s, STREAM_WRITE, out.c_str()), 1);
    int r = ExtractPackageFromArchive(archive.c_str(), &s, progress);
    // The stream is released before the file is read back, so the comparison sees what is on disk
    // once the output is finished. This happens after a failed extraction too, which lets tests
    // look at partial output.
    ReleaseStream(&s);
    return {r, ReadWholeFile(out)};
}

std::string Text(size_t size, uint32_t seed) {
    std::vector<uint8_t> v = Pattern(size, seed);
    return std::string(v.begin(), v.end());
}

TEST(ExtractPackageFromArchive, PicksThePackageMember) {
    const std::string a = Text(3000, 1);
    const std::string b = Text(500, 2);
    struct Case {
        const char* name;
        Members members;
        int result;
        std::string content;
    };
    // The extension is compared without regard to case and has to end the member's own name. A
    // bare "dkv" counts, while "pkgdkv" does not. Empty members are passed over and the search
    // goes on, so "later.dkv" is found behind "empty.dkv"; if nothing else matches, the result is
    // 0 and nothing is written.
    const Case cases[] = {
        {"folders and upper-case extension", {{"readme.txt", b}, {"X/Y/update.DKV", a}}, 1, a},
        {"member named just dkv", {{"dkv", a}}, 1, a},
        {"empty dkv member skipped", {{"empty.dkv", ""}, {"later.dkv", a}}, 1, a},
        {"first of two taken", {{"first.dkv", a}, {"second.dkv", b}}, 1, a},
        {"folder named dkv is no member", {{"x.dkv/inner.bin", a}}, 0, ""},
        {"dkv inside a longer extension", {{"pkg.dkv.txt", a}, {"pkgdkv", b}}, 0, ""},
        {"only empty dkv members", {{"a.dkv", ""}}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string zip = dir.file("pkg.zip");
        MakeZip(zip, c.members);
        auto [result, content] = Extract(dir, zip);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(content, c.content);
    }
}

TEST(ExtractPackageFromArchive, StoredMembersAndProgress) {
    TempDir dir;
    std::string zip = dir.file("pkg.7z"); // any extension is opened as ZIP
    std::string data = Text(2600, 3);
    MakeZip(zip, {{"p.dkv", data}}, 0);
    RecordingProgress progress;
    auto [result, content] = Extract(dir, zip, &progress);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(content, data);
    EXPECT_EQ(progress.lower_, 0);
    EXPECT_EQ(progress.upper_, 2600);
    // front() and back() need at least one element, so an empty list has to stop the test here.
    ASSERT_FALSE(progress.positions_.empty());
    EXPECT_EQ(progress.positions_.front(), 0);
    EXPECT_EQ(progress.positions_.back(), 2600);
    // No step forward may exceed 1024 bytes. For 2600 bytes, the positions 0, 1024, 2048 and 2600
    // would pass, while a single jump from 0 to 2600 would not.
    for (size_t i = 1; i < progress.positions_.size(); ++i) {
        EXPECT_LE(progress.positions_[i] - progress.positions_[i - 1], 1024);
    }
}

TEST(ExtractPackageFromArchive, BadArchivesFail) {
    TempDir dir;
    std::string zip = dir.file("pkg.zip");
    std::string words;
    // Repetitive text is used because it compresses well, giving a deflated stream with real
    // structure to damage further down.
    for (int i = 0; words.size() < 4000; ++i) {
        words += "camera " + std::to_string(i * 7 % 100) + " ";
    }
    MakeZip(zip, {{"a.dkv", words}});
    std::string whole = ReadWholeFile(zip);

    ASSERT_TRUE(WriteWholeFile(dir.file("garbage.zip"), Text(4000, 5)));
    EXPECT_EQ(Extract(dir, dir.file("garbage.zip")).first, 0);
    // Without a comment the ZIP end record is 22 bytes long. Cutting 30 bytes removes all of it
    // and the last 8 bytes of the member list before it.
    ASSERT_TRUE(WriteWholeFile(dir.file("cut.zip"), whole.substr(0, whole.size() - 30)));
    EXPECT_EQ(Extract(dir, dir.file("cut.zip")).first, 0);
    // Damaged compressed data inside an intact member list.
    std::string damaged = whole;
    // Offset 18 of the local header holds the compressed size. The check after it keeps the loop
    // range below from being empty or wrapping around.
    uint32_t packed = LoadLe32(reinterpret_cast<const uint8_t*>(whole.data()) + 18);
    ASSERT_GT(packed, 40u);
    // The data start at 35, after 30 fixed header bytes and the 5 of "a.dkv". The first and last
    // four data bytes stay as they are; with 41 packed bytes, offsets 39 to 71 would change.
    for (size_t i = 30 + 5 + 4; i < 30 + 5 + packed - 4; ++i) {
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    }
    ASSERT_TRUE(WriteWholeFile(dir.file("damaged.zip"), damaged));
    EXPECT_EQ(Extract(dir, dir.file("damaged.zip")).first, 0);
    EXPECT_EQ(Extract(dir, dir.file("missing.zip")).first, 0);
    MakeZip(dir.file("empty.zip"), {});
    EXPECT_EQ(Extract(dir, dir.file("empty.zip")).first, 0);
    // A path that would have to be cut is refused, not shortened.
    std::string longPath = dir.path() + "/" + std::string(1100, 'd') + ".zip";
    EXPECT_EQ(Extract(dir, longPath).first, 0);
    // An output that takes fewer bytes than given (a full disk) fails the extraction.
    uint8_t small[100];
    ByteStream full;
    ASSERT_EQ(OpenMemoryStream(&full, small, sizeof small), 1);
    EXPECT_EQ(ExtractPackageFromArchive(zip.c_str(), &full, nullptr), 0);
    ReleaseStream(&full);
    ByteStream s;
    // Opened with no buffer and size 0, the stream has to accept the whole member of about 4000
    // bytes, unlike the 100-byte one above. This shows that the output caused the failure there
    // and not the archive.
    ASSERT_EQ(OpenMemoryStream(&s, nullptr, 0), 1);
    EXPECT_EQ(ExtractPackageFromArchive(zip.c_str(), &s, nullptr), 1); // the same archive is fine
    EXPECT_EQ(ExtractPackageFromArchive(nullptr, &s, nullptr), 0);
    EXPECT_EQ(ExtractPackageFromArchive(zip.c_str(), nullptr, nullptr), 0);
    ReleaseStream(&s);
}

// A member whose headers declare fewer bytes than it carries, stored or
// deflated: the declared bytes are written, the rest is cut off, and the
// extraction fails.
TEST(ExtractPackageFromArchive, MemberLargerThanDeclaredIsCutOffAndFails) {
    for (int method : {0, Z_DEFLATED}) {
        SCOPED_TRACE(method);
        TempDir dir;
        std::string zip = dir.file("liar.zip");
        std::string data = Text(5000, 6);
        MakeZip(zip, {{"a.dkv", data}}, method);
        std::string bytes = ReadWholeFile(zip);
        // Uncompressed size: local header at 22, central header (PK\1\2) at 24.
        ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
        // Both headers get the same smaller size, so they still agree with each other and only the
        // data contradict them.
        StoreLe32(reinterpret_cast<uint8_t*>(&bytes[22]), 1000);
        size_t central = bytes.find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        StoreLe32(reinterpret_cast<uint8_t*>(&bytes[central + 24]), 1000);
        ASSERT_TRUE(WriteWholeFile(zip, bytes));
        RecordingProgress progress;
        auto [result, content] = Extract(dir, zip, &progress);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(content, data.substr(0, 1000));
        // The progress range comes from the declared size, not from the 5000 bytes really present.
        EXPECT_EQ(progress.upper_, 1000);
    }
}

// The single member of an archive written by MakeZip, as bytes to damage:
// where its data lie and its header fields in the local and central headers.
struct ZipBytes {
    std::string bytes;
    size_t data = 0;    // first byte of the member's data
    size_t central = 0; // its central header (PK\1\2)

    explicit ZipBytes(std::string b) : bytes(std::move(b)) {
        // Reads from the member and not from b, whose contents have already been moved away.
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        // The name length is at 26 and the extra field length at 28, both little-endian 16-bit
        // values after which the data follow. For "a.dkv" with no extra field this gives 30 + 5 +
        // 0 = 35.
        data = 30 + (p[26] | p[27] << 8) + (p[28] | p[29] << 8);
        // The search gives npos if no central header is found; SetField adds to this offset, so it
        // must be a real position before that call.
        central = bytes.find("PK\x01\x02");
    }
    uint32_t Packed() const {
        return LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + 18);
    }
    // A 32-bit field in both headers: CRC (14/16) or uncompressed size (22/24).
    void SetField(size_t local, size_t inCentral, uint32_t value) {
        StoreLe32(reinterpret_cast<uint8_t*>(&bytes[local]), value);
        StoreLe32(reinterpret_cast<uint8_t*>(&bytes[central + inCentral]), value);
    }
};

// A member whose bytes are not what the archive says they are never counts as
// extracted; one that declares more than the bound is not even begun.
TEST(ExtractPackageFromArchive, DamagedOrOversizedMembersFail) {
    const std::string data = Text(5000, 7);
    struct Case {
        const char* name;
        int method;
        void (*damage)(ZipBytes& zip);
        bool nothingWritten;
    };
    const Case cases[] = {
        {"stored, one byte flipped", 0,
         [](ZipBytes& z) {
             // A stored member keeps its length when a bit flips, so the number of bytes is still
             // right and only the CRC can show the damage.
             z.bytes[z.data + 2500] = static_cast<char>(z.bytes[z.data + 2500] ^ 1);
         },
         false},
        {"deflated, one byte flipped", Z_DEFLATED,
         [](ZipBytes& z) {
             size_t at = z.data + z.Packed() / 2;
             z.bytes[at] = static_cast<char>(z.bytes[at] ^ 1);
         },
         false},
        {"deflated, stored CRC differs", Z_DEFLATED,
         [](ZipBytes& z) {
             // Here the data are intact and the recorded CRC is wrong, which must fail just as
             // changed data do.
             z.SetField(14, 16, LoadLe32(reinterpret_cast<uint8_t*>(&z.bytes[14])) ^ 1);
         },
         false},
        {"stored, shorter than declared", 0, [](ZipBytes& z) { z.SetField(22, 24, 5100); }, false},
        {"deflated, shorter than declared", Z_DEFLATED,
         [](ZipBytes& z) { z.SetField(22, 24, 5100); }, false},
        {"declares more than the bound", Z_DEFLATED,
         [](ZipBytes& z) { z.SetField(22, 24, 0xC0000000u); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string zip = dir.file("pkg.zip");
        MakeZip(zip, {{"a.dkv", data}}, c.method);
        ZipBytes bytes(ReadWholeFile(zip));
        ASSERT_NE(bytes.central, std::string::npos);
        c.damage(bytes);
        ASSERT_TRUE(WriteWholeFile(zip, bytes.bytes));
        auto [result, content] = Extract(dir, zip);
        EXPECT_EQ(result, 0);
        // Only the oversized case promises an untouched output. The others may have written bytes
        // before the mismatch showed, so the return value alone tells the caller to discard them.
        if (c.nothingWritten) {
            EXPECT_EQ(content, "");
        }
    }
}

TEST(PackageMemberSize, TellsTheDeclaredSizeOfTheMemberThatWouldBeExtracted) {
    TempDir dir;
    std::string zip = dir.file("pkg.zip");
    MakeZip(zip, {{"readme.txt", Text(10, 1)}, {"empty.dkv", ""}, {"a/b.DKV", Text(3000, 2)}});
    // Starts at a value that no check below expects, so a call that leaves it alone is noticed.
    uint64_t size = 7;
    EXPECT_EQ(PackageMemberSize(zip.c_str(), &size), 1);
    EXPECT_EQ(size, 3000u);
    MakeZip(zip, {{"p.dkv", Text(100, 3)}});
    ZipBytes one(ReadWholeFile(zip));
    one.SetField(22, 24, 0xC0000000u);
    ASSERT_TRUE(WriteWholeFile(zip, one.bytes));
    EXPECT_EQ(PackageMemberSize(zip.c_str(), &size), 1);
    // The size is reported even though extracting a member that declares this much is refused. A
    // caller can therefore learn the size without starting an extraction.
    EXPECT_EQ(size, 0xC0000000u);
    MakeZip(zip, {{"notes.txt", Text(100, 4)}});
    EXPECT_EQ(PackageMemberSize(zip.c_str(), &size), 0);
    // The variable still held 0xC0000000 before this call, so the zero shows that a failed search
    // resets the result.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(PackageMemberSize(dir.file("missing.zip").c_str(), &size), 0);
    EXPECT_EQ(PackageMemberSize(zip.c_str(), nullptr), 0);
}

} // namespace

namespace {

TEST(WriteZipArchive, MembersComeBackOut) {
    TempDir dir;
    std::string zip = dir.file("made.zip");
    std::vector<uint8_t> package(300000);
    // The factor 7 alone would repeat every 256 bytes. Adding i / 1000 shifts the pattern by one
    // each thousand bytes, so bytes 0 and 1024 are 0 and 1, and swapped or repeated blocks are
    // more likely to show.
    for (size_t i = 0; i < package.size(); ++i) {
        package[i] = static_cast<uint8_t>(i * 7 + i / 1000);
    }
    std::string error;
    ASSERT_EQ(WriteZipArchive(zip.c_str(),
                              {{"docs/readme.txt", {'h', 'i'}}, {"pkg/update.DKV", package}},
                              &error),
              1)
        << error;
    // Reading back with the extractor checks both sides together, including the search past the
    // text file to an upper-case extension in a folder.
    auto [result, content] = Extract(dir, zip);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(content, std::string(package.begin(), package.end()));
}

TEST(WriteZipArchive, FailuresLeaveNoArchive) {
    TempDir dir;
    std::string error;
    std::string zip = dir.file("bad.zip");
    // The first member is valid and the second has an empty name, so the failure comes from a
    // later entry. Nothing of the first may remain at the path.
    EXPECT_EQ(WriteZipArchive(zip.c_str(), {{"a.dkv", {1}}, {"", {2}}}, &error), 0);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadWholeFile(zip), "");
    EXPECT_EQ(WriteZipArchive(dir.file("no/such/folder.zip").c_str(), {}, &error), 0);
    EXPECT_EQ(WriteZipArchive(nullptr, {}, &error), 0);
}

// Seeds of fuzz_archive: small archives written by minizip, deflated and
// stored, in the shapes the member rule walks; written only when regenerating.
TEST(ExtractPackageFromArchive, FuzzSeeds) {
    const char* regenerate = std::getenv("KV_REGENERATE_FIXTURES");
    // Only the exact value "1" writes into the source tree; an unset variable or another value
    // such as "0" skips the test.
    if (regenerate == nullptr || std::strcmp(regenerate, "1") != 0) {
        GTEST_SKIP() << "set KV_REGENERATE_FIXTURES=1 to write the fuzz seeds";
    }
    const std::string corpus = std::string(KV_SOURCE_DIR) + "/fuzz/corpus/fuzz_archive/";
    const std::string package = "package bytes, package bytes, package bytes";
    const struct {
        const char* name;
        Members members;
        int method;
    } seeds[] = {
        {"deflated_in_folders.zip", {{"X/Y/update.DKV", package}}, Z_DEFLATED},
        {"stored_after_text.zip", {{"readme.txt", "hi"}, {"pkg.dkv", package}}, 0},
        {"empty_member_first.zip", {{"a.dkv", ""}, {"dkv", package}}, Z_DEFLATED},
        {"no_package.zip", {{"notes.txt", package}}, Z_DEFLATED},
    };
    for (const auto& seed : seeds) {
        MakeZip(corpus + seed.name, seed.members, seed.method);
    }
}

} // namespace
