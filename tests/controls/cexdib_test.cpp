// The DIB picture: block layout, refused sizes, palette blending, cloning,
// and drawing through QImage with the rows turned the right way up.
#include <gtest/gtest.h>

#include <ostream>

#include <QImage>
#include <QPainter>
#include <cstring>

#include "controls/cexdib.h"
#include "core/alloc.h"

namespace {

// Ten pixels of 8 bits are 80 bits, rounded up to 96, so a line takes 12 bytes and three lines
// take 36. Header, palette and pixels lie in one block of 40 + 1024 + 36 = 1100 bytes.
TEST(CCeXDibTest, CreateTenByThreeAtEightBits) {
    CCeXDib dib;
    uint8_t* block = dib.Create(10, 3, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(dib.LineWidth(), 12);
    EXPECT_EQ(dib.PaletteSize(), 256);
    EXPECT_EQ(dib.ImageSize(), 36u);
    EXPECT_EQ(dib.BlockSize(), 40u + 256u * 4u + 36u);

    // Copying the bytes out avoids reading the block through a pointer of another type.
    CeXDibHeader header;
    std::memcpy(&header, block, sizeof(header));
    EXPECT_EQ(header.size, 40u);
    EXPECT_EQ(header.width, 10);
    EXPECT_EQ(header.height, 3);
    EXPECT_EQ(header.planes, 1);
    EXPECT_EQ(header.bitCount, 8);
    EXPECT_EQ(header.compression, 0u);
    EXPECT_EQ(header.sizeImage, 36u);
    EXPECT_EQ(header.xPelsPerMeter, 0);
    EXPECT_EQ(header.yPelsPerMeter, 0);
    EXPECT_EQ(header.clrUsed, 0u);
    EXPECT_EQ(header.clrImportant, 0u);
    EXPECT_EQ(dib.Palette(), block + 40);
    EXPECT_EQ(dib.Bits(), block + 40 + 1024);
    // Rows are LineWidth() apart, so row 2 starts at 2 x 12 = 24. An index equal to the height is
    // already out of range and gives null.
    EXPECT_EQ(dib.Row(2), dib.Bits() + 24);
    EXPECT_EQ(dib.Row(3), nullptr);
}

// lineWidth is in bytes with padding included, palette in entries; depths above 8 bits have none.
struct LayoutCase {
    int32_t width;
    int32_t height;
    uint16_t bpp;
    int32_t lineWidth;
    uint16_t palette;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LayoutCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << "x" << c.bpp;
}

class CCeXDibLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CCeXDibLayoutTest, LineWidthIsRoundedToFourBytes) {
    const LayoutCase& c = GetParam();
    CCeXDib dib;
    ASSERT_NE(dib.Create(c.width, c.height, c.bpp), nullptr);
    EXPECT_EQ(dib.LineWidth(), c.lineWidth);
    EXPECT_EQ(dib.PaletteSize(), c.palette);
    EXPECT_EQ(dib.ImageSize(), uint32_t(c.lineWidth * c.height));
}

// Each line is rounded up to whole 32-bit units: 33 pixels of 1 bit need two, so 8 bytes, and 3
// pixels of 24 bits are 72 bits, so 12 bytes. A width of 0 is accepted and gives an empty image
// that still has its palette.
INSTANTIATE_TEST_SUITE_P(Depths, CCeXDibLayoutTest,
                         ::testing::Values(LayoutCase{1, 1, 1, 4, 2}, LayoutCase{33, 2, 1, 8, 2},
                                           LayoutCase{9, 1, 4, 8, 16}, LayoutCase{5, 2, 16, 12, 0},
                                           LayoutCase{3, 2, 24, 12, 0},
                                           LayoutCase{10, 2, 32, 40, 0},
                                           LayoutCase{0, 5, 8, 0, 256}));

struct RefusedCase {
    int32_t width;
    int32_t height;
    uint16_t bpp;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << "x" << c.bpp;
}

class CCeXDibRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// The object holds a picture first, so the test shows that a refused Create also drops the old one
// and resets the sizes instead of leaving them stale.
TEST_P(CCeXDibRefusedTest, GivesANullBlockAndStaysEmpty) {
    const RefusedCase& c = GetParam();
    CCeXDib dib;
    ASSERT_NE(dib.Create(4, 4, 8), nullptr);
    // The count is read after the first Create, so it includes that one block.
    const int32_t live = g_liveBlockCount.load();
    EXPECT_EQ(dib.Create(c.width, c.height, c.bpp), nullptr);
    EXPECT_FALSE(dib.IsValid());
    EXPECT_EQ(dib.Width(), 0);
    EXPECT_EQ(dib.LineWidth(), 0);
    EXPECT_EQ(g_liveBlockCount.load(), live - 1); // the old picture was released
}

// Negative sizes and unsupported depths come first, then sizes too large to count. 100000 x 100000
// at 32 bits needs 40,000,000,000 bytes, and 0x20000000 x 4 is exactly 2^31, one more than a
// signed 32-bit number can hold.
INSTANTIATE_TEST_SUITE_P(Sizes, CCeXDibRefusedTest,
                         ::testing::Values(RefusedCase{-1, 3, 8}, RefusedCase{3, -1, 8},
                                           RefusedCase{3, 3, 7}, RefusedCase{3, 3, 0},
                                           RefusedCase{100000, 100000, 32},
                                           RefusedCase{0x7FFFFFFF, 1, 32},
                                           RefusedCase{0x20000000, 4, 8}));

// Setting the first and last entries shows that the blend reaches both ends of the palette.
// Results are truncated, not rounded: green in entry 0 is 2175 / 100 = 21.
TEST(CCeXDibTest, BlendPaletteMixesEveryEntryByPercent) {
    CCeXDib dib;
    ASSERT_NE(dib.Create(2, 2, 8), nullptr);
    dib.SetPaletteColour(0, qRgb(10, 20, 30));
    dib.SetPaletteColour(255, qRgb(200, 100, 0));
    dib.BlendPalette(5, qRgb(55, 55, 255));
    // red (10*95 + 55*5)/100, green (20*95 + 55*5)/100, blue (30*95 + 255*5)/100
    EXPECT_EQ(dib.GetPaletteColour(0), qRgb(12, 21, 41));
    EXPECT_EQ(dib.GetPaletteColour(255), qRgb(192, 97, 12));
    // The fourth byte of each entry stays zero, the order blue, green, red.
    const uint8_t* entry = dib.Palette();
    EXPECT_EQ(entry[0], 41);
    EXPECT_EQ(entry[1], 21);
    EXPECT_EQ(entry[2], 12);
    EXPECT_EQ(entry[3], 0);

    // At 100 percent nothing of the old colour is left. Larger values are capped, as a weight of
    // 100 - 250 for the old colour would be negative.
    dib.BlendPalette(100, qRgb(1, 2, 3));
    EXPECT_EQ(dib.GetPaletteColour(0), qRgb(1, 2, 3));
    dib.BlendPalette(250, qRgb(9, 9, 9)); // taken as 100
    EXPECT_EQ(dib.GetPaletteColour(0), qRgb(9, 9, 9));
}

TEST(CCeXDibTest, CloneCopiesTheWholeBlock) {
    CCeXDib source;
    ASSERT_NE(source.Create(5, 4, 8), nullptr);
    // Every entry and every pixel gets its own value, so a shifted or shortened copy cannot
    // compare equal.
    for (int i = 0; i < 256; ++i) {
        source.SetPaletteColour(i, qRgb(i, 255 - i, i / 2));
    }
    for (int r = 0; r < 4; ++r) {
        for (int x = 0; x < 5; ++x) {
            source.Row(r)[x] = uint8_t(r * 10 + x);
        }
    }
    CCeXDib copy;
    ASSERT_NE(copy.Clone(source), nullptr);
    ASSERT_EQ(copy.BlockSize(), source.BlockSize());
    EXPECT_NE(copy.Block(), source.Block());
    EXPECT_EQ(std::memcmp(copy.Block(), source.Block(), source.BlockSize()), 0);
    // Five bytes of pixels are padded to 8; the clone keeps the same line width, so row addresses
    // work out alike in both.
    EXPECT_EQ(copy.LineWidth(), 8);

    copy.Row(0)[0] = 99; // the copy is its own
    EXPECT_EQ(source.Row(0)[0], 0);

    CCeXDib empty;
    // Cloning an empty picture fails and also releases what the target held.
    EXPECT_EQ(copy.Clone(empty), nullptr);
    EXPECT_FALSE(copy.IsValid());
}

TEST(CCeXDibTest, AllocationCountIsBackAfterRelease) {
    // The count is global, so the test compares with its value at the start and does not expect
    // zero.
    const int32_t start = g_liveBlockCount.load();
    {
        // The inner scope ends before the last check, so both destructors have run by then.
        CCeXDib a;
        CCeXDib b;
        ASSERT_NE(a.Create(30, 20, 8), nullptr);
        ASSERT_NE(b.Clone(a), nullptr);
        EXPECT_EQ(g_liveBlockCount.load(), start + 2);
        ASSERT_NE(a.Create(3, 3, 24), nullptr); // the old block goes first
        EXPECT_EQ(g_liveBlockCount.load(), start + 2);
    }
    EXPECT_EQ(g_liveBlockCount.load(), start);
}

// The fill colour is used by none of the drawn pictures, so a pixel that still has it was not
// touched.
QImage Canvas(int width, int height) {
    QImage canvas(width, height, QImage::Format_RGB32);
    canvas.fill(qRgb(1, 2, 3));
    return canvas;
}

TEST(CCeXDibTest, DrawPutsTheBottomStoredRowAtTheBottom) {
    CCeXDib dib;
    ASSERT_NE(dib.Create(3, 2, 8), nullptr);
    dib.SetPaletteColour(1, qRgb(255, 0, 0));
    dib.SetPaletteColour(2, qRgb(0, 0, 255));
    std::memset(dib.Row(0), 1, 3); // bottom: red
    std::memset(dib.Row(1), 2, 3); // top: blue

    // A 3 x 2 picture at (4, 5) covers x 4 to 6 and y 5 to 6; the last four checks each look one
    // pixel outside that area.
    QImage canvas = Canvas(10, 10);
    {
        // The painter ends with this scope, so drawing is finished before the pixels are read.
        QPainter painter(&canvas);
        dib.Draw(painter, 4, 5);
    }
    EXPECT_EQ(canvas.pixel(4, 5), qRgb(0, 0, 255));
    EXPECT_EQ(canvas.pixel(6, 5), qRgb(0, 0, 255));
    EXPECT_EQ(canvas.pixel(4, 6), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(6, 6), qRgb(255, 0, 0));
    // Drawn at its own size, nothing around it.
    EXPECT_EQ(canvas.pixel(3, 5), qRgb(1, 2, 3));
    EXPECT_EQ(canvas.pixel(7, 6), qRgb(1, 2, 3));
    EXPECT_EQ(canvas.pixel(4, 4), qRgb(1, 2, 3));
    EXPECT_EQ(canvas.pixel(4, 7), qRgb(1, 2, 3));
}

TEST(CCeXDibTest, ToImageReadsEveryDepth) {
    // 1 bit: leftmost pixel in the high bit.
    CCeXDib mono;
    ASSERT_NE(mono.Create(3, 1, 1), nullptr);
    mono.SetPaletteColour(1, qRgb(9, 8, 7));
    mono.Row(0)[0] = 0xA0; // 1 0 1
    QImage image = mono.ToImage();
    EXPECT_EQ(image.pixel(0, 0), qRgb(9, 8, 7));
    // Entry 0 was never set, so this also shows that a new palette starts out black.
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(2, 0), qRgb(9, 8, 7));

