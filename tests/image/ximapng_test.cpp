// The PNG decoder: the map picture, pixel-exact decoding against libpng's own
// simplified API, resolution, and hostile or broken files.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/alloc.h"
#include "image/ximage.h"
#include "resources/map_picture.h"
#include "tests/image/png_fixture.h"

namespace {

// The image is counted by reference, so the pointer gives its reference back with
// QV_Ximage_Release instead of deleting the object.
struct ImageDeleter {
    void operator()(QV_Ximage* image) const { QV_Ximage_Release(image); }
};
using ImagePtr = std::unique_ptr<QV_Ximage, ImageDeleter>;

// The load's return value is dropped on purpose of the broken cases: a failed load still hands
// back the image object, so a test can read info.lastError and see that dib is null. Callers that
// need a picture must check dib first.
ImagePtr LoadPng(const std::string& file) {
    ImagePtr image(QV_Ximage_New(QV_FORMAT_PNG));
    QV_Ximage_LoadMemory(image.get(), reinterpret_cast<const uint8_t*>(file.data()),
                         static_cast<uint32_t>(file.size()));
    return image;
}

// The size is passed because PNG data contains zero bytes; without it the string would end at the
// first one.
std::string MapFile() {
    return std::string(reinterpret_cast<const char*>(kProvinceMapPng), kProvinceMapPngSize);
}

// Blue, green, red of picture pixel (x, y), y = 0 at the top, via the
// palette for palette pictures.
void PixelBgr(const QV_Ximage* image, uint32_t x, uint32_t y, uint8_t out[3]) {
    // Rows are stored bottom-up, so the top row lies last: with height 593, y = 592 is stored row
    // 0 and y = 0 is stored row 592. effWidth is the length of a stored row in bytes, padding
    // included.
    const QV_BitmapInfoHeader& h = image->header;
    const uint8_t* row =
        image->info.imageBits + static_cast<size_t>(h.height - 1 - y) * image->info.effWidth;
    if (h.bitCount == 24) {
        std::memcpy(out, row + 3 * x, 3);
        return;
    }
    // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 5 reads byte 2 with
    // shift 0, the low half; at 1 bit, x = 10 reads byte 1 with shift 5. Any depth other than 24,
    // 8 or 4 is read as 1 bit.
    uint32_t index = h.bitCount == 8   ? row[x]
                     : h.bitCount == 4 ? (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F
                                       : (row[x / 8] >> (7 - x % 8)) & 0x01;
    // The palette follows the 40-byte bitmap header directly.
    const auto* palette = reinterpret_cast<const QV_RgbQuad*>(image->dib + 40);
    out[0] = palette[index].blue;
    out[1] = palette[index].green;
    out[2] = palette[index].red;
}

// Compares every pixel of a decoded image with libpng's simplified decoding
// (BGR, or BGRA with the alpha plane when the image has one).
void ExpectSamePixelsAsLibpng(const QV_Ximage* image, const std::string& file) {
    // The image's own alpha plane decides which format libpng is asked for, so this helper does
    // not demand a plane. The map test asserts its presence itself.
    const bool withAlpha = image->alpha != nullptr;
    std::vector<uint8_t> expected;
    uint32_t width = 0;
    uint32_t height = 0;
    // A failed ASSERT leaves only this helper; the calling test goes on after it.
    ASSERT_TRUE(SimpleDecode(file, withAlpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR, &expected, &width,
                             &height));
    ASSERT_EQ(image->header.width, static_cast<int32_t>(width));
    ASSERT_EQ(image->header.height, static_cast<int32_t>(height));
    const uint32_t channels = withAlpha ? 4 : 3;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t bgr[3];
            PixelBgr(image, x, y, bgr);
            // The expected pixels are packed top-down without row padding. For a picture 37 wide
            // with 3 channels, pixel (2, 1) starts at (37 + 2) * 3 = 117.
            const uint8_t* want = &expected[(static_cast<size_t>(y) * width + x) * channels];
            ASSERT_EQ(std::memcmp(bgr, want, 3), 0)
                << "pixel " << x << "," << y << ": got " << int(bgr[2]) << "/" << int(bgr[1]) << "/"
                << int(bgr[0]) << " want " << int(want[2]) << "/" << int(want[1]) << "/"
                << int(want[0]);
            if (withAlpha) {
                // The alpha plane is bottom-up like the DIB but holds one byte per pixel with no
                // padding, so its row length is width and not effWidth.
                size_t stored = static_cast<size_t>(height - 1 - y) * width + x;
                ASSERT_EQ(image->alpha[stored], want[3]) << "alpha " << x << "," << y;
            }
        }
    }
}

