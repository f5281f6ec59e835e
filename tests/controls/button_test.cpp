// The shaded buttons: their pictures, and their looks as a real mouse,
// focus and window activation change them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "controls/control_id.h"
#include "controls/shade_button_st.h"
#include "tests/controls/gui_env.h"

namespace {

// Googletest takes ownership of the environment, so it is never deleted through kApp. The
// initialiser runs while the program loads, which registers the environment before the first test;
// the widgets and pixmaps used below need a running Qt application.
const auto* kApp = ::testing::AddGlobalTestEnvironment(new ControlsQtEnvironment);

const QColor kLight(255, 255, 255);
const QColor kFace(192, 192, 192);
const QColor kDark(128, 128, 128);
const QRgb kRed = qRgb(255, 0, 0);
// The expected positions below follow from this size: an 8-pixel icon centred in it starts at
// ((120 - 8) / 2, (40 - 8) / 2) = (56, 16).
const QSize kButtonSize(120, 40);

// Every role has its own colour, so a picture built from the wrong role shows up. The green window
// colour cannot be mistaken for one of the grey shades, and black is left to the caption, which
// the tests find by that colour.
QPalette KnownPalette() {
    QPalette pal;
    pal.setColor(QPalette::Light, kLight);
    pal.setColor(QPalette::Button, kFace);
    pal.setColor(QPalette::Dark, kDark);
    pal.setColor(QPalette::ButtonText, Qt::black);
    pal.setColor(QPalette::Window, QColor(0, 128, 0));
    return pal;
}

// qRgb() sets alpha to 255, so the filled icon is opaque throughout and all size x size pixels
// should be found again by BoxOf.
QPixmap SolidIcon(QRgb colour, int size = 8) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    return QPixmap::fromImage(image);
}

