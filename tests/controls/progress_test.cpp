// The text progress bar on the UI thread: what it paints, and when.
#include <gtest/gtest.h>

#include <ostream>

#include <QEvent>
#include <QTest>
#include <QWidget>
#include <cstring>
#include <memory>
#include <string>

#include "controls/control_id.h"
#include "controls/text_progress_ctrl.h"
#include "tests/controls/gui_env.h"

namespace {

const auto* kApp = ::testing::AddGlobalTestEnvironment(new ControlsQtEnvironment);

// All five colours differ, so a single pixel tells bar, background, both text colours and the
// parent apart.
const QRgb kBar = qRgb(0, 0, 200);
const QRgb kBack = qRgb(100, 100, 100);
const QRgb kText = qRgb(0, 0, 0);
const QRgb kTextOnBar = qRgb(255, 255, 255);
const QRgb kParent = qRgb(0, 128, 0);

// Counts the paint events that reach the object it is installed on.
class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        // False passes the event on; true would swallow it and the widget would not paint.
        return false;
    }
};

// Puts a bar of 200 by 20 pixels at (10, 10) in a parent with a known palette and font, so tests
// can name exact pixels. The members are destroyed in reverse order: the counter goes first, then
// the parent, which deletes the bar.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent_ = std::make_unique<QWidget>();
        // Set on the parent only; the bar inherits it. Highlight becomes the bar, Dark its
        // background, ButtonText the text and Base the text on the bar.
        QPalette pal;
        pal.setColor(QPalette::Highlight, QColor(kBar));
        pal.setColor(QPalette::Dark, QColor(kBack));
        pal.setColor(QPalette::ButtonText, QColor(kText));
        pal.setColor(QPalette::Base, QColor(kTextOnBar));
        pal.setColor(QPalette::Window, QColor(kParent));
        parent_->setPalette(pal);
        parent_->setAutoFillBackground(true);
        QFont font = parent_->font();
        // Antialiasing would blend text into its background and give colours that are none of the
        // five, which the pixel checks would reject.
        font.setStyleStrategy(QFont::NoAntialias);
        font.setPixelSize(14);
        parent_->setFont(font);
        parent_->resize(320, 40);
        bar_ = new CTextProgressCtrl(parent_.get());
        SetControlId(bar_, 1007);
        bar_->setGeometry(10, 10, 200, 20);
        ASSERT_TRUE(ShowAndActivate(parent_.get()));
        // Installed after the window is shown, so the paints of its first exposure are not
        // counted.
        bar_->installEventFilter(&paints_);
    }

    std::unique_ptr<QWidget> parent_;
    // Owned by parent_ through Qt's parent and child relation.
    CTextProgressCtrl* bar_ = nullptr;
    PaintCounter paints_;
};

TEST_F(ProgressTest, ColoursComeFromThePalette) {
    EXPECT_EQ(FindControlById<CTextProgressCtrl>(parent_.get(), 1007), bar_);
    EXPECT_EQ(bar_->BarColour().rgb(), kBar);
    EXPECT_EQ(bar_->BackColour().rgb(), kBack);
    EXPECT_EQ(bar_->TextColour().rgb(), kText);
    EXPECT_EQ(bar_->TextOnBarColour().rgb(), kTextOnBar);
}

// Half of 200 pixels is 100, so columns 0 to 99 are filled and 100 to 199 are not. The corners
// check the fill away from the centred text; the loop then allows just two colours on each side
// and counts the text pixels of both.
TEST_F(ProgressTest, FiftyFillsTheLeftHalfAndTheTextChangesColourAtTheEdge) {
    bar_->SetRange(0, 100);
    bar_->SetPos(50);
    EXPECT_EQ(bar_->DisplayText(), QStringLiteral("50%"));
    const QImage seen = Grab(bar_);
    ASSERT_EQ(seen.size(), QSize(200, 20));
    EXPECT_EQ(seen.pixel(0, 0), kBar);
    EXPECT_EQ(seen.pixel(99, 19), kBar);
    EXPECT_EQ(seen.pixel(100, 0), kBack);
    EXPECT_EQ(seen.pixel(199, 19), kBack);

    int onBar = 0, offBar = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 200; ++x) {
            const QRgb p = seen.pixel(x, y);
            if (x < 100) {
                ASSERT_TRUE(p == kBar || p == kTextOnBar) << x << "," << y;
                onBar += p == kTextOnBar;
            } else {
                ASSERT_TRUE(p == kBack || p == kText) << x << "," << y;
                offBar += p == kText;
            }
        }
    }
    // "50%" is centred over the edge: part of it on each side.
    EXPECT_GT(onBar, 10);
    EXPECT_GT(offBar, 10);
}