    // 4 bits: high nibble first.
    CCeXDib nibbles;
    ASSERT_NE(nibbles.Create(2, 1, 4), nullptr);
    nibbles.SetPaletteColour(3, qRgb(30, 30, 30));
    nibbles.SetPaletteColour(12, qRgb(120, 120, 120));
    nibbles.Row(0)[0] = 0x3C;
    image = nibbles.ToImage();
    EXPECT_EQ(image.pixel(0, 0), qRgb(30, 30, 30));
    EXPECT_EQ(image.pixel(1, 0), qRgb(120, 120, 120));

    // 24 bits: blue, green, red.
    CCeXDib rgb;
    // A line of one pixel takes 3 bytes and is padded to 4, so reading the second row correctly
    // depends on the padding. Row 1 is the upper one and lands at y = 0.
    ASSERT_NE(rgb.Create(1, 2, 24), nullptr);
    const uint8_t bottom[3] = {10, 20, 30};
    const uint8_t top[3] = {40, 50, 60};
    std::memcpy(rgb.Row(0), bottom, 3);
    std::memcpy(rgb.Row(1), top, 3);
    image = rgb.ToImage();
    EXPECT_EQ(image.pixel(0, 0), qRgb(60, 50, 40));
    EXPECT_EQ(image.pixel(0, 1), qRgb(30, 20, 10));

    // 32 bits: blue, green, red, unused.
    CCeXDib quad;
    ASSERT_NE(quad.Create(1, 1, 32), nullptr);
    const uint8_t pixel[4] = {1, 2, 3, 0};
    std::memcpy(quad.Row(0), pixel, 4);
    // The unused fourth byte is 0 here, yet the pixel comes out opaque: it must not be read as
    // alpha.
    EXPECT_EQ(quad.ToImage().pixel(0, 0), qRgb(3, 2, 1));

    // Empty pictures give nothing to draw.
    CCeXDib none;
    EXPECT_TRUE(none.ToImage().isNull());
    // A picture of width 0 can be created, unlike a refused size, but it has no pixels to turn
    // into an image.
    ASSERT_NE(none.Create(0, 4, 8), nullptr);
    EXPECT_TRUE(none.ToImage().isNull());
}

} // namespace
