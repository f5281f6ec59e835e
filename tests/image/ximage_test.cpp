// The image object: creation defaults, pictures, palettes, resolution,
// copies, row cursors and format selection.
#include <gtest/gtest.h>

#include <cstring>

#include "core/alloc.h"
#include "core/byte_stream.h"
#include "image/iterator.h"
#include "image/ximage.h"

namespace {

// Gives back one reference, which frees the image only if no other holder, such as a row cursor,
// remains.
struct ImageDeleter {
    void operator()(QV_Ximage* image) const { QV_Ximage_Release(image); }
};
using ImagePtr = std::unique_ptr<QV_Ximage, ImageDeleter>;

ImagePtr NewImage(int32_t format = QV_FORMAT_PNG) { return ImagePtr(QV_Ximage_New(format)); }

TEST(XimageTest, NewImageHasTheCreationDefaults) {
    ImagePtr image = NewImage(QV_FORMAT_PNG);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->refCount, 1);
    EXPECT_EQ(image->formatId, QV_FORMAT_PNG);
    // The size of a standard bitmap info header, which is also the offset of the palette inside
    // the DIB block.
    EXPECT_EQ(image->header.size, 40u);
    EXPECT_EQ(image->header.planes, 1);
    // 96 dots per inch divided by 0.0254 metres is 3779.5, rounded to 3780; the dpi fields below
    // must agree with it.
    EXPECT_EQ(image->header.xPelsPerMeter, 3780);
    EXPECT_EQ(image->header.yPelsPerMeter, 3780);
    EXPECT_EQ(image->info.xDpi, 96);
    EXPECT_EQ(image->info.yDpi, 96);
    EXPECT_EQ(image->info.backgroundIndex, -1);
    EXPECT_EQ(image->info.jpegQuality, 90);
    EXPECT_EQ(image->info.alphaMax, 255);
    EXPECT_EQ(image->info.enabled, 1);
    EXPECT_EQ(image->info.escape, 0);
    EXPECT_STREQ(image->info.lastError, "");
    // A new image owns no picture memory; the block appears with QV_Ximage_Create and the alpha
    // plane with QV_Ximage_AlphaCreate.
    EXPECT_EQ(image->dib, nullptr);
    EXPECT_EQ(image->alpha, nullptr);
    EXPECT_EQ(image->selection, nullptr);
}

// The first three fields are passed to QV_Ximage_Create; the last three are the bit depth, palette
// entries and bytes per row that must come out.
struct CreateCase {
    uint32_t width;
    uint32_t height;
    uint32_t bpp;
    uint16_t bits;
    uint32_t entries;
    uint32_t lineWidth;
};

// gtest finds this by name and uses it to show the parameter in its messages; otherwise it would
// print the raw bytes of the struct.
void PrintTo(const CreateCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << "x" << c.bpp;
}

class XimageCreateTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(XimageCreateTest, DepthPaletteAndLineWidthFollowTheSize) {
    const CreateCase& c = GetParam();
    ImagePtr image = NewImage();
    uint8_t* block = QV_Ximage_Create(image.get(), c.width, c.height, c.bpp);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block, image->dib);
    EXPECT_EQ(image->header.bitCount, c.bits);
    EXPECT_EQ(image->header.clrUsed, c.entries);
    EXPECT_EQ(image->info.effWidth, c.lineWidth);
    EXPECT_EQ(image->header.sizeImage, c.lineWidth * c.height);
    EXPECT_EQ(image->header.width, static_cast<int32_t>(c.width));
    EXPECT_EQ(image->header.height, static_cast<int32_t>(c.height));
    EXPECT_EQ(image->header.compression, 0u);
    // One block holds the header (40 bytes), the palette (4 bytes an entry) and the pixels, in
    // that order. With 16 entries the pixels start at 40 + 64 = 104.
    EXPECT_EQ(image->info.imageBits, block + 40 + 4 * c.entries);
    QV_BitmapInfoHeader copy;
    std::memcpy(&copy, block, sizeof copy);
    // The header exists twice, in the object and at the start of the block, and both copies must
    // be identical after creation.
    EXPECT_EQ(std::memcmp(&copy, &image->header, sizeof copy), 0);
    // Palette entries start as zero, unlike the pixels, whose first contents are undefined.
    for (uint32_t i = 0; i < 4 * c.entries; ++i) {
        ASSERT_EQ(block[40 + i], 0) << "palette byte " << i;
    }
}