// Row 1 is checked over the full width, and the text colour is allowed there in case a glyph
// reaches that high.
TEST_F(ProgressTest, MaximumFillsTheWholeBar) {
    bar_->SetRange(0, 100);
    bar_->SetPos(100);
    EXPECT_EQ(bar_->DisplayText(), QStringLiteral("100%"));
    const QImage seen = Grab(bar_);
    for (int x = 0; x < 200; ++x) {
        const QRgb p = seen.pixel(x, 1);
        ASSERT_TRUE(p == kBar || p == kTextOnBar) << x;
    }
    EXPECT_EQ(seen.pixel(199, 19), kBar);
}

// 999 of 1000 is 99.9 percent and shows as 99%, not rounded up to 100%.
TEST_F(ProgressTest, PercentageIsTruncated) {
    bar_->SetRange(0, 1000);
    bar_->SetPos(999);
    EXPECT_EQ(bar_->DisplayText(), QStringLiteral("99%"));
    // The percentage counts from the minimum: -25 lies 25 steps above -50 in a range of 100, which
    // gives 25%.
    bar_->SetRange(-50, 50);
    bar_->SetPos(-25);
    EXPECT_EQ(bar_->DisplayText(), QStringLiteral("25%"));
}

// The shown percentage is clamped: 250 reads as 100% and -20 as 0%. At 0% even the leftmost column
// keeps the background colour.
TEST_F(ProgressTest, PositionsOutsideTheRangeStayWithinTheBar) {
    bar_->SetRange(0, 100);
    bar_->SetPos(250);
    EXPECT_EQ(bar_->DisplayText(), QStringLiteral("100%"));
    bar_->SetPos(-20);
    EXPECT_EQ(bar_->DisplayText(), QStringLiteral("0%"));
    EXPECT_EQ(Grab(bar_).pixel(0, 0), kBack);
}

TEST_F(ProgressTest, TextReplacesThePercentageAndEmptyBringsItBack) {
    bar_->SetRange(0, 100);
    bar_->SetPos(50);
    // Kept for comparison, so the last check can show that clearing the text restores the same
    // picture, pixel by pixel.
    const QImage percentage = Grab(bar_);
    bar_->setText(QStringLiteral("正在写入数据"));
    EXPECT_EQ(bar_->text(), QStringLiteral("正在写入数据"));
    EXPECT_EQ(bar_->DisplayText(), QStringLiteral("正在写入数据"));
    EXPECT_NE(Grab(bar_), percentage);
    bar_->setText(QString());
    EXPECT_EQ(bar_->DisplayText(), QStringLiteral("50%"));
    EXPECT_EQ(Grab(bar_), percentage);
}

TEST_F(ProgressTest, TheSameTextTwiceDoesNotRepaint) {
    // A text is painted at once or, soon after a paint, a little later:
    // each step waits for its paint and then for that while to pass.
    const auto paintsAfterAWhile = [&](int expected) {
        // Waits up to 1000 ms for the expected paint, then 100 ms more, so that a surplus paint
        // would be counted too.
        EXPECT_TRUE(QTest::qWaitFor([&] { return paints_.count >= expected; }, 1000));
        QTest::qWait(100);
        return paints_.count;
    };
    Settle();
    // Lets a delayed paint left over from showing the bar pass; after the reset it would be taken
    // for a paint of the text.
    QTest::qWait(100);
    paints_.count = 0;
    bar_->setText(QStringLiteral("下载进度"));
    EXPECT_EQ(paintsAfterAWhile(1), 1);
    bar_->setText(QStringLiteral("下载进度"));
    QTest::qWait(100);
    EXPECT_EQ(paints_.count, 1);
    bar_->setText(QStringLiteral("下载完成"));
    EXPECT_EQ(paintsAfterAWhile(2), 2);
    EXPECT_EQ(bar_->DisplayText(), QStringLiteral("下载完成"));
}

TEST_F(ProgressTest, TextsFasterThanAnyoneReadsArePaintedOnceForTheLast) {
    bar_->SetRange(0, 100);
    Settle();
    bar_->setText(QStringLiteral("已更新 0.00%"));
    Settle();
    paints_.count = 0;
    // Within one pass of the event loop: one paint, of the last text.
    for (int i = 1; i <= 50; ++i) {
        // Nothing in this loop runs the event loop, so each text replaces the one before it until
        // "50.00%" is left.
        bar_->setText(QStringLiteral("已更新 %1.00%").arg(i));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints_.count >= 1; }, 1000));
    // A second, late paint would show up in the count during this wait.
    QTest::qWait(100);
    EXPECT_EQ(paints_.count, 1);
    EXPECT_EQ(bar_->DisplayText(), QStringLiteral("已更新 50.00%"));
}

