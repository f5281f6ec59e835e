// The tiled dialog background and the off-screen painter.
#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <vector>

#include "controls/bk_dialog.h"
#include "controls/my_mem_dc.h"
#include "tests/controls/gui_env.h"

namespace {

// Googletest owns this object and sets it up before the first test; pixmaps and dialogs cannot be
// created without a Qt application.
const auto* kApp = ::testing::AddGlobalTestEnvironment(new ControlsQtEnvironment);

// The single mark shows where each tile starts, and the field colour shows how far the tiles
// reach.
const QRgb kMark = qRgb(255, 0, 0);
const QRgb kField = qRgb(0, 0, 255);

// A 10 x 10 pattern, blue with one red pixel at its corner.
QPixmap MarkedPattern() {
    QImage pattern(10, 10, QImage::Format_RGB32);
    pattern.fill(kField);
    pattern.setPixel(0, 0, kMark);
    return QPixmap::fromImage(pattern);
}

// Marks are collected line by line from the top, left to right. The result is compared as a
// vector, so expected lists need the same order.
std::vector<QPoint> MarksIn(const QImage& image) {
    std::vector<QPoint> marks;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == kMark) {
                marks.emplace_back(x, y);
            }
        }
    }
    return marks;
}

// An extent of 25 x 15 needs three columns and two rows of 10-pixel tiles.
const std::vector<QPoint> kSixTiles = {{0, 0}, {10, 0}, {20, 0}, {0, 10}, {10, 10}, {20, 10}};

TEST(CBackgroundUtilTest, TilesFromTheOriginOverTheExtent) {
    CBackgroundUtil background;
    background.SetPattern(MarkedPattern());
    QImage target(40, 30, QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        QPainter painter(&target);
        // The rectangle's corner does not move the tiles; only its size counts.
        EXPECT_TRUE(background.TilePattern(painter, QRect(7, 7, 25, 15)));
    }
    EXPECT_EQ(MarksIn(target), kSixTiles);
    // (29, 19) lies outside 25 x 15 but inside the third column and second row, so the last tiles
    // are not cut at the extent.
    EXPECT_EQ(target.pixel(29, 19), kField); // last tiles drawn whole
    EXPECT_EQ(target.pixel(30, 0), qRgb(255, 255, 255));
    EXPECT_EQ(target.pixel(0, 20), qRgb(255, 255, 255));
}

TEST(CBackgroundUtilTest, NoPatternDrawsNothing) {
    CBackgroundUtil background;
    QImage target(20, 20, QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        QPainter painter(&target);
        EXPECT_FALSE(background.TilePattern(painter, target.rect()));
        background.SetPattern(MarkedPattern());
        // Setting a null pixmap takes the earlier pattern away again.
        background.SetPattern(QPixmap());
        EXPECT_FALSE(background.TilePattern(painter, target.rect()));
    }
    EXPECT_EQ(target.pixel(0, 0), qRgb(255, 255, 255));
}

TEST(CBkDialogTest, PatternCoversTheDialogInTiles) {
    CBkDialog dialog;
    dialog.SetPattern(MarkedPattern());
    dialog.resize(25, 15);
    const QImage image = Grab(&dialog);
    ASSERT_EQ(image.size(), QSize(25, 15));
    // The corner of the last tile, (20, 10), is still inside the dialog, so all six marks show
    // although the right and bottom tiles are cut.
    EXPECT_EQ(MarksIn(image), kSixTiles);
    EXPECT_EQ(image.pixel(24, 14), kField); // the clipped last tile
}

TEST(CBkDialogTest, WithoutPatternPaintsLikeAPlainDialog) {
    QDialog plain;
    CBkDialog skinned;
    plain.resize(60, 40);
    skinned.resize(60, 40);
    const QImage expected = Grab(&plain);
    const QImage seen = Grab(&skinned);
    // Two null images would compare equal, so the test first makes sure that something was
    // grabbed.
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(seen, expected);
}