// Bounding box of the pixels of one colour.
QRect BoxOf(const QImage& image, QRgb colour) {
    // A default QRect is null, and uniting it with a pixel gives just that pixel. With no match it
    // stays null, so callers test isValid() before using the position.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == colour) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// Three shaded buttons in a dialog, top to bottom, with ids 1001 to 1003.
class ShadeButtonTest : public ::testing::Test {
protected:
    // The dialog's palette and font are set before the buttons exist, and each button has its
    // final size before SetShade, since the tests expect a row 120 wide and a column 40 high. The
    // dialog owns the buttons.
    void SetUp() override {
        dialog_ = std::make_unique<QDialog>();
        dialog_->setPalette(KnownPalette());
        QFont font = dialog_->font();
        // BoxOf compares colours exactly. Smoothed glyph edges would be blends of black and the
        // background and would fall outside the caption's box.
        font.setStyleStrategy(QFont::NoAntialias);
        dialog_->setFont(font);
        dialog_->resize(200, 200);
        for (int i = 0; i < 3; ++i) {
            buttons_[i] = new CShadeButtonST(dialog_.get());
            SetControlId(buttons_[i], 1001 + i);
            // The tops are at 10, 60 and 110, and the right edge is at x = 129. That leaves a
            // strip of bare dialog on the right where the tests can park the mouse.
            buttons_[i]->setGeometry(QRect(QPoint(10, 10 + 50 * i), kButtonSize));
            buttons_[i]->SetShade();
        }
        // If this fails, googletest skips the test body but still runs TearDown, which can rely on
        // dialog_ because it was created first.
        ASSERT_TRUE(ShowAndActivate(dialog_.get()));
    }

    void TearDown() override {
        // A test may end with the left button still held, as PressShiftsTheCaptionByOnePixel does.
        // Releasing over bare dialog ends the press without a click on a button, and it must come
        // before the dialog is destroyed.
        MouseRelease(dialog_.get(), QPoint(190, 190));
        dialog_.reset();
    }

    CShadeButtonST* Button(int id) { return FindControlById<CShadeButtonST>(dialog_.get(), id); }

    // Checks the button's inside (clear of the border) against picture,
    // drawn at offset.
    static void ExpectPicture(const QImage& seen, const CCeXDib& picture, QPoint offset) {
        const QImage expected = picture.ToImage();
        // Mismatches are counted, so a wrong picture gives one failure instead of up to 116 x 36 =
        // 4176. The two pixels left out on each side keep the border out of the comparison.
        int wrong = 0;
        for (int y = 2; y < kButtonSize.height() - 2; ++y) {
            for (int x = 2; x < kButtonSize.width() - 2; ++x) {
                if (seen.pixel(x + offset.x(), y + offset.y()) != expected.pixel(x, y)) {
                    ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    std::unique_ptr<QDialog> dialog_;
    CShadeButtonST* buttons_[3] = {};
    const QPoint centre_{60, 20};
};

// The ramp has two runs: dark to face in the lower half of the palette, face to highlight in the
// upper half. The weights are in 128ths and the division truncates.
TEST_F(ShadeButtonTest, PaletteRunsFromShadowOverFaceToHighlight) {
    const CShadeButtonST* b = Button(1001);
    ASSERT_NE(b, nullptr);
    const CCeXDib& row = b->ShadeRow();
    EXPECT_EQ(row.GetPaletteColour(0), kDark.rgb());
    // Entry 128 keeps its second value: (face x 127 + highlight) / 128.
    EXPECT_EQ(row.GetPaletteColour(128), qRgb(192, 192, 192)); // (192*127+255)/128 = 192
    EXPECT_EQ(row.GetPaletteColour(64), qRgb(160, 160, 160));  // (128*64+192*64)/128
    EXPECT_EQ(row.GetPaletteColour(255), kLight.rgb());
    EXPECT_EQ(b->ShadeColumn().GetPaletteColour(255), kLight.rgb());

    // A face colour where the two values of entry 128 differ: 100 from the
    // first run, (100 x 127 + 255) / 128 = 101 from the second, which stays.
    auto* other = new CShadeButtonST(dialog_.get());
    // The palette is set before SetShade, because the shades are read straight after that call.
    // The dialog owns this extra button, so nothing here deletes it.
    QPalette pal = KnownPalette();
    pal.setColor(QPalette::Button, QColor(100, 100, 100));
    other->setPalette(pal);
    other->SetShade();
    EXPECT_EQ(other->ShadeRow().GetPaletteColour(127), qRgb(100, 100, 100)); // (128+100*127)/128
    EXPECT_EQ(other->ShadeRow().GetPaletteColour(128), qRgb(101, 101, 101));

    // The normal picture is tinted 5 % towards RGB(55, 55, 255).
    const CCeXDib& normal = b->ShadeNormal();
    EXPECT_EQ(normal.GetPaletteColour(0), qRgb((128 * 95 + 55 * 5) / 100, (128 * 95 + 55 * 5) / 100,
                                               (128 * 95 + 255 * 5) / 100));
    // (255 x 95 + 55 x 5) / 100 = 245 for red and green; blue is already 255 and stays there.
    EXPECT_EQ(normal.GetPaletteColour(255), qRgb(245, 245, 255));
    // The hover picture is that blended 20 % further towards the highlight.
    const int redGreen = (((128 * 95 + 55 * 5) / 100) * 80 + 255 * 20) / 100;
    const int blue = (((128 * 95 + 255 * 5) / 100) * 80 + 255 * 20) / 100;
    EXPECT_EQ(b->ShadeOver().GetPaletteColour(0), qRgb(redGreen, redGreen, blue));
    // Disabled is a copy of normal, down a copy of over.
    EXPECT_EQ(std::memcmp(b->ShadeDisabled().Block(), normal.Block(), normal.BlockSize()), 0);
    // A block holds header, palette and pixels, so equal blocks mean that the noise was copied too
    // and not drawn afresh.
    EXPECT_EQ(std::memcmp(b->ShadeDown().Block(), b->ShadeOver().Block(), normal.BlockSize()), 0);
}

// Even positions hold palette index 0 and odd ones 255, so dark and highlight alternate pixel by
// pixel along the row and line by line down the column.
TEST_F(ShadeButtonTest, RowAndColumnAlternate) {
    CShadeButtonST* b = Button(1001);
    EXPECT_EQ(b->ShadeRow().Width(), 120);
    EXPECT_EQ(b->ShadeColumn().Height(), 40);
    const uint8_t* row = b->ShadeRow().Bits();
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[1], 255);
    EXPECT_EQ(row[118], 0);
    EXPECT_EQ(row[119], 255);
    const CCeXDib& column = b->ShadeColumn();
    EXPECT_EQ(column.Bits()[0], 0);
    // The second stored line starts LineWidth() bytes on, not Width() bytes, because lines are
    // padded to four bytes.
    EXPECT_EQ(column.Bits()[column.LineWidth()], 255);
}

TEST_F(ShadeButtonTest, GradientRunsDarkAtTheBottomToBrightAtTheTop) {
    CShadeButtonST* b = Button(1001);
    // The cast is there only to call Row(); the test reads the pixels and changes nothing.
    CCeXDib& normal = const_cast<CCeXDib&>(b->ShadeNormal());
    const int height = normal.Height();
    for (int r = 0; r < height; ++r) {
        // Row 0 is the bottom line. With 40 rows the base climbs from 0 to 39 x 239 / 40 = 233,
        // and noise of up to 16 takes it to 249 at most, so an index cannot wrap past 255.
        const int base = r * 239 / height;
        const uint8_t* row = normal.Row(r);
        for (int x = 0; x < normal.Width(); ++x) {
            ASSERT_GE(row[x], base) << "row " << r;
            ASSERT_LE(row[x], base + 16) << "row " << r;
        }
    }
    // Seen on screen: the bottom line darker than the top line.
    const QImage picture = normal.ToImage();
    // ToImage turns the rows over, so y = height - 1 is stored row 0. Index 0 is RGB(124, 124,
    // 134), a grey of 125; the limit of 140 leaves room for the noise.
    EXPECT_LT(qGray(picture.pixel(60, height - 1)), qGray(picture.pixel(60, 0)));
    EXPECT_LE(qGray(picture.pixel(60, height - 1)), 140);
    EXPECT_GE(qGray(picture.pixel(60, 0)), 230);
}

TEST_F(ShadeButtonTest, NoiseComesFromTheCLibraryGenerator) {
    // The seed is set directly before each SetShade. Any other rand() call in between would shift
    // the sequence and make the first two pictures differ.
    std::srand(7);
    Button(1001)->SetShade();
    std::srand(7);
    Button(1002)->SetShade();
    std::srand(8);
    Button(1003)->SetShade();
    const CCeXDib& a = Button(1001)->ShadeNormal();
    const CCeXDib& b = Button(1002)->ShadeNormal();
    const CCeXDib& c = Button(1003)->ShadeNormal();
    EXPECT_EQ(std::memcmp(a.Bits(), b.Bits(), a.ImageSize()), 0);
    EXPECT_NE(std::memcmp(a.Bits(), c.Bits(), a.ImageSize()), 0);
}

TEST_F(ShadeButtonTest, HoverShowsTheBrightPictureWithARaisedBorder) {
    CShadeButtonST* b = Button(1001);
    ExpectPicture(Grab(b), b->ShadeNormal(), {});

    MouseMoveTo(b, centre_);
    ASSERT_TRUE(b->IsHovered());
    QImage seen = Grab(b);
    ExpectPicture(seen, b->ShadeOver(), {});
    // The samples lie in the middle of the edges, away from the corners where light and dark sides
    // meet: top and left are light, bottom and right dark.
    EXPECT_EQ(seen.pixel(30, 0), kLight.rgb());
    EXPECT_EQ(seen.pixel(0, 20), kLight.rgb());
    EXPECT_EQ(seen.pixel(30, 39), kDark.rgb());
    EXPECT_EQ(seen.pixel(119, 20), kDark.rgb());

    MouseMoveTo(dialog_.get(), QPoint(180, 20)); // onto the dialog beside it
    EXPECT_FALSE(b->IsHovered());
    seen = Grab(b);
    ExpectPicture(seen, b->ShadeNormal(), {});
    EXPECT_EQ(seen.pixel(30, 0), b->ShadeNormal().ToImage().pixel(30, 0)); // no border
}

TEST_F(ShadeButtonTest, LeavingTheWindowAtOnceEndsTheHover) {
    CShadeButtonST* b = Button(1002);
    MouseMoveTo(b, centre_);
    ASSERT_TRUE(b->IsHovered());
    // The mouse leaves the whole window in one step, as a fast exit does.
    QEvent leave(QEvent::Leave);
    // The event goes to the window and not to the button, so Qt's own forwarding is part of the
    // test. sendEvent delivers at once and does not take ownership, which is why the event can
    // live on the stack.
    QCoreApplication::sendEvent(dialog_->windowHandle(), &leave);
    Settle();
    EXPECT_FALSE(b->IsHovered());
    ExpectPicture(Grab(b), b->ShadeNormal(), {});
}

TEST_F(ShadeButtonTest, FocusLossEndsTheHover) {
    CShadeButtonST* b = Button(1001);
    // The button needs the focus first, otherwise focusing 1003 would take nothing from it. The
    // mouse stays where it is, so only the focus change can end the hover.
    b->setFocus();
    MouseMoveTo(b, centre_);
    ASSERT_TRUE(b->IsHovered());
    Button(1003)->setFocus();
    Settle();
    EXPECT_FALSE(b->IsHovered());
}

TEST_F(ShadeButtonTest, DeactivationEndsTheHover) {
    CShadeButtonST* b = Button(1001);
    MouseMoveTo(b, centre_);
    ASSERT_TRUE(b->IsHovered());
    // The mouse stays over the button while a second window becomes active. That window is local,
    // so it is gone before TearDown destroys the dialog.
    QWidget other;
    other.setGeometry(400, 400, 50, 50);
    ASSERT_TRUE(ShowAndActivate(&other));
    EXPECT_FALSE(dialog_->isActiveWindow());
    EXPECT_FALSE(b->IsHovered());
}

TEST_F(ShadeButtonTest, PressShiftsPictureAndIconByOnePixelWithASunkenBorder) {
    CShadeButtonST* b = Button(1001);
    // SetIcon returns 0 when it takes a picture and 1 when the picture is null.
    ASSERT_EQ(b->SetIcon(SolidIcon(kRed)), 0);
    MouseMoveTo(b, centre_);
    const QImage hovered = Grab(b);
    EXPECT_EQ(BoxOf(hovered, kRed), QRect(56, 16, 8, 8)); // centred without caption

    MousePress(b, centre_);
    ASSERT_TRUE(b->isDown());
    const QImage pressed = Grab(b);
    EXPECT_EQ(BoxOf(pressed, kRed), QRect(57, 17, 8, 8));
    // The bright picture one pixel right and down, away from the icon.
    const QImage over = b->ShadeOver().ToImage();
    // The compared area ends at x = 40 and y = 38 in the pressed picture, left of the icon at 57
    // and above the bottom border at 39.
    for (int y = 2; y < 38; ++y) {
        for (int x = 2; x < 40; ++x) {
            ASSERT_EQ(pressed.pixel(x + 1, y + 1), over.pixel(x, y)) << x << "," << y;
        }
    }
    EXPECT_EQ(pressed.pixel(30, 0), kDark.rgb()); // sunken: dark top-left
    EXPECT_EQ(pressed.pixel(0, 20), kDark.rgb());
    EXPECT_EQ(pressed.pixel(30, 39), kLight.rgb());
    EXPECT_EQ(pressed.pixel(119, 20), kLight.rgb());

    // Qt emits clicked on release, so a spy attached after the press still sees the one click.
    QSignalSpy clicks(b, &QAbstractButton::clicked);
    MouseRelease(b, centre_);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(BoxOf(Grab(b), kRed), QRect(56, 16, 8, 8));
}

TEST_F(ShadeButtonTest, PressShiftsTheCaptionByOnePixel) {
    CShadeButtonST* b = Button(1001);
    b->setText(QStringLiteral("更新"));
    // The reference is taken while hovering, so the press is the only difference between the two
    // grabs.
    MouseMoveTo(b, centre_);
    const QRect hovered = BoxOf(Grab(b), qRgb(0, 0, 0));
    ASSERT_TRUE(hovered.isValid());
    // Glyphs are rarely symmetrical, so the centre may be 2 pixels off; the shift itself is
    // checked exactly.
    EXPECT_NEAR(hovered.center().x(), 60, 2);
    EXPECT_NEAR(hovered.center().y(), 20, 2);
    MousePress(b, centre_);
    EXPECT_EQ(BoxOf(Grab(b), qRgb(0, 0, 0)), hovered.translated(1, 1));
}

TEST_F(ShadeButtonTest, IconSitsLeftOfTheCaption) {
    CShadeButtonST* b = Button(1001);
    b->setText(QStringLiteral("打开"));
    const QRect alone = BoxOf(Grab(b), qRgb(0, 0, 0));
    ASSERT_TRUE(alone.isValid());
    b->SetIcon(SolidIcon(kRed, 16));
    const QImage seen = Grab(b);
    // The icon starts 3 pixels from the left edge and is centred vertically: (40 - 16) / 2 = 12.
    EXPECT_EQ(BoxOf(seen, kRed), QRect(3, 12, 16, 16));
    const QRect caption = BoxOf(seen, qRgb(0, 0, 0));
    ASSERT_TRUE(caption.isValid());
    EXPECT_GT(caption.left(), 3 + 16);
    // Centred in what is left right of the icon: the caption area loses
    // icon width + 3 pixels on its left, so the text moves right by half that.
    EXPECT_NEAR(caption.left() - alone.left(), 9.5, 1);
    EXPECT_EQ(caption.top(), alone.top());
}

TEST_F(ShadeButtonTest, GreyIconAtRestColouredWhileHovered) {
    CShadeButtonST* b = Button(1001);
    ASSERT_EQ(b->SetIcon(SolidIcon(kRed), CButtonST::ICON_AUTO_GREY), 0);
    const QRgb grey = qRgb(76, 76, 76); // 0.299 x 255
    EXPECT_EQ(BoxOf(Grab(b), grey), QRect(56, 16, 8, 8));
    EXPECT_FALSE(BoxOf(Grab(b), kRed).isValid());
    MouseMoveTo(b, centre_);
    EXPECT_EQ(BoxOf(Grab(b), kRed), QRect(56, 16, 8, 8));
    MouseMoveTo(dialog_.get(), QPoint(180, 20));
    EXPECT_EQ(BoxOf(Grab(b), grey), QRect(56, 16, 8, 8));
}

// Each channel becomes 0.299 red + 0.587 green + 0.114 blue, cut to a whole number. Opaque pixels
// stay opaque even when the grey comes out as 0.
TEST(CButtonSTTest, GreyIconKeepsBlackAndTheMask) {
    QImage icon(5, 1, QImage::Format_ARGB32);
    icon.setPixel(0, 0, qRgba(0, 0, 0, 255));       // pure black
    icon.setPixel(1, 0, qRgba(255, 0, 0, 255));     // red
    icon.setPixel(2, 0, qRgba(100, 150, 200, 255)); // mixed
    icon.setPixel(3, 0, qRgba(0, 255, 0, 0));       // masked out
    icon.setPixel(4, 0, qRgba(1, 0, 0, 255));       // nearly black
    const QImage grey = CButtonST::GreyIcon(QPixmap::fromImage(icon))
                            .toImage()
                            .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(grey.pixel(0, 0), qRgba(0, 0, 0, 255));
    EXPECT_EQ(grey.pixel(1, 0), qRgba(76, 76, 76, 255));    // 76.245
    EXPECT_EQ(grey.pixel(2, 0), qRgba(140, 140, 140, 255)); // 29.9 + 88.05 + 22.8
    // Only alpha is compared, since the colour of a fully transparent pixel need not survive the
    // trip through a pixmap.
    EXPECT_EQ(qAlpha(grey.pixel(3, 0)), 0);
    EXPECT_EQ(grey.pixel(4, 0), qRgba(0, 0, 0, 255)); // 0.299 truncates to 0
    EXPECT_TRUE(CButtonST::GreyIcon(QPixmap()).isNull());
}

TEST_F(ShadeButtonTest, SetIconWithoutPictureKeepsNone) {
    CShadeButtonST* b = Button(1001);
    ASSERT_EQ(b->SetIcon(SolidIcon(kRed)), 0);
    // A null picture also removes the icon set before; the old one is not kept as a fallback.
    EXPECT_EQ(b->SetIcon(QPixmap()), 1);
    EXPECT_TRUE(b->IconForLook(true).isNull());
    EXPECT_FALSE(BoxOf(Grab(b), kRed).isValid());
}

TEST_F(ShadeButtonTest, DoubleClickGivesTwoClicks) {
    CShadeButtonST* b = Button(1002);
    QSignalSpy clicks(b, &QAbstractButton::clicked);
    MouseDoubleClick(b, centre_);
    EXPECT_EQ(clicks.count(), 2);
}

TEST_F(ShadeButtonTest, ClickTakesTheFocus) {
    CShadeButtonST* b = Button(1003);
    Button(1001)->setFocus();
    // click() sends no mouse event, so the focus cannot come from Qt's click-to-focus handling.
    b->click();
    EXPECT_TRUE(b->hasFocus());
}

TEST_F(ShadeButtonTest, DisablingTheFocusedButtonMovesTheFocusOn) {
    CShadeButtonST* b = Button(1002);
    b->setFocus();
    MouseMoveTo(b, centre_);
    ASSERT_TRUE(b->hasFocus());
    ASSERT_TRUE(b->IsHovered());
    b->setEnabled(false);
    Settle();
    // 1003 follows 1002 in the tab order, which is the order of creation. The hover has to end as
    // well, although the mouse has not moved.
    EXPECT_EQ(QApplication::focusWidget(), Button(1003));
    EXPECT_FALSE(b->IsHovered());
    // Disabled: the resting picture, and a click does nothing.
    ExpectPicture(Grab(b), b->ShadeNormal(), {});
    QSignalSpy clicks(b, &QAbstractButton::clicked);
    MousePress(b, centre_);
    MouseRelease(b, centre_);
    EXPECT_EQ(clicks.count(), 0);
}

TEST_F(ShadeButtonTest, DisablingTheOnlyTabStopGivesTheFocusToTheParent) {
    // With NoFocus on both neighbours the tab order offers no other button, which leaves the
    // dialog to take the focus.
    Button(1001)->setFocusPolicy(Qt::NoFocus);
    Button(1003)->setFocusPolicy(Qt::NoFocus);
    CShadeButtonST* b = Button(1002);
    b->setFocus();
    ASSERT_TRUE(b->hasFocus());
    b->setEnabled(false);
    Settle();
    EXPECT_EQ(QApplication::focusWidget(), dialog_.get());
}

TEST_F(ShadeButtonTest, EnterClicksTheDefaultButton) {
    auto* edit = new QLineEdit(dialog_.get());
    edit->setGeometry(140, 10, 50, 20);
    // A child added to a dialog already on screen stays hidden until shown, and a hidden field
    // could not take the focus.
    edit->show();
    CShadeButtonST* b = Button(1003);
    b->setDefault(true);
    QSignalSpy clicks(b, &QAbstractButton::clicked);
    QSignalSpy others(Button(1001), &QAbstractButton::clicked);
    edit->setFocus();
    // The line edit leaves Return unhandled, so the key reaches the dialog, which clicks its
    // default button. The second spy makes sure that the first button is not clicked instead.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(others.count(), 0);
}

TEST_F(ShadeButtonTest, PopupMenuIsEmptyAndNotLoaded) {
    CShadeButtonST* b = Button(1001);
    EXPECT_TRUE(b->PopupMenu().isEmpty());
    EXPECT_FALSE(BCMenu::IsLoadedMenu(&b->PopupMenu()));
    QSignalSpy clicks(b, &QAbstractButton::clicked);
    b->click(); // no menu opens: the click comes straight through
    EXPECT_EQ(clicks.count(), 1);
}

} // namespace
