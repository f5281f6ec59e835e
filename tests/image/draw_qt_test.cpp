// The Qt drawing adapter: stretched drawing of the DIB's colour values, and
// nothing at all for an empty image or no painter.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <memory>

#include "image/draw_qt.h"
#include "image/ximage.h"
#include "resources/map_picture.h"
#include "tests/image/png_fixture.h"

namespace {

// Releasing through the deleter means that a test cut short by a failed ASSERT still gives its
// reference back.
struct ImageDeleter {
    void operator()(QV_Ximage* image) const { QV_Ximage_Release(image); }
};
using ImagePtr = std::unique_ptr<QV_Ximage, ImageDeleter>;

// Differs from the colours that the tests draw, so a pixel still holding it was not touched. qRgb
// sets alpha to 255, which is also what pixel() reports for an RGB32 image.
const QRgb kGrey = qRgb(90, 90, 90);

// A new QImage holds undefined pixels; the fill gives each test a known background to compare
// with.
QImage Canvas(int width, int height) {
    QImage target(width, height, QImage::Format_RGB32);
    target.fill(kGrey);
    return target;
}

// A 2 x 2 picture: red and green on top, blue and white below.
ImagePtr FourColours() {
    ImagePtr image(QV_Ximage_New(QV_FORMAT_PNG));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_NE(QV_Ximage_Create(image.get(), 2, 2, 24), nullptr);
    uint8_t* bottom = image->info.imageBits; // stored bottom-up
    // Rows are padded to four bytes: 2 pixels x 3 bytes = 6, so effWidth is 8 and the top row
    // starts at byte 8, not 6.
    uint8_t* top = image->info.imageBits + image->info.effWidth;
    const uint8_t topRow[6] = {0, 0, 255, 0, 255, 0};        // B,G,R: red, green
    const uint8_t bottomRow[6] = {255, 0, 0, 255, 255, 255}; // blue, white
    std::memcpy(top, topRow, 6);
    std::memcpy(bottom, bottomRow, 6);
    return image;
}

TEST(DrawQtTest, StretchesThePictureOverTheRectangle) {
    ImagePtr image = FourColours();
    QImage target = Canvas(40, 30);
    {
        // The inner scope destroys the painter, which ends painting on the target before its
        // pixels are read.
        QPainter painter(&target);
        QV_Ximage_Draw(image.get(), &painter, 40, 30);
    }
    // Each source pixel covers 20 x 15 target pixels. The points sit on both sides of the seams at
    // x = 20 and y = 15, so a blended or shifted edge fails, as does a picture drawn upside down.
    EXPECT_EQ(target.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(19, 14), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(20, 0), qRgb(0, 255, 0));
    EXPECT_EQ(target.pixel(39, 14), qRgb(0, 255, 0));
    EXPECT_EQ(target.pixel(0, 15), qRgb(0, 0, 255));
    EXPECT_EQ(target.pixel(19, 29), qRgb(0, 0, 255));
    EXPECT_EQ(target.pixel(39, 29), qRgb(255, 255, 255));
}

TEST(DrawQtTest, DrawsIntoAPartOfTheTarget) {
    ImagePtr image = FourColours();
    QImage target = Canvas(50, 50);
    {
        QPainter painter(&target);
        QV_Ximage_Draw(image.get(), &painter, 10, 6);
    }
    // At 10 x 6 each source pixel covers 5 x 3. (9, 5) is the last pixel inside the rectangle;
    // (10, 0) and (0, 6) are the first ones outside it and must stay grey.
    EXPECT_EQ(target.pixel(2, 1), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(9, 5), qRgb(255, 255, 255));
    EXPECT_EQ(target.pixel(10, 0), kGrey);
    EXPECT_EQ(target.pixel(0, 6), kGrey);
}

TEST(DrawQtTest, PalettePicturesDrawTheirColours) {
    ImagePtr image(QV_Ximage_New(QV_FORMAT_PNG));
    ASSERT_NE(QV_Ximage_Create(image.get(), 3, 1, 4), nullptr);
    QV_Ximage_SetPaletteColor(image.get(), 0, 10, 20, 30);
    QV_Ximage_SetPaletteColor(image.get(), 5, 200, 100, 50);
    QV_Ximage_SetPaletteColor(image.get(), 15, 1, 2, 3);
    // The high nibble is the left pixel. Three pixels take 12 bits, so the low nibble of the
    // second byte belongs to no pixel.
    image->info.imageBits[0] = 0x05; // pixels 0 and 5
    image->info.imageBits[1] = 0xF0; // pixel 15
    QImage target = Canvas(9, 2);
    {
        QPainter painter(&target);
        QV_Ximage_Draw(image.get(), &painter, 9, 2);
    }
    // Each source pixel covers 3 x 2 here, so x = 1, 4 and 8 fall in source pixels 0, 1 and 2.
    EXPECT_EQ(target.pixel(1, 0), qRgb(10, 20, 30));
    EXPECT_EQ(target.pixel(4, 1), qRgb(200, 100, 50));
    EXPECT_EQ(target.pixel(8, 1), qRgb(1, 2, 3));
}

TEST(DrawQtTest, AlphaIsNotApplied) {
    PngSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    // R, G, B, A per pixel, with alpha 0 and then 128.
    const std::vector<uint8_t> rows = {200, 10, 20, 0, 30, 40, 250, 128};
    std::string file = WritePng(spec, rows);
    ImagePtr image(QV_Ximage_New(QV_FORMAT_PNG));
    ASSERT_EQ(QV_Ximage_LoadMemory(image.get(), reinterpret_cast<const uint8_t*>(file.data()),
                                   static_cast<uint32_t>(file.size())),
              1)
        << image->info.lastError;
    // A transparent target makes blending visible: the first pixel would stay 0 and the second
    // would not be opaque. The expected qRgb values carry alpha 255.
    QImage target(2, 1, QImage::Format_ARGB32);
    target.fill(qRgba(0, 0, 0, 0));
    {
        QPainter painter(&target);
        QV_Ximage_Draw(image.get(), &painter, 2, 1);
    }
    EXPECT_EQ(target.pixel(0, 0), qRgb(200, 10, 20)); // fully transparent in the file
    EXPECT_EQ(target.pixel(1, 0), qRgb(30, 40, 250));
}

TEST(DrawQtTest, MapDrawnAtItsOwnSizeMatchesLibpng) {
    ImagePtr image(QV_Ximage_New(QV_FORMAT_PNG));
    ASSERT_EQ(QV_Ximage_LoadMemory(image.get(), kProvinceMapPng, kProvinceMapPngSize), 1);
    // The canvas has the picture's own size, so no scaling takes place and pixels can be compared
    // exactly.
    QImage target = Canvas(717, 593);
    {
        QPainter painter(&target);
        QV_Ximage_Draw(image.get(), &painter, 717, 593);
    }
    std::vector<uint8_t> expected;
    uint32_t width = 0;
    uint32_t height = 0;
    ASSERT_TRUE(SimpleDecode(
        std::string(reinterpret_cast<const char*>(kProvinceMapPng), kProvinceMapPngSize),
        PNG_FORMAT_RGBA, &expected, &width, &height));
    for (uint32_t y = 0; y < height; y += 7) {
        for (uint32_t x = 0; x < width; x += 3) {
            // The reference is top-down RGBA without padding, so four bytes a pixel is the whole
            // index. p[3], the alpha, is left out of the comparison.
            const uint8_t* p = &expected[(y * width + x) * 4];
            ASSERT_EQ(target.pixel(x, y), qRgb(p[0], p[1], p[2])) << x << "," << y;
        }
    }
}

TEST(DrawQtTest, EmptyImageOrNoPainterDrawsNothing) {
    QImage target = Canvas(8, 8);
    // The copy shares its pixels with the target until something paints there; QImage then
    // detaches the target, and this copy keeps the old contents.
    const QImage before = target;
    ImagePtr empty(QV_Ximage_New(QV_FORMAT_PNG));
    ImagePtr failed(QV_Ximage_New(QV_FORMAT_PNG));
    const uint8_t junk[] = {1, 2, 3};
    ASSERT_EQ(QV_Ximage_LoadMemory(failed.get(), junk, sizeof junk), 0);
    ImagePtr picture = FourColours();
    {
        QPainter painter(&target);
        QV_Ximage_Draw(empty.get(), &painter, 8, 8);
        QV_Ximage_Draw(failed.get(), &painter, 8, 8);
        QV_Ximage_Draw(nullptr, &painter, 8, 8);
        QV_Ximage_Draw(picture.get(), &painter, 0, 8);
        QV_Ximage_Draw(picture.get(), &painter, 8, -1);
    }
    QV_Ximage_Draw(picture.get(), nullptr, 8, 8);
    // A painter that was never begun on a device: not null, but not active either.
    QPainter inactive;
    QV_Ximage_Draw(picture.get(), &inactive, 8, 8);
    EXPECT_EQ(target, before);
}

} // namespace