TEST(CMyMemDCTest, CopiesOnlyTheClipRectangleBack) {
    QImage target(50, 40, QImage::Format_RGB32);
    target.fill(qRgb(10, 10, 10));
    {
        QPainter painter(&target);
        // The copy-back happens when dc is destroyed. It is declared after the painter and so goes
        // first, while the painter can still draw.
        CMyMemDC dc(painter, QRect(10, 5, 20, 15));
        ASSERT_TRUE(dc.IsBuffered());
        dc->fillRect(target.rect(), kMark);       // covers everything...
        dc->fillRect(QRect(12, 6, 2, 2), kField); // ...in the target's coordinates
        // Nothing reaches the target before the copy-back.
        EXPECT_EQ(target.pixel(15, 10), qRgb(10, 10, 10));
    }
    // The rectangle covers x 10 to 29 and y 5 to 19. Two opposite corners are checked inside it,
    // then one pixel beyond each side.
    EXPECT_EQ(target.pixel(10, 5), kMark);
    EXPECT_EQ(target.pixel(29, 19), kMark);
    EXPECT_EQ(target.pixel(12, 6), kField);
    EXPECT_EQ(target.pixel(13, 7), kField);
    EXPECT_EQ(target.pixel(9, 5), qRgb(10, 10, 10));
    EXPECT_EQ(target.pixel(30, 19), qRgb(10, 10, 10));
    EXPECT_EQ(target.pixel(10, 4), qRgb(10, 10, 10));
    EXPECT_EQ(target.pixel(29, 20), qRgb(10, 10, 10));
}

// On a screen of another resolution than the image default, text in a point
// size comes out as it would drawn straight onto the target.
TEST(CMyMemDCTest, TextInPointsHasTheTargetsSize) {
    auto render = [](bool buffered) {
        QImage target(120, 40, QImage::Format_RGB32);
        // Qt stores resolution in dots per metre, and an inch is 0.0254 m, so this is 144 dpi. A
        // 12-point font is then 24 pixels high, against 16 at 96 dpi, so a buffer with the wrong
        // resolution gives visibly different text.
        target.setDotsPerMeterX(qRound(144 / 0.0254));
        target.setDotsPerMeterY(qRound(144 / 0.0254));
        target.fill(Qt::white);
        QPainter painter(&target);
        QFont font = painter.font();
        font.setPointSize(12);
        painter.setFont(font);
        if (buffered) {
            CMyMemDC dc(painter, target.rect());
            // The buffer gets its own white ground, so the comparison does not depend on what it
            // holds at first.
            dc->fillRect(target.rect(), Qt::white);
            dc->drawText(target.rect(), Qt::AlignCenter, QStringLiteral("W 37%"));
        } else {
            painter.drawText(target.rect(), Qt::AlignCenter, QStringLiteral("W 37%"));
        }
        // Painting ends before the image is returned, so no painter is active on it while it is
        // handed over. The buffered branch has already copied back by then.
        painter.end();
        return target;
    };
    const QImage direct = render(false);
    const QImage viaBuffer = render(true);
    // If no text were drawn at all, both renderings would be blank and equal; this rules that out.
    ASSERT_NE(direct, [] {
        QImage blank(120, 40, QImage::Format_RGB32);
        blank.fill(Qt::white);
        return blank;
    }());
    EXPECT_EQ(viaBuffer.convertToFormat(QImage::Format_RGB32),
              direct.convertToFormat(QImage::Format_RGB32));
}

TEST(CMyMemDCTest, EmptyAreaDrawsStraightToTheTarget) {
    QImage target(8, 8, QImage::Format_RGB32);
    target.fill(qRgb(10, 10, 10));
    {
        QPainter painter(&target);
        // An empty rectangle leaves nothing to buffer, but dc-> must still give a usable painter,
        // so callers need no special case.
        CMyMemDC dc(painter, QRect());
        EXPECT_FALSE(dc.IsBuffered());
        dc->fillRect(QRect(0, 0, 2, 2), kMark);
    }
    EXPECT_EQ(target.pixel(1, 1), kMark);
}

} // namespace