TEST(XimapngTest, MapPictureGivesA24BitDibWithAnAlphaPlane) {
    ImagePtr image = LoadPng(MapFile());
    ASSERT_NE(image->dib, nullptr) << image->info.lastError;
    EXPECT_EQ(image->header.width, 717);
    EXPECT_EQ(image->header.height, 593);
    EXPECT_EQ(image->header.bitCount, 24);
    EXPECT_EQ(image->header.clrUsed, 0u);
    // 717 pixels of 3 bytes make 2151, rounded up to the next multiple of 4.
    EXPECT_EQ(image->info.effWidth, 2152u);
    EXPECT_EQ(image->header.sizeImage, 2152u * 593u);
    ASSERT_NE(image->alpha, nullptr);
    EXPECT_EQ(image->info.frameCount, 1);
    EXPECT_EQ(image->info.codecOption[QV_FORMAT_PNG], 0);
    EXPECT_EQ(image->info.xDpi, 96);
    ExpectSamePixelsAsLibpng(image.get(), MapFile());
}

TEST(XimapngTest, MapPictureLoadsThroughTheByteBlock) {
    // Loaded without LoadPng, because the return value 1 for success is part of what is checked
    // here.
    ImagePtr image(QV_Ximage_New(QV_FORMAT_PNG));
    ASSERT_EQ(QV_Ximage_LoadMemory(image.get(), kProvinceMapPng, kProvinceMapPngSize), 1);
    // White outside the country, as the dialog draws it without alpha.
    uint8_t corner[3];
    // Bottom left corner, the first pixel in memory. PixelBgr ignores the alpha plane, so this is
    // the stored colour itself.
    PixelBgr(image.get(), 0, 592, corner);
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[1], 255);
    EXPECT_EQ(corner[2], 255);
}

struct DecodeCase {
    const char* name;
    PngSpec spec;
};

// Test names show the case's name.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Transparency and resolution keep PngSpec's defaults; tests that need them set the fields
// afterwards. A palette is made only for a positive paletteSize, so palette colour types must pass
// one.
PngSpec Spec(uint32_t w, uint32_t h, int depth, int type, bool interlaced, int paletteSize = 0) {
    PngSpec spec;
    spec.width = w;
    spec.height = h;
    spec.bitDepth = depth;
    spec.colourType = type;
    spec.interlaced = interlaced;
    if (paletteSize > 0) {
        spec.palette = PngPalette(paletteSize);
    }
    return spec;
}

class XimapngPixelTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(XimapngPixelTest, DecodesToTheSamePixelsAsLibpng) {
    const PngSpec& spec = GetParam().spec;
    // Both decoders read the same file, so the comparison needs no knowledge of the pattern. An
    // empty string from WritePng is caught first, which keeps a failure of the fixture apart from
    // one of the decoder.
    std::string file = WritePng(spec, PngPattern(spec));
    ASSERT_FALSE(file.empty());
    ImagePtr image = LoadPng(file);
    ASSERT_NE(image->dib, nullptr) << image->info.lastError;
    EXPECT_EQ(image->info.codecOption[QV_FORMAT_PNG], spec.interlaced ? 1 : 0);
    ExpectSamePixelsAsLibpng(image.get(), file);
}

