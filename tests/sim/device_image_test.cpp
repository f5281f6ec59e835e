// Device images: the format, a device made from one (in-process and on its
// socket), and the seeds of the device-side fuzz target made from the
// presets (written with KV_REGENERATE_FIXTURES=1).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "core/le.h"
#include "sim/sim_device.h"
#include "sim/sim_image.h"
#include "sim/sim_preset.h"
#include "tests/support/temp_dir.h"

namespace {

// Builds device images byte by byte and checks that a simulated device made from one holds the
// described flash and gives the described answers. Header lays down the two answer words and
// AddPiece appends pieces behind them, so an image begins with Header. LocalDevice runs a device
// inside the test and feeds it reports directly. PresetImage instead starts a preset on a socket,
// lets the host library connect, and turns the flash pages found in the recorded reads into an
// image. The last test writes such images out as fuzz seeds when the environment asks for it.
std::vector<uint8_t> Header(uint32_t bootVersion, uint32_t flashSizeAnswer) {
    std::vector<uint8_t> image(SIM_IMAGE_HEADER_SIZE);
    StoreLe32(image.data(), bootVersion);
    StoreLe32(image.data() + 4, flashSizeAnswer);
    return image;
}

// The old size is the offset of the new piece; image->data() is taken only after the resize, which
// may move the buffer. The length is stored in 16 bits, so a piece must stay below 65536 bytes.
void AddPiece(std::vector<uint8_t>* image, uint32_t address, const std::vector<uint8_t>& bytes) {
    size_t at = image->size();
    image->resize(at + SIM_IMAGE_PIECE_HEADER_SIZE + bytes.size());
    SimImage_putPiece(image->data() + at, address, bytes.data(),
                      static_cast<uint16_t>(bytes.size()));
}

// An in-process device and a host end to talk to it.
class LocalDevice {
public:
    // Checks nothing itself: a refused image leaves device null and the reason in error, which the
    // tests then look at. Without an image the default answers stay in force.
    explicit LocalDevice(uint32_t flashSize, const std::vector<uint8_t>* image = nullptr) {
        SimConfig config;
        SimDevice_defaultConfig(&config);
        config.flashSize = flashSize;
        if (image != nullptr) {
            config.image = image->data();
            config.imageSize = static_cast<uint32_t>(image->size());
        }
        device = SimDevice_open(&config, &error);
        // The device end is pair_[1] and the test reads from pair_[0]. SOCK_SEQPACKET keeps report
        // boundaries, so one recv takes exactly one report.
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair_);
    }
    ~LocalDevice() {
        SimDevice_stop(device);
        close(pair_[0]);
        close(pair_[1]);
    }

    // The reply value of a fixed command, or -1.
    int64_t Ask(uint8_t code) {
        CommandBlock block;
        CommandBlock_build(&block, code, KV_GUARD_WORD_1, KV_GUARD_WORD_2, 0, 0, 0);
        uint8_t report[REPORT_SIZE];
        CommandReport_build(report, &block);
        // The device handles the report inside the feed call, so its reply must already be
        // waiting. MSG_DONTWAIT turns a missing reply into -1 instead of a hang.
        if (SimDevice_feed(device, pair_[1], report, REPORT_SIZE) != 1 ||
            recv(pair_[0], report, sizeof report, MSG_DONTWAIT) != REPORT_SIZE) {
            return -1;
        }
        // The block starts behind the report's leading byte, and the value lies at offset 6 in it.
        // The wider return type keeps a value of 0xFFFFFFFF apart from the -1 for failure.
        return LoadLe32(report + 1 + 6);
    }

    SimDevice* device = nullptr;
    int32_t error = SIM_OK;

private:
    int pair_[2] = {-1, -1};
};

std::vector<uint8_t> Flash(SimDevice* device, uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(SimDevice_readFlash(device, address, bytes.data(), length), 1);
    return bytes;
}

