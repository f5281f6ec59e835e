// The storage-mode probe on a fake sysfs tree with its own mount table, and
// the decoding of identification strings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common_z85/kv_protocol.h"
#include "common_z85/storage_probe.h"
#include "tests/common_z85/discovery_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct DecodeCase {
    const char* text; // placed at offset 4 of the descriptor
    const char* expected;
};

std::string Decode(const std::string& text, int32_t offset = 4, uint32_t outSize = ID_STRING_SIZE) {
    uint8_t descriptor[64] = {};
    std::memcpy(descriptor + 4, text.data(), text.size());
    char out[ID_STRING_SIZE];
    int32_t length = DecodeIdString(descriptor, sizeof(descriptor), offset, out, outSize);
    EXPECT_EQ(length, static_cast<int32_t>(std::strlen(out)));
    return out;
}

TEST(DecodeIdString, HexPairsPlainTextAndTheEmptyCases) {
    const DecodeCase cases[] = {
        {"KOVEXTG ", "KOVEXTG"},
        {"  KOVEXTG  ", "KOVEXTG"},
        // Pairs of hex digits give the characters of their codes, in any case.
        {"4b4f5645585447", "KOVEXTG"},
        {"4B4F5645585447", "KOVEXTG"},
        // Blanks count as the digit 0; a 0 byte ends the text.
        {"4b4f56455854472020", "KOVEXTG"},
        {"4b4f  4b", "KO"},
        // A lone last digit is dropped.
        {"4b4", "K"},
        // Pairs that give an unprintable byte are not hex: the text stays.
        {"ABCDEF", "ABCDEF"},
        {"4b01", "4b01"},
        // Not hex, and a character below 0x20: nothing.
        {"KOV\x01XTG", ""},
        {"Kingston\x7f", ""},
        {"", ""},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(Decode(c.text), c.expected) << c.text;
    }
}