// Odd sizes so that interlace passes and row padding have ragged edges.
INSTANTIATE_TEST_SUITE_P(
    Formats, XimapngPixelTest,
    ::testing::Values(
        DecodeCase{"Rgb", Spec(37, 23, 8, PNG_COLOR_TYPE_RGB, false)},
        DecodeCase{"RgbInterlaced", Spec(37, 23, 8, PNG_COLOR_TYPE_RGB, true)},
        DecodeCase{"RgbaInterlaced", Spec(29, 19, 8, PNG_COLOR_TYPE_RGB_ALPHA, true)},
        DecodeCase{"Palette8", Spec(31, 17, 8, PNG_COLOR_TYPE_PALETTE, false, 200)},
        DecodeCase{"Palette8Interlaced", Spec(31, 17, 8, PNG_COLOR_TYPE_PALETTE, true, 200)},
        DecodeCase{"Palette4", Spec(13, 11, 4, PNG_COLOR_TYPE_PALETTE, false, 16)},
        DecodeCase{"Palette2", Spec(13, 11, 2, PNG_COLOR_TYPE_PALETTE, false, 4)},
        DecodeCase{"Palette2Interlaced", Spec(13, 11, 2, PNG_COLOR_TYPE_PALETTE, true, 4)},
        DecodeCase{"Palette1Interlaced", Spec(21, 9, 1, PNG_COLOR_TYPE_PALETTE, true, 2)},
        DecodeCase{"Grey8", Spec(9, 9, 8, PNG_COLOR_TYPE_GRAY, false)},
        DecodeCase{"Grey4Interlaced", Spec(9, 9, 4, PNG_COLOR_TYPE_GRAY, true)},
        DecodeCase{"Grey2", Spec(11, 5, 2, PNG_COLOR_TYPE_GRAY, false)},
        DecodeCase{"Grey1", Spec(11, 5, 1, PNG_COLOR_TYPE_GRAY, false)}));

// Compared with the rows that were written and not with libpng's simplified output, since the rule
// here is that the low byte of a sample is dropped, without scaling or rounding.
TEST(XimapngTest, SixteenBitSamplesKeepTheirHighByte) {
    PngSpec spec = Spec(5, 4, 16, PNG_COLOR_TYPE_RGB, false);
    std::vector<uint8_t> rows = PngPattern(spec);
    ImagePtr image = LoadPng(WritePng(spec, rows));
    ASSERT_NE(image->dib, nullptr) << image->info.lastError;
    ASSERT_EQ(image->header.bitCount, 24);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 5; ++x) {
            uint8_t bgr[3];
            PixelBgr(image.get(), x, y, bgr);
            // A row is 5 pixels of 6 bytes, 30 in all, so pixel (2, 1) starts at 42. PNG stores
            // samples high byte first, which puts the high bytes of red, green and blue at 0, 2
            // and 4.
            const uint8_t* rgb16 = &rows[y * 30 + x * 6];
            EXPECT_EQ(bgr[2], rgb16[0]);
            EXPECT_EQ(bgr[1], rgb16[2]);
            EXPECT_EQ(bgr[0], rgb16[4]);
        }
    }
}

TEST(XimapngTest, PaletteTransparencyGoesIntoThePalette) {
    PngSpec spec = Spec(4, 4, 8, PNG_COLOR_TYPE_PALETTE, false, 4);
    // Only the first two of four palette entries get an alpha value. Entry 2, which tRNS does not
    // reach, and entry 255, which the PNG palette does not have, must both come out opaque.
    spec.trns = {0, 128};
    ImagePtr image = LoadPng(WritePng(spec, PngPattern(spec)));
    ASSERT_NE(image->dib, nullptr) << image->info.lastError;
    const auto* palette = reinterpret_cast<const QV_RgbQuad*>(image->dib + 40);
    EXPECT_EQ(palette[0].alpha, 0);
    EXPECT_EQ(palette[1].alpha, 128);
    EXPECT_EQ(palette[2].alpha, 255);
    EXPECT_EQ(palette[255].alpha, 255);
    EXPECT_EQ(image->info.paletteAlpha, 1);
    EXPECT_EQ(image->info.backgroundIndex, -1);

    // A lone, fully transparent entry is reported as a background index instead: index 0 here,
    // with paletteAlpha off. The pair {0, 128} above gave the reverse, paletteAlpha on and index
    // -1.
    spec.trns = {0};
    ImagePtr single = LoadPng(WritePng(spec, PngPattern(spec)));
    ASSERT_NE(single->dib, nullptr) << single->info.lastError;
    EXPECT_EQ(single->info.backgroundIndex, 0);
    EXPECT_EQ(single->info.paletteAlpha, 0);
}