// Depths are rounded up to 1, 4, 8 or 24: 0 becomes 1, 2 becomes 4 and 16 becomes 24. Rows are
// padded to four bytes: 717 pixels at 24 bits are 2151 bytes, stored as 2152, and 33 pixels at 1
// bit need 5 bytes, stored as 8.
INSTANTIATE_TEST_SUITE_P(
    Sizes, XimageCreateTest,
    ::testing::Values(CreateCase{717, 593, 24, 24, 0, 2152}, CreateCase{5, 3, 1, 1, 2, 4},
                      CreateCase{33, 2, 0, 1, 2, 8}, CreateCase{5, 3, 2, 4, 16, 4},
                      CreateCase{9, 2, 8, 8, 256, 12}, CreateCase{3, 1, 16, 24, 0, 12}));

TEST(XimageTest, CreateWithoutSizeMakesNothing) {
    ImagePtr image = NewImage();
    // A picture is made first, so that the next call shows that a zero width also drops the one
    // already there.
    ASSERT_NE(QV_Ximage_Create(image.get(), 4, 4, 24), nullptr);
    EXPECT_EQ(QV_Ximage_Create(image.get(), 0, 4, 24), nullptr);
    EXPECT_EQ(image->dib, nullptr);
    EXPECT_EQ(QV_Ximage_Create(image.get(), 4, 0, 24), nullptr);
    // A zero size is not reported as an error: the result is null but the text stays empty, unlike
    // a picture that is too large.
    EXPECT_STREQ(image->info.lastError, "");
}

TEST(XimageTest, CreateRefusesPicturesPastTwoGigabytes) {
    ImagePtr image = NewImage();
    // 3 x 30,000 bytes a row x 30,000 rows: 2.7 GB; 65,536 x 65,536 at 24 bits
    // would wrap a 32-bit size.
    for (uint32_t side : {30000u, 65536u, 0xFFFFFFFFu}) {
        // The count of live blocks shows that the size is refused before any allocation, not after
        // a failed one. At 65,536 a side the product is 3 x 2^32, which is exactly 0 in 32 bits
        // and would look like a tiny picture.
        int32_t before = g_liveBlockCount.load();
        EXPECT_EQ(QV_Ximage_Create(image.get(), side, side, 24), nullptr) << side;
        EXPECT_EQ(g_liveBlockCount.load(), before) << "nothing may be taken";
        EXPECT_STREQ(image->info.lastError, "Create can't allocate memory");
        EXPECT_EQ(image->dib, nullptr);
    }
}

TEST(XimageTest, DestroyDropsThePictureAndResetsTheResolution) {
    ImagePtr image = NewImage();
    ASSERT_NE(QV_Ximage_Create(image.get(), 8, 8, 24), nullptr);
    ASSERT_EQ(QV_Ximage_AlphaCreate(image.get()), 1);
    // Values other than the default of 96, so the checks after Destroy can tell a reset from a
    // field that was left alone.
    QV_Ximage_SetXDPI(image.get(), 300);
    QV_Ximage_SetYDPI(image.get(), 150);
    // Destroy empties the object but does not free it; the fields are still read below, and
    // ImagePtr releases it at the end.
    QV_Ximage_Destroy(image.get());
    EXPECT_EQ(image->dib, nullptr);
    EXPECT_EQ(image->alpha, nullptr);
    EXPECT_EQ(image->info.imageBits, nullptr);
    EXPECT_EQ(image->info.xDpi, 96);
    EXPECT_EQ(image->info.yDpi, 96);
    EXPECT_EQ(image->header.xPelsPerMeter, 3780);
}