TEST(DecodeIdString, OffsetsOutsideTheDescriptorAndSmallBuffers) {
    EXPECT_EQ(Decode("KOVEXTG", 0), "");
    EXPECT_EQ(Decode("KOVEXTG", -3), "");
    EXPECT_EQ(Decode("KOVEXTG", 64), "");
    EXPECT_EQ(Decode("KOVEXTG", 4, 4), "KOV");
    EXPECT_EQ(Decode("4b4f5645585447", 4, 4), "KOV");
    // A text that runs to the end of the descriptor without a NUL.
    uint8_t descriptor[8] = {0, 'A', 'B', 'C', 'D', 'E', 'F', 'G'};
    char out[16];
    EXPECT_EQ(DecodeIdString(descriptor, sizeof(descriptor), 1, out, sizeof(out)), 7);
    EXPECT_STREQ(out, "ABCDEFG");
    EXPECT_EQ(DecodeIdString(nullptr, 8, 1, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");
}

class StorageProbe : public ::testing::Test {
protected:
    StorageProbe() : tree_(dir_.path()) {}

    int Probe() {
        StorageProbePaths paths = tree_.paths();
        return KV_Machine_probeStorageDevice(&paths);
    }

    std::string SwitchFile(const std::string& folder) {
        return ReadWholeFile(folder + "/" + KV_STORAGE_SWITCH_FILE);
    }

    TempDir dir_;
    FakeStorageTree tree_;
};

TEST_F(StorageProbe, TheMarkedDriveGetsTheSwitchFile) {
    // The marker in upper case with blanks around it, as the SCSI vendor field pads it.
    tree_.AddDrive("sdz", true, " KOVEXTG ", {"sdz1"});
    std::string drive = tree_.MakeFolder("drive");
    tree_.Mount("sdz1", drive);
    EXPECT_EQ(Probe(), 1);
    EXPECT_EQ(SwitchFile(drive), KV_STORAGE_SWITCH_TEXT);
    EXPECT_EQ(SwitchFile(drive).size(), 7u);
}

TEST_F(StorageProbe, OtherDrivesAreLeftAlone) {
    tree_.AddDrive("sda", false, "KOVEXTG", {"sda1"}); // not removable
    tree_.AddDrive("sdb", true, "SanDisk", {"sdb1"});
    tree_.AddDrive("sdc", true, "KOVEXTGX", {"sdc1"});
    tree_.AddDrive("sdd", true, "KOV\x01XTG", {"sdd1"});
    std::string a = tree_.MakeFolder("a");
    std::string b = tree_.MakeFolder("b");
    std::string c = tree_.MakeFolder("c");
    std::string d = tree_.MakeFolder("d");
    tree_.Mount("sda1", a);
    tree_.Mount("sdb1", b);
    tree_.Mount("sdc1", c);
    tree_.Mount("sdd1", d);
    EXPECT_EQ(Probe(), 0);
    for (const std::string& folder : {a, b, c, d}) {
        EXPECT_TRUE(fs::is_empty(folder)) << folder;
    }
}

TEST_F(StorageProbe, OnlyTheDeviceAmongOtherDrivesIsWrittenTo) {
    tree_.AddDrive("sdb", true, "SanDisk", {"sdb1"});
    tree_.AddDrive("sdc", true, "4b4f5645585447"); // hex form, whole disk mounted
    std::string other = tree_.MakeFolder("other");
    std::string drive = tree_.MakeFolder("drive");
    tree_.Mount("sdb1", other);
    tree_.Mount("sdc", drive);
    EXPECT_EQ(Probe(), 1);
    EXPECT_TRUE(fs::is_empty(other));
    EXPECT_EQ(SwitchFile(drive), KV_STORAGE_SWITCH_TEXT);
}

TEST_F(StorageProbe, ADriveThatIsNotMountedYetIsSkipped) {
    tree_.AddDrive("sdz", true, "KOVEXTG", {"sdz1"});
    EXPECT_EQ(Probe(), 0);
    // Mounted later (the desktop's automount), a probe finds it.
    std::string drive = tree_.MakeFolder("drive with blank");
    tree_.Mount("sdz1", drive);
    EXPECT_EQ(Probe(), 1);
    EXPECT_EQ(SwitchFile(drive), KV_STORAGE_SWITCH_TEXT);
}

TEST_F(StorageProbe, AMountSourceThatLinksToTheNodeCounts) {
    tree_.AddDrive("sdz", true, "KOVEXTG", {"sdz1"});
    WriteWholeFile(tree_.devNode("sdz1"), "");
    fs::create_directories(dir_.file("dev/disk/by-label"));
    fs::create_symlink("../../sdz1", dir_.file("dev/disk/by-label/KOVEXTG"));
    std::string drive = tree_.MakeFolder("drive");
    tree_.Mount(dir_.file("dev/disk/by-label/KOVEXTG"), drive);
    EXPECT_EQ(Probe(), 1);
    EXPECT_EQ(SwitchFile(drive), KV_STORAGE_SWITCH_TEXT);
}

TEST_F(StorageProbe, TheSwitchFileStaysInsideTheDrive) {
    tree_.AddDrive("sdz", true, "KOVEXTG", {"sdz1"});
    std::string drive = tree_.MakeFolder("drive");
    std::string outside = dir_.file("outside.txt");
    WriteWholeFile(outside, "keep me");
    fs::create_symlink(outside, drive + "/" + KV_STORAGE_SWITCH_FILE);
    tree_.Mount("sdz1", drive);
    EXPECT_EQ(Probe(), 0);
    EXPECT_EQ(ReadWholeFile(outside), "keep me");

    // An old file of the name is replaced whole.
    fs::remove(drive + "/" + KV_STORAGE_SWITCH_FILE);
    WriteWholeFile(drive + "/" + KV_STORAGE_SWITCH_FILE, "a much longer old text");
    EXPECT_EQ(Probe(), 1);
    EXPECT_EQ(SwitchFile(drive), KV_STORAGE_SWITCH_TEXT);
}

TEST_F(StorageProbe, NothingToProbeGivesZero) {
    StorageProbePaths paths = {"/nonexistent", "/nonexistent/mounts", "/nonexistent"};
    EXPECT_EQ(KV_Machine_probeStorageDevice(&paths), 0);
    EXPECT_EQ(Probe(), 0);
}

} // namespace