// x, y and unit are what the file's pHYs chunk says, when withPhys is set; xDpi and yDpi are what
// the decoder must report.
struct DpiCase {
    const char* name;
    bool withPhys;
    uint32_t x;
    uint32_t y;
    int unit;
    int32_t xDpi;
    int32_t yDpi;
};

void PrintTo(const DpiCase& c, std::ostream* os) { *os << c.name; }

class XimapngDpiTest : public ::testing::TestWithParam<DpiCase> {};

TEST_P(XimapngDpiTest, ResolutionComesFromPhys) {
    const DpiCase& c = GetParam();
    PngSpec spec = Spec(3, 3, 8, PNG_COLOR_TYPE_RGB, false);
    spec.withPhys = c.withPhys;
    spec.physX = c.x;
    spec.physY = c.y;
    spec.physUnit = c.unit;
    ImagePtr image = LoadPng(WritePng(spec, PngPattern(spec)));
    ASSERT_NE(image->dib, nullptr) << image->info.lastError;
    EXPECT_EQ(image->info.xDpi, c.xDpi);
    EXPECT_EQ(image->info.yDpi, c.yDpi);
    // The header value is worked out again from the rounded DPI and not copied from the file: 96
    // gives 3779.5, stored as 3780, and 72 gives 2835.
    EXPECT_EQ(image->header.xPelsPerMeter,
              static_cast<int32_t>(std::floor(c.xDpi * 10000.0 / 254.0 + 0.5)));
}

// Per metre, 11811 * 0.0254 is 299.9994, reported as 300, and 5906 gives 150. With an unknown unit
// the numbers are taken as DPI directly. Zero, or a value too large for int32_t, falls back to 96
// for its own axis: UnknownHuge still keeps 1 for y.
INSTANTIATE_TEST_SUITE_P(
    Phys, XimapngDpiTest,
    ::testing::Values(DpiCase{"NoPhys", false, 0, 0, 0, 96, 96},
                      DpiCase{"Metre3780", true, 3780, 3780, PNG_RESOLUTION_METER, 96, 96},
                      DpiCase{"Metre300Dpi", true, 11811, 5906, PNG_RESOLUTION_METER, 300, 150},
                      DpiCase{"MetreZero", true, 0, 0, PNG_RESOLUTION_METER, 96, 96},
                      DpiCase{"UnitUnknown", true, 72, 144, PNG_RESOLUTION_UNKNOWN, 72, 144},
                      DpiCase{"UnknownHuge", true, 0x80000000u, 1, PNG_RESOLUTION_UNKNOWN, 96, 1}));

// A small valid RGBA file whose bytes the broken cases below change.
std::string SmallRgba() {
    PngSpec spec = Spec(8, 6, 8, PNG_COLOR_TYPE_RGB_ALPHA, false);
    return WritePng(spec, PngPattern(spec));
}

// A PNG chunk's CRC covers its type and data but not its length field, so the caller must pass
// exactly those bytes.
uint32_t Crc(const std::string& chunkTypeAndData) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunkTypeAndData.data()),
                                       static_cast<uInt>(chunkTypeAndData.size())));
}

// PNG integers are big-endian. The bytes are overwritten in place, so at + 3 must lie inside the
// string.
void PutBe32(std::string* file, size_t at, uint32_t v) {
    (*file)[at] = static_cast<char>(v >> 24);
    (*file)[at + 1] = static_cast<char>(v >> 16);
    (*file)[at + 2] = static_cast<char>(v >> 8);
    (*file)[at + 3] = static_cast<char>(v);
}

// The file with IHDR's width and height replaced and its CRC made right, so
// that only the size is hostile.
std::string WithSize(uint32_t width, uint32_t height) {
    std::string file = SmallRgba();
    // The signature takes 8 bytes and IHDR's length 4, so its type starts at 12, width at 16,
    // height at 20 and the CRC at 29. The CRC covers 4 bytes of type and 13 of data, 17 from
    // offset 12, and must be computed after both sizes are in place.
    PutBe32(&file, 16, width);
    PutBe32(&file, 20, height);
    PutBe32(&file, 29, Crc(file.substr(12, 17)));
    return file;
}