TEST_F(ProgressTest, EmptyRangeDrawsNothingAndDoesNotRepaintOverAndOver) {
    bar_->SetRange(5, 5);
    bar_->SetPos(5);
    bar_->update();
    Settle();
    // If painting an empty range asked for another paint, the two further Settle calls would raise
    // the count above this value.
    const int settled = paints_.count;
    Settle();
    Settle();
    EXPECT_EQ(paints_.count, settled);
    // The parent's background shows where the bar is.
    const QImage seen = Grab(parent_.get());
    // In the parent's coordinates the bar covers x 10 to 209 and y 10 to 29, so these are its
    // first and last corners and its centre.
    EXPECT_EQ(seen.pixel(10, 10), kParent);
    EXPECT_EQ(seen.pixel(209, 29), kParent);
    EXPECT_EQ(seen.pixel(110, 20), kParent);
}

// The filled width is the truncated share of the bar's width: 500 of 1000 on 200 pixels is 100,
// 502 gives 100.4 and stays at 100, 505 gives 101. SetPos returns the position before the call,
// and a call that paints nothing still stores its value, as the returned 502 shows. The counts
// right after SetPos are read without running the event loop, so those paints happen inside the
// call.
TEST_F(ProgressTest, RepaintsOnlyWhenTheFilledWidthChanges) {
    bar_->SetRange(0, 1000);
    Settle();
    paints_.count = 0;
    EXPECT_EQ(bar_->SetPos(500), 0); // 100 pixels: painted at once
    EXPECT_EQ(paints_.count, 1);
    EXPECT_EQ(bar_->SetPos(502), 500); // still 100 pixels
    Settle();
    EXPECT_EQ(paints_.count, 1);
    EXPECT_EQ(bar_->SetPos(505), 502); // 101 pixels
    EXPECT_EQ(paints_.count, 2);
    EXPECT_EQ(bar_->GetPos(), 505);

    bar_->resize(300, 20);
    Settle();
    // The paint caused by the resize itself is done by now and must not count.
    paints_.count = 0;
    bar_->SetPos(505); // the same position, but the first after a resize
    EXPECT_EQ(paints_.count, 1);
    bar_->SetPos(505);
    EXPECT_EQ(paints_.count, 1);
}

// Here size is the buffer size given to GetText, and copied is the byte count it returns, without
// the terminating zero.
struct TextCopyCase {
    const char* text;
    int size;
    int copied;
    const char* expected;
};

void PrintTo(const TextCopyCase& c, std::ostream* os) {
    *os << "'" << c.text << "' into " << c.size;
}

// ProgressTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ProgressTextCopyTest : public ProgressTest,
                             public ::testing::WithParamInterface<TextCopyCase> {};

// One byte is kept for the terminating zero and no character is split. "写入" into 6 leaves room for
// 5 bytes, so one character of 3 is copied; into 3 it leaves 2 bytes, so none is.
TEST_P(ProgressTextCopyTest, CopiesAtMostSizeLessOneBytes) {
    const TextCopyCase& c = GetParam();
    bar_->setText(QString::fromUtf8(c.text));
    // Holds the largest size in the table. The 'x' fill makes a missing terminator or a write at
    // size 0 visible.
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(bar_->GetText(buffer, c.size), c.copied);
    if (c.size > 0) {
        EXPECT_EQ(std::string(buffer), std::string(c.expected));
    } else {
        EXPECT_EQ(buffer[0], 'x'); // nothing written
    }
}

// "写入" is two characters of three bytes each.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ProgressTextCopyTest,
    ::testing::Values(TextCopyCase{"abc", 0, 0, ""}, TextCopyCase{"abc", 1, 0, ""},
                      TextCopyCase{"abc", 3, 2, "ab"}, TextCopyCase{"abc", 4, 3, "abc"},
                      TextCopyCase{"abc", 32, 3, "abc"}, TextCopyCase{"写入", 7, 6, "写入"},
                      TextCopyCase{"写入", 6, 3, "写"}, TextCopyCase{"写入", 3, 0, ""},
                      TextCopyCase{"", 8, 0, ""}));

} // namespace