TEST(DeviceImage, MakesTheDeviceItDescribes) {
    // The claimed flash size differs on purpose from the 0x10000 bytes the device is opened with
    // below, so a test can tell the answer from the real size.
    std::vector<uint8_t> image = Header(1050, 0x123456);
    AddPiece(&image, 0x100, {1, 2, 3, 4});
    AddPiece(&image, 0x102, {9});           // later pieces go over earlier ones
    AddPiece(&image, 0xFFFE, {5, 6, 7, 8}); // beyond the 64 KiB held: cut
    // A piece without bytes changes no flash but still counts as one in the walk.
    AddPiece(&image, 0x200, {});
    // Address 0x300 and length 0x10, both little-endian, followed by just 2 of the 16 promised
    // bytes.
    image.insert(image.end(), {0x00, 0x03, 0x00, 0x00, 0x10, 0x00, 0xAA, 0xBB}); // cut by the end

    uint32_t boot = 0;
    uint32_t claimed = 0;
    ASSERT_EQ(SimImage_answers(image.data(), static_cast<uint32_t>(image.size()), &boot, &claimed),
              1);
    EXPECT_EQ(boot, 1050u);
    EXPECT_EQ(claimed, 0x123456u);
    uint32_t pieces = SimImage_forEachPiece(
        image.data(), static_cast<uint32_t>(image.size()),
        [](void*, uint32_t, const uint8_t*, uint32_t) {}, nullptr);
    // All five count: the overlapping, the empty and the cut piece too, and the one at 0xFFFE,
    // since the walk is not told any flash size.
    EXPECT_EQ(pieces, 5u);
    // A piece header cut by the end of the file ends the walk.
    std::vector<uint8_t> cut = Header(1, 2);
    // Five bytes where a piece header takes six, four for the address and two for the length.
    cut.insert(cut.end(), {0x00, 0x04, 0x00, 0x00, 0x01});
    EXPECT_EQ(SimImage_forEachPiece(
                  cut.data(), static_cast<uint32_t>(cut.size()),
                  [](void*, uint32_t, const uint8_t*, uint32_t) { ADD_FAILURE(); }, nullptr),
              0u);

    LocalDevice local(0x10000, &image);
    ASSERT_NE(local.device, nullptr) << SimDevice_errorText(local.error);
    EXPECT_EQ(Flash(local.device, 0x100, 4), (std::vector<uint8_t>{1, 2, 9, 4}));
    // Bytes 5 and 6 land at 0xFFFE and 0xFFFF; 7 and 8 would start at 0x10000 and are dropped.
    EXPECT_EQ(Flash(local.device, 0xFFFC, 4), (std::vector<uint8_t>{0xFF, 0xFF, 5, 6}));
    // The two bytes that were there are stored, and the rest of the promised length stays erased.
    EXPECT_EQ(Flash(local.device, 0x300, 3), (std::vector<uint8_t>{0xAA, 0xBB, 0xFF}));
    EXPECT_EQ(Flash(local.device, 0, 4), (std::vector<uint8_t>(4, 0xFF)));
    // It answers what the image says, not what it holds.
    EXPECT_EQ(local.Ask(CMD_BOOT_VERSION), 1050);
    EXPECT_EQ(local.Ask(CMD_FLASH_SIZE), 0x123456);
    // Zero is passed on as the answer; it does not bring back the real size.
    SimDevice_setFlashSizeAnswer(local.device, 0);
    EXPECT_EQ(local.Ask(CMD_FLASH_SIZE), 0);
}

// Seven bytes cannot hold the two header words. The same image is refused both when opening a
// device and when applied to a running one, which then keeps its answers.
TEST(DeviceImage, AnImageShorterThanItsHeaderIsRefused) {
    std::vector<uint8_t> image = {1, 2, 3, 4, 5, 6, 7};
    LocalDevice local(0x10000, &image);
    EXPECT_EQ(local.device, nullptr);
    EXPECT_EQ(local.error, SIM_ERROR_IMAGE);
    LocalDevice plain(0x10000);
    ASSERT_NE(plain.device, nullptr);
    EXPECT_EQ(SimDevice_applyImage(plain.device, image.data(), 7), 0);
    EXPECT_EQ(plain.Ask(CMD_FLASH_SIZE), 0x10000); // unchanged
}