struct BrokenCase {
    const char* name;
    std::string file;
    const char* error;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class XimapngBrokenTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(XimapngBrokenTest, FailsCleanlyAndLeavesNoPicture) {
    const BrokenCase& c = GetParam();
    // The count is compared only after the inner scope has released the image, so any block still
    // alive then was leaked by the failed load.
    int32_t before = g_liveBlockCount.load();
    {
        ImagePtr image = LoadPng(c.file);
        EXPECT_STREQ(image->info.lastError, c.error);
        EXPECT_EQ(image->dib, nullptr);
        EXPECT_EQ(image->alpha, nullptr);
        EXPECT_EQ(image->info.imageBits, nullptr);
        EXPECT_EQ(image->refCount, 1) << "the row cursor gave its reference back";
    }
    EXPECT_EQ(g_liveBlockCount.load(), before);
}

std::vector<BrokenCase> BrokenCases() {
    std::string good = SmallRgba();
    std::string map = MapFile();
    std::vector<BrokenCase> cases;
    cases.push_back({"Empty", "", "etjmp error"});
    cases.push_back({"Text", "this is no PNG file", "etjmp error"});
    cases.push_back({"SignatureOnly", good.substr(0, 8), "etjmp error"});
    cases.push_back({"MapCutInHalf", map.substr(0, map.size() / 2), "etjmp error"});
    // 40 bytes hold the signature and the whole IHDR, 33 bytes together, and 7 bytes of the next
    // chunk.
    cases.push_back({"MapCutAfterHeader", map.substr(0, 40), "etjmp error"});
    // The last 12 bytes are the empty IEND chunk. All the pixel data is there, yet the load must
    // still fail.
    cases.push_back({"MapWithoutEnd", map.substr(0, map.size() - 12), "etjmp error"});
    std::string badCrc = good;
    // Byte 30 lies within IHDR's CRC (29 to 32), so the header's fields themselves stay valid.
    badCrc[30] ^= 0x55;
    cases.push_back({"HeaderCrc", badCrc, "etjmp error"});
    std::string badData = good;
    // The first IDAT starts at 33, so its data begins at 41. The last 16 bytes, the IDAT's CRC and
    // the IEND chunk, are left as they were.
    for (size_t i = 41; i < badData.size() - 16; ++i) {
        badData[i] = static_cast<char>(0xA5);
    }
    cases.push_back({"CorruptImageData", badData, "etjmp error"});
    std::string hugeChunk = good;
    PutBe32(&hugeChunk, 33, 0x7FFFFFF0u); // the first IDAT's length
    cases.push_back({"HugeChunkLength", hugeChunk, "etjmp error"});
    cases.push_back({"ZeroWidth", WithSize(0, 6), "etjmp error"});
    cases.push_back({"PastLibpngLimit", WithSize(2000000, 2000000), "etjmp error"});
    // Inside libpng's limits but far too big for a DIB: refused before
    // anything is taken.
    cases.push_back({"HugeDib", WithSize(1000000, 1000000), "Create can't allocate memory"});
    // At 24 bits a row takes 90,000 bytes, and 30,000 rows make 2,700,000,000, more than a signed
    // 32-bit size can hold.
    cases.push_back({"DibJustPastLimit", WithSize(30000, 30000), "Create can't allocate memory"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, XimapngBrokenTest, ::testing::ValuesIn(BrokenCases()));

TEST(XimapngTest, LargeDibThatFitsFailsOnMissingRows) {
    // 10,000 x 10,000 RGBA: 300 MB of DIB and a 100 MB alpha plane are made,
    // then the data of an 8 x 6 picture runs out.
    ImagePtr image = LoadPng(WithSize(10000, 10000));
    // This message, unlike that of the 30000 x 30000 case, shows that the DIB was created and the
    // decoding failed; the null dib shows that it was given up again.
    EXPECT_STREQ(image->info.lastError, "etjmp error");
    EXPECT_EQ(image->dib, nullptr);
}

} // namespace