TEST(XimageTest, AlphaPlaneStartsOpaqueAndIsMadeOnce) {
    ImagePtr image = NewImage();
    EXPECT_EQ(QV_Ximage_AlphaCreate(image.get()), 0) << "no picture, no plane";
    ASSERT_NE(QV_Ximage_Create(image.get(), 7, 3, 24), nullptr);
    ASSERT_EQ(QV_Ximage_AlphaCreate(image.get()), 1);
    // One byte a pixel with no row padding: 7 x 3 = 21 bytes, whereas the colour rows of this
    // picture take 24 bytes each.
    for (int i = 0; i < 21; ++i) {
        ASSERT_EQ(image->alpha[i], 255);
    }
    // The changed value and the saved pointer together show that the second call succeeds without
    // replacing or refilling the plane.
    image->alpha[4] = 9;
    uint8_t* plane = image->alpha;
    EXPECT_EQ(QV_Ximage_AlphaCreate(image.get()), 1);
    EXPECT_EQ(image->alpha, plane);
    EXPECT_EQ(image->alpha[4], 9);
}

TEST(XimageTest, GreyPalettesSpanBlackToWhite) {
    // The step is 255 / (entries - 1): 255 for 2 entries, 255 / 15 = 17 for 16, and 1 for 256, so
    // the last entry is always 255.
    struct {
        uint32_t bpp;
        uint32_t entries;
        uint8_t step;
    } cases[] = {{1, 2, 255}, {4, 16, 17}, {8, 256, 1}};
    for (const auto& c : cases) {
        ImagePtr image = NewImage();
        ASSERT_NE(QV_Ximage_Create(image.get(), 2, 2, c.bpp), nullptr);
        QV_Ximage_SetGrayPalette(image.get());
        QV_RgbQuad* palette = QV_Ximage_Palette(image.get());
        ASSERT_NE(palette, nullptr);
        for (uint32_t i = 0; i < c.entries; ++i) {
            ASSERT_EQ(palette[i].red, static_cast<uint8_t>(i * c.step)) << c.bpp << "/" << i;
            ASSERT_EQ(palette[i].blue, palette[i].red);
        }
    }
    ImagePtr rgb = NewImage();
    ASSERT_NE(QV_Ximage_Create(rgb.get(), 2, 2, 24), nullptr);
    QV_Ximage_SetGrayPalette(rgb.get()); // no palette: nothing to do
    EXPECT_EQ(QV_Ximage_Palette(rgb.get()), nullptr);
}