// The pages of a preset that the information read asks for, as a device
// image; the host's reads recorded on the device's socket.
std::vector<uint8_t> PresetImage(const char* preset, const TempDir& dir, uint8_t* layout,
                                 std::vector<uint8_t>* paramPage) {
    // The preset's name is part of the socket name because FuzzSeeds calls this repeatedly with
    // one folder.
    std::string socket = dir.file(std::string(preset) + ".sock");
    SimConfig config;
    SimDevice_defaultConfig(&config);
    config.socketPath = socket.c_str();
    config.preset = preset;
    config.recordTraffic = 1;
    int32_t error = 0;
    SimDevice* sim = SimDevice_start(&config, &error);
    EXPECT_NE(sim, nullptr) << SimDevice_errorText(error);
    if (sim == nullptr) {
        return {};
    }
    MachineContext* context = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(KV_Machine_connect(context, ("sim:" + socket).c_str()), 1) << preset;
    *layout = static_cast<uint8_t>(context->paramVersion + 1);
    // Copied out before the context that owns the page is released.
    paramPage->assign(context->paramPage.bytes, context->paramPage.bytes + SETTINGS_PAGE_SIZE);
    KV_Machine_release(context);

    // A set keeps a page that was read twice from becoming two pieces, and orders the pieces by
    // address.
    std::set<uint32_t> pages;
    SimReport r;
    for (uint32_t i = 0; SimDevice_report(sim, i, &r); ++i) {
        CommandBlock b;
        std::memcpy(&b, r.bytes + 1, sizeof b);
        // The recording also holds replies and raw data reports, so direction, validity and code
        // are all checked before the bytes are taken as a read command.
        if (r.direction == SIM_FROM_HOST && CommandBlock_isValid(&b) && b.code == CMD_READ) {
            pages.insert(LoadLe32(b.param1) * FLASH_PAGE_SIZE);
        }
    }
    std::vector<uint8_t> image = Header(SIM_DEFAULT_BOOT_VERSION, SimDevice_flashSize(sim));
    for (uint32_t address : pages) {
        std::vector<uint8_t> page = Flash(sim, address, FLASH_PAGE_SIZE);
        // Erased pages are left out because a device made from an image holds 0xFF wherever no
        // piece writes.
        if (page != std::vector<uint8_t>(FLASH_PAGE_SIZE, 0xFF)) {
            AddPiece(&image, address, page);
        }
    }
    SimDevice_stop(sim);
    return image;
}

// A device made from a preset's image reads as the preset itself does.
TEST(DeviceImage, APresetsImageReadsAsThePreset) {
    TempDir dir;
    uint8_t layout = 0;
    std::vector<uint8_t> page;
    std::vector<uint8_t> image = PresetImage("p502-l5", dir, &layout, &page);
    // Fails early if the recording yielded few pages, before the comparisons below run on a nearly
    // empty image.
    ASSERT_GT(image.size(), 8u * SETTINGS_PAGE_SIZE);

    std::string socket = dir.file("image.sock");
    SimConfig config;
    SimDevice_defaultConfig(&config);
    config.socketPath = socket.c_str();
    config.image = image.data();
    config.imageSize = static_cast<uint32_t>(image.size());
    int32_t error = 0;
    SimDevice* sim = SimDevice_start(&config, &error);
    ASSERT_NE(sim, nullptr) << SimDevice_errorText(error);
    MachineContext* context = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(KV_Machine_connect(context, ("sim:" + socket).c_str()), 1);
    EXPECT_EQ(context->layout502, 1);
    EXPECT_EQ(context->paramVersion, 5);
    EXPECT_EQ(context->flashSize, static_cast<uint32_t>(SIM_DEFAULT_FLASH_SIZE));
    char board[BOARD_NAME_SIZE];
    KV_Machine_boardName(context, board, sizeof board);
    EXPECT_STREQ(board, "RQN7");
    EXPECT_EQ(context->gpsStamp.year, 2024);
    // Compares the raw page, so a difference in bytes that no decoded field shows is found too.
    EXPECT_EQ(std::memcmp(context->paramPage.bytes, page.data(), SETTINGS_PAGE_SIZE), 0);
    KV_Machine_release(context);
    SimDevice_stop(sim);
}

// Seeds of fuzz_device (the presets' images) and fuzz_settings_text (their
// settings pages with typed values); written only when regenerating.
TEST(DeviceImage, FuzzSeeds) {
    const char* regenerate = std::getenv("KV_REGENERATE_FIXTURES");
    if (regenerate == nullptr || std::strcmp(regenerate, "1") != 0) {
        GTEST_SKIP() << "set KV_REGENERATE_FIXTURES=1 to write the fuzz seeds";
    }
    const std::string corpus = std::string(KV_SOURCE_DIR) + "/fuzz/corpus/";
    TempDir dir;
    for (int32_t i = 0; i < SimPreset_count(); ++i) {
        const char* preset = SimPreset_name(i);
        uint8_t layout = 0;
        std::vector<uint8_t> page;
        std::vector<uint8_t> image = PresetImage(preset, dir, &layout, &page);
        ASSERT_TRUE(WriteWholeFile(corpus + "fuzz_device/" + preset + ".img",
                                   std::string(image.begin(), image.end())));
        // The seed is one layout byte, the raw settings page, then lines of typed values with
        // variations in blanks, sign and key.
        std::string settings(1, static_cast<char>(layout));
        settings.append(page.begin(), page.end());
        settings += "on\n5\n 7 \n+8\nk1=off\n";
        ASSERT_TRUE(WriteWholeFile(corpus + "fuzz_settings_text/" + preset + ".bin", settings));
    }
}

} // namespace