TEST(XimageTest, PaletteSettersStayInsideThePalette) {
    ImagePtr image = NewImage();
    // One bit a pixel gives two entries, so the palette ends at byte 40 + 8 = 48 and the pixels
    // start right there. Writing a third entry would overwrite the first pixel bytes.
    ASSERT_NE(QV_Ximage_Create(image.get(), 2, 2, 1), nullptr);
    image->info.imageBits[0] = 0x5A; // pixels start undefined; this one is known
    const QV_RgbTriple colours[3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    // Three colours are offered for two entries; the third has to be dropped, not written past the
    // end.
    QV_Ximage_SetPalette(image.get(), 3, colours);
    QV_RgbQuad* palette = QV_Ximage_Palette(image.get());
    // The triple lists red, green, blue, so {10, 20, 30} must give red 10 and blue 30 whatever the
    // order inside the quad.
    EXPECT_EQ(palette[0].blue, 30);
    EXPECT_EQ(palette[0].green, 20);
    EXPECT_EQ(palette[0].red, 10);
    EXPECT_EQ(palette[1].red, 40);
    QV_Ximage_SetPaletteColor(image.get(), 1, 1, 2, 3);
    QV_Ximage_SetPaletteColor(image.get(), 2, 9, 9, 9); // past the two entries
    EXPECT_EQ(palette[1].red, 1);
    EXPECT_EQ(palette[1].blue, 3);
    // The pixels right after the palette are untouched.
    EXPECT_EQ(image->info.imageBits[0], 0x5A);
}

TEST(XimageTest, ResolutionSettersKeepPixelsPerMetreInStep) {
    ImagePtr image = NewImage();
    // Pixels per metre are dpi / 0.0254, rounded: 300 gives 11811.02, stored as 11811, and 72
    // gives 2834.6, stored as 2835. Zero and negative values fall back to 96, and the largest dpi
    // is held at the 32-bit limit instead of overflowing.
    struct {
        int32_t dpi;
        int32_t stored;
        int32_t pels;
    } cases[] = {{300, 300, 11811},
                 {72, 72, 2835},
                 {0, 96, 3780},
                 {-5, 96, 3780},
                 {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}};
    for (const auto& c : cases) {
        QV_Ximage_SetXDPI(image.get(), c.dpi);
        QV_Ximage_SetYDPI(image.get(), c.dpi);
        EXPECT_EQ(image->info.xDpi, c.stored) << c.dpi;
        EXPECT_EQ(image->info.yDpi, c.stored) << c.dpi;
        EXPECT_EQ(image->header.xPelsPerMeter, c.pels) << c.dpi;
        EXPECT_EQ(image->header.yPelsPerMeter, c.pels) << c.dpi;
    }
}

TEST(XimageTest, CopyIsIndependentOfItsSource) {
    ImagePtr source = NewImage();
    ASSERT_NE(QV_Ximage_Create(source.get(), 3, 2, 8), nullptr);
    QV_Ximage_SetGrayPalette(source.get());
    QV_Ximage_SetXDPI(source.get(), 200);
    // sizeImage counts padding too: 3 pixels take 4 bytes a row, so two rows give 8 bytes holding
    // 1 to 8.
    for (uint32_t i = 0; i < source->header.sizeImage; ++i) {
        source->info.imageBits[i] = static_cast<uint8_t>(i + 1);
    }
    ASSERT_EQ(QV_Ximage_AlphaCreate(source.get()), 1);
    source->alpha[2] = 7;

    ImagePtr full = NewImage();
    // The first flag asks for the pixels and the last one for the alpha plane; header, palette and
    // resolution come along in any case, as the copy with all flags at 0 shows for the first two.
    ASSERT_EQ(QV_Ximage_Copy(full.get(), source.get(), 1, 0, 1), 1);
    ASSERT_NE(full->dib, source->dib);
    // 1024 is the palette of 256 entries of 4 bytes, so this compares header, palette and pixels
    // in one go.
    EXPECT_EQ(std::memcmp(full->dib, source->dib, 40 + 1024 + source->header.sizeImage), 0);
    // The pointer must lead into the copy's own block; one taken over from the source would dangle
    // once the source is freed.
    EXPECT_EQ(full->info.imageBits, full->dib + 40 + 1024);
    EXPECT_EQ(full->info.xDpi, 200);
    ASSERT_NE(full->alpha, nullptr);
    EXPECT_EQ(full->alpha[2], 7);
    // Changing the source after the copy shows that the pixels are not shared: the copy still has
    // its 1.
    source->info.imageBits[0] = 99;
    EXPECT_EQ(full->info.imageBits[0], 1);

    ImagePtr paletteOnly = NewImage();
    ASSERT_EQ(QV_Ximage_Copy(paletteOnly.get(), source.get(), 0, 0, 0), 1);
    EXPECT_NE(paletteOnly->dib, source->dib);
    // Stops before the pixels, since their contents are not checked when they were not asked for.
    EXPECT_EQ(std::memcmp(paletteOnly->dib, source->dib, 40 + 1024), 0);
    EXPECT_EQ(paletteOnly->alpha, nullptr);
}

TEST(XimageTest, RowCursorKeepsItsImageAlive) {
    // A plain pointer instead of ImagePtr, because the test gives up its own reference halfway and
    // the cursor then holds the last one.
    QV_Ximage* image = QV_Ximage_New(QV_FORMAT_PNG);
    ASSERT_NE(QV_Ximage_Create(image, 4, 3, 24), nullptr);
    QV_Iterator* cursor = QV_Iterator_New(image);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(image->refCount, 2);
    QV_Ximage_Release(image); // the cursor's reference remains
    EXPECT_EQ(image->refCount, 1);
    ASSERT_EQ(QV_Iterator_SetRow(cursor, 2), 1);
    // Rows count in stored order from imageBits. 4 pixels x 3 bytes = 12 needs no padding, so row
    // 2 starts at byte 24.
    EXPECT_EQ(cursor->rowBits, image->info.imageBits + 2 * 12);
    EXPECT_EQ(QV_Iterator_PrevRow(cursor), 1);
    EXPECT_EQ(cursor->row, 1);
    // The picture has rows 0 to 2. A row outside them returns 0 and clears rowBits, so no pointer
    // to the previous row is left behind.
    EXPECT_EQ(QV_Iterator_SetRow(cursor, 3), 0);
    EXPECT_EQ(cursor->rowBits, nullptr);
    QV_Iterator_Release(cursor); // frees the image too; the leak guard checks
}

TEST(XimageTest, LoadMemoryWithoutBytesCannotOpenAStream) {
    ImagePtr image = NewImage();
    EXPECT_EQ(QV_Ximage_LoadMemory(image.get(), nullptr, 10), 0);
    EXPECT_STREQ(image->info.lastError, "qv_openrmemory error");
    const uint8_t byte = 0;
    // One more than the largest signed 32-bit value. Only one byte lies behind the pointer, so the
    // size has to be refused before anything is read.
    EXPECT_EQ(QV_Ximage_LoadMemory(image.get(), &byte, 0x80000000u), 0);
    EXPECT_STREQ(image->info.lastError, "qv_openrmemory error");
}

TEST(XimageTest, FailedLoadLeavesNoPicture) {
    ImagePtr image = NewImage();
    // The image holds a picture before the load, so the test shows that a failed load discards the
    // old one too.
    ASSERT_NE(QV_Ximage_Create(image.get(), 4, 4, 24), nullptr);
    const uint8_t junk[] = "not a picture at all";
    EXPECT_EQ(QV_Ximage_LoadMemory(image.get(), junk, sizeof junk), 0);
    EXPECT_EQ(image->dib, nullptr);
    EXPECT_EQ(image->alpha, nullptr);
}

TEST(XimageTest, FormatIdChoosesTheDecoder) {
    // Texts are compared letter for letter, so a changed message in the library needs the same
    // change here.
    struct {
        int32_t format;
        const char* error;
    } cases[] = {
        {QV_FORMAT_BMP, "BMP decoder not included"},
        {QV_FORMAT_JPEG, "JPEG decoder not included"},
        {QV_FORMAT_GIF, "GIF decoder not included"},
        {QV_FORMAT_ICO, "ICO decoder not included"},
        {0, "Unknow type"},
        {5, "Unknow type"},
        {7, "Unknow type"},
        {QV_FORMAT_FRAME, "Unknow type"},
        {1000, "Unknow type"},
        {QV_FORMAT_PNG, "etjmp error"}, // the PNG decoder ran and found no PNG
    };
    // Starts with the BMP signature, yet only QV_FORMAT_BMP gives the BMP message: the decoder is
    // chosen by the image's format id, not by the data.
    const uint8_t bytes[] = {'B', 'M', 0, 0, 0, 0, 0, 0};
    for (const auto& c : cases) {
        // A fresh image for each case keeps an error text from the previous one from satisfying
        // the check.
        ImagePtr image = NewImage(c.format);
        EXPECT_EQ(QV_Ximage_LoadMemory(image.get(), bytes, sizeof bytes), 0) << c.format;
        EXPECT_STREQ(image->info.lastError, c.error) << c.format;
        EXPECT_EQ(image->dib, nullptr);
    }
}

TEST(XimageTest, LastErrorKeepsAtMost255Characters) {
    ImagePtr image = NewImage();
    std::string longText(400, 'x');
    QV_Ximage_SetLastError(image.get(), longText.c_str());
    // 400 characters are cut to 255, and strlen also shows that the shortened text is still
    // terminated.
    EXPECT_EQ(std::strlen(image->info.lastError), 255u);
    // Null is accepted and clears the text.
    QV_Ximage_SetLastError(image.get(), nullptr);
    EXPECT_STREQ(image->info.lastError, "");
}

} // namespace
