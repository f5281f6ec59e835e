// The province dialog on the offscreen platform: its controls and layout,
// the capacity rule for every box, the capacity line, OK, "清空", repeated
// showings and a map that does not decode. Packages come from the package
// writer; every message box is answered by the test.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextLayout>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/province_dialog.h"
#include "app/ui_language.h"
#include "core/text_codec.h"
#include "package/package_writer.h"
#include "resources/map_picture.h"
#include "session/province_dialog_layout.h"
#include "session/update_texts.h"
#include "tests/app/dialog_harness.h"
#include "tests/package/package_fixtures.h"
#include "tests/support/qt_environment.h"

namespace {

const auto* const g_qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

enum { kBeijing = 0, kShanghai = 1, kHubei = 19, kGuangdong = 27, kMacau = 32, kTaiwan = 33 };

struct Province {
    int index;
    uint32_t bytes;
};

// A package whose province data holds one entry per given province, in the
// order given. Record size 1 by default, so that any byte count can be had.
PackagePtr ProvincePackage(const std::vector<Province>& provinces, uint32_t recordSize = 1) {
    PackageRecipe recipe;
    recipe.label = "Corvella/Tinhound";
    recipe.provinceData.present = !provinces.empty();
    recipe.provinceData.recordSize = recordSize;
    recipe.provinceData.stamp = 1717200000u;
    for (const Province& p : provinces) {
        recipe.provinceData.entries.push_back(
            {kProvinceTable[p.index],
             ProvinceRecords(p.bytes / recordSize, recordSize, 40u + p.index)});
    }
    return LoadBytes(BuildOrFail(recipe));
}

QString Utf8(const std::string& text) { return QString::fromStdString(text); }
QString Gbk(const std::string& gbk) { return Utf8(GbkToUtf8(gbk)); }

QString CapacityText(uint32_t capacityK, uint32_t tickedK) {
    char text[512];
    std::snprintf(text, sizeof text, PROVINCE_CAPACITY_FORMAT, static_cast<int>(capacityK),
                  static_cast<int>(tickedK));
    return Gbk(text);
}

// The dialog's texts in one language.
struct Language {
    UiLanguage language;
    const char* suffix; // of the picture names
    QString (*capacity)(uint32_t capacityK, uint32_t tickedK);
    QString beijing; // box 2000 with 1,000K of data
};

QString EnglishCapacityText(uint32_t capacityK, uint32_t tickedK) {
    return QString::asprintf(
        "Room for %dK of province data; tick provinces on the map within it. Ticked: %dK.",
        static_cast<int>(capacityK), static_cast<int>(tickedK));
}

const Language kLanguages[] = {
    {UiLanguage::Chinese, "", CapacityText, QString::fromUtf8("北京1000K")},
    {UiLanguage::English, "_en", EnglishCapacityText, QStringLiteral("Beijing 1000K")},
};

// The window's language while it lives; Chinese again afterwards.
class InLanguage {
public:
    explicit InLanguage(UiLanguage language) { EXPECT_TRUE(InstallUiLanguage(language)); }
    ~InLanguage() { InstallUiLanguage(UiLanguage::Chinese); }
};

QCheckBox* Box(const QWidget* dialog, int province) {
    return Control<QCheckBox>(dialog, PROVINCE_ID_FIRST_BOX + province);
}

QString BoxText(const QWidget* dialog, int province) { return Box(dialog, province)->text(); }

QString LabelText(const QWidget* dialog) {
    return Control<QLabel>(dialog, PROVINCE_ID_CAPACITY)->text();
}

// The family of the font that draws the first Chinese character of `text`.
QString ChineseFamily(const QString& text, const QFont& font) {
    QTextLayout layout(text.left(1), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    return runs.isEmpty() ? QString() : runs.first().rawFont().familyName();
}

QRect IndicatorRect(const QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
}

// A user's click on a box's tick square.
void ClickBox(const QWidget* dialog, int province) {
    QCheckBox* box = Box(dialog, province);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, IndicatorRect(box).center());
}

void ClickButton(const QWidget* dialog, int id) {
    QTest::mouseClick(Control<QPushButton>(dialog, id), Qt::LeftButton);
}

std::vector<int> TickedBoxes(const QWidget* dialog) {
    std::vector<int> ticked;
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        if (Box(dialog, i)->isChecked()) {
            ticked.push_back(i);
        }
    }
    return ticked;
}

ProvinceFlags Flags(std::initializer_list<int> chosen) {
    ProvinceFlags flags{};
    for (int i : chosen) {
        flags[i] = 1;
    }
    return flags;
}

ProvinceFlags Selected(const CDialogProvince& dialog) {
    ProvinceFlags flags{};
    std::copy(std::begin(dialog.m_selected), std::end(dialog.m_selected), flags.begin());
    return flags;
}

class ProvinceDialogTest : public ::testing::Test {
protected:
    // One showing of `dialog` with `step` run inside it; the dialog's result.
    int Show(CDialogProvince& dialog, const UpdatePackage* package, uint32_t capacity,
             std::function<void()> step) {
        dialog.m_package = package;
        dialog.m_capacity = capacity;
        WhenShown(&dialog, std::move(step));
        return dialog.DoModal();
    }

    MessageBoxAnswerer answerer;
};

TEST_F(ProvinceDialogTest, ShowsTheTemplateWithSizesAndTheCapacityLine) {
    PackagePtr package = ProvincePackage({{kBeijing, 1500000}, {kShanghai, 1023}, {kHubei, 4096}});
    ASSERT_NE(package, nullptr);
    CDialogProvince dialog;
    Show(dialog, package.get(), 2000000, [&] {
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("省份选择"));
        EXPECT_EQ(dialog.size(), QSize(kProvinceMapWidth, kProvinceMapHeight));
        EXPECT_EQ(BoxText(&dialog, kBeijing), QString::fromUtf8("北京1464K"));
        EXPECT_EQ(BoxText(&dialog, kShanghai), QString::fromUtf8("上海0K")); // truncated
        EXPECT_EQ(BoxText(&dialog, kHubei), QString::fromUtf8("湖北4K"));
        EXPECT_EQ(BoxText(&dialog, kTaiwan), QString::fromUtf8("台湾0K"));
        EXPECT_EQ(LabelText(&dialog),
                  QString::fromUtf8("分省数据包，最多可储存（1953K)数据，超过无法升级，"
                                    "请在地图上勾选。已勾选(0K)。"));
        EXPECT_TRUE(TickedBoxes(&dialog).empty());

        // OK and "清空" are the only buttons: no Cancel.
        QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 2);
        auto* ok = Control<QPushButton>(&dialog, PROVINCE_ID_OK);
        auto* clear = Control<QPushButton>(&dialog, PROVINCE_ID_CLEAR);
        ASSERT_NE(ok, nullptr);
        ASSERT_NE(clear, nullptr);
        EXPECT_EQ(ok->text(), QString::fromUtf8("确定"));
        EXPECT_TRUE(ok->isDefault());
        EXPECT_EQ(clear->text(), QString::fromUtf8("清空"));

        // The two hidden controls exist and stay hidden.
        auto* advice = Control<QLabel>(&dialog, PROVINCE_ID_ADVICE);
        auto* national = Control<QCheckBox>(&dialog, PROVINCE_ID_NATIONAL_PACK);
        ASSERT_NE(advice, nullptr);
        ASSERT_NE(national, nullptr);
        EXPECT_TRUE(advice->isHidden());
        EXPECT_TRUE(national->isHidden());

        // The capacity line: red Arial on white.
        auto* label = Control<QLabel>(&dialog, PROVINCE_ID_CAPACITY);
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        EXPECT_EQ(label->palette().color(QPalette::Window), QColor(Qt::white));
        EXPECT_TRUE(label->autoFillBackground());
        EXPECT_EQ(label->font().families().value(0), QString("Arial"));
        EXPECT_NEAR(QFontMetricsF(label->font()).height(), 15.0, 1.0); // cell height 15
        // Chinese comes out in the WenQuanYi font.
        EXPECT_EQ(ChineseFamily(label->text(), label->font()), QString("WenQuanYi Micro Hei"));
        EXPECT_EQ(ChineseFamily(BoxText(&dialog, kBeijing), Box(&dialog, kBeijing)->font()),
                  QString("WenQuanYi Micro Hei"));
        EXPECT_EQ(national->palette().color(QPalette::WindowText), QColor(0, 255, 0));
        EXPECT_EQ(Box(&dialog, kBeijing)->palette().color(QPalette::WindowText),
                  dialog.palette().color(QPalette::WindowText));
    });
}

QImage MapPicture() {
    QImage map;
    map.loadFromData(kProvinceMapPng, static_cast<int>(kProvinceMapPngSize), "PNG");
    return map.convertToFormat(QImage::Format_RGB32);
}

QRect TemplateRect(int x, int y, int width, int height) {
    const double sx = double(kProvinceMapWidth) / kProvinceDialogWidthUnits;
    const double sy = double(kProvinceMapHeight) / kProvinceDialogHeightUnits;
    return QRect(qRound(x * sx), qRound(y * sy), qRound(width * sx), qRound(height * sy));
}

// The box texts fit, inside the dialog, clear of every other tick square; a
// box that had to move left for its text keeps its tick square on the
// province the map puts under it at its template place.
void ExpectBoxesReadable(const QWidget* dialog, const QImage& map) {
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        SCOPED_TRACE(kProvinceBoxes[i].name);
        QCheckBox* box = Box(dialog, i);
        const ProvinceBox& t = kProvinceBoxes[i];
        const QRect home = TemplateRect(t.x, t.y, t.width, t.height);
        EXPECT_EQ(box->y(), home.y());
        EXPECT_EQ(box->height(), home.height());
        EXPECT_GE(box->width(), box->sizeHint().width());
        EXPECT_GE(box->x(), 0);
        EXPECT_LE(box->geometry().right(), kProvinceMapWidth - 1);
        // Its tick square stays at its template place or moves left a little
        // (its text may go to the left of it where the map is crowded).
        const QRect square = IndicatorRect(box);
        const QPoint tick = square.translated(box->pos()).center();
        QCheckBox templateBox;
        templateBox.setFont(box->font());
        templateBox.setGeometry(home);
        const QPoint homeTick = IndicatorRect(&templateBox).translated(home.topLeft()).center();
        EXPECT_LE(tick.x(), homeTick.x());
        EXPECT_GE(tick.x(), homeTick.x() - 20);
        // Its row: the height of its tick square, over the whole box.
        const QRect content(box->x(), box->y() + square.y(), box->sizeHint().width(),
                            square.height());
        for (int j = 0; j < PROVINCE_COUNT; ++j) {
            QCheckBox* other = Box(dialog, j);
            if (j != i) {
                EXPECT_FALSE(content.intersects(IndicatorRect(other).translated(other->pos())))
                    << "runs into " << kProvinceBoxes[j].name;
            }
        }
        for (int x = tick.x(); x < homeTick.x(); ++x) {
            ASSERT_EQ(map.pixel(x, tick.y()), map.pixel(homeTick)) << "moved off its province";
        }
    }
}

// Every control sits at its template place scaled to the map; a box whose
// text needs more room grows to the right, and nothing is cut off, even with
// the longest texts a package gives, in Chinese and in English.
TEST_F(ProvinceDialogTest, LayoutFollowsTheTemplateAndCutsNoText) {
    // Four-digit sizes everywhere (digits are all equally wide).
    std::vector<Province> provinces;
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        provinces.push_back({i, 1000u * 1024u});
    }
    PackagePtr package = ProvincePackage(provinces, 1024);
    const QImage map = MapPicture();
    for (const Language& l : kLanguages) {
        SCOPED_TRACE(l.suffix);
        InLanguage language(l.language);
        CDialogProvince dialog;
        Show(dialog, package.get(), 0xFFFFFFFFu, [&] {
            ExpectBoxesReadable(&dialog, map);
            ExpectReadable(&dialog, l.language == UiLanguage::English);
            for (const ProvinceDialogControl& t : kProvinceDialogControls) {
                if (t.id != PROVINCE_ID_CAPACITY) {
                    EXPECT_EQ(FindControl(&dialog, t.id)->geometry(),
                              TemplateRect(t.x, t.y, t.width, t.height))
                        << t.id;
                }
            }
            // The capacity line at its widest fits and does not reach "清空".
            auto* label = Control<QLabel>(&dialog, PROVINCE_ID_CAPACITY);
            EXPECT_EQ(label->text(), l.capacity(4194303, 0));
            EXPECT_EQ(label->pos(), TemplateRect(7, 6, 373, 11).topLeft());
            EXPECT_GE(label->width(), label->sizeHint().width());
            EXPECT_LT(label->geometry().right(), FindControl(&dialog, PROVINCE_ID_CLEAR)->x());
            EXPECT_EQ(BoxText(&dialog, kBeijing), l.beijing);
            EXPECT_TRUE(SavePicture(&dialog, QStringLiteral(KV_SCREENSHOT_DIR) +
                                                 "/province_dialog_crowded" + l.suffix + ".png"));
        });
    }
}

// A screen reader's toggle action ticks a box as a click does, with the
// capacity rule: a tick within the capacity stays and the line follows, one
// beyond it is refused with the message. The boxes, buttons and line have
// names and descriptions.
TEST_F(ProvinceDialogTest, TheToggleActionTicksABoxAsAClickDoes) {
    PackagePtr package = ProvincePackage({{kBeijing, 3000}, {kShanghai, 5000}});
    CDialogProvince dialog;
    MessageBoxAnswerer answerer;
    Show(dialog, package.get(), 4096, [&] {
        QAccessibleInterface* beijing =
            QAccessible::queryAccessibleInterface(Box(&dialog, kBeijing));
        ASSERT_NE(beijing, nullptr);
        EXPECT_EQ(beijing->role(), QAccessible::CheckBox);
        EXPECT_EQ(beijing->text(QAccessible::Name), QString::fromUtf8("北京2K"));
        EXPECT_FALSE(beijing->text(QAccessible::Description).isEmpty());
        ASSERT_NE(beijing->actionInterface(), nullptr);
        const QString toggle = QAccessibleActionInterface::toggleAction();
        ASSERT_TRUE(beijing->actionInterface()->actionNames().contains(toggle));
        beijing->actionInterface()->doAction(toggle);
        EXPECT_EQ(TickedBoxes(&dialog), std::vector<int>({kBeijing}));
        EXPECT_TRUE(beijing->state().checked);
        EXPECT_EQ(LabelText(&dialog), CapacityText(4, 2));
        EXPECT_TRUE(answerer.seen().empty());

        QAccessibleInterface* shanghai =
            QAccessible::queryAccessibleInterface(Box(&dialog, kShanghai));
        shanghai->actionInterface()->doAction(toggle); // 8,000 bytes: beyond 4,096
        EXPECT_EQ(TickedBoxes(&dialog), std::vector<int>({kBeijing}));
        EXPECT_EQ(LabelText(&dialog), CapacityText(4, 2));
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].text, Gbk(PROVINCE_TEXT_OVER_CAPACITY));

        beijing->actionInterface()->doAction(toggle); // unticking never fails
        EXPECT_TRUE(TickedBoxes(&dialog).empty());
        EXPECT_EQ(LabelText(&dialog), CapacityText(4, 0));
        ExpectReadable(&dialog, false);
        EXPECT_FALSE(dialog.accessibleDescription().isEmpty());
    });
}

// For every province in turn: with a total equal to the capacity to the byte
// the tick stays; with one byte less of capacity the same tick is refused,
// only that box goes back and the line keeps the total from before.
TEST_F(ProvinceDialogTest, CapacityRuleForEveryProvince) {
    std::vector<Province> provinces;
    auto bytes = [](int i) { return 2048u + 517u * static_cast<uint32_t>(i); };
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        provinces.push_back({i, bytes(i)});
    }
    PackagePtr package = ProvincePackage(provinces);
    CDialogProvince dialog;
    for (int p = 0; p < PROVINCE_COUNT; ++p) {
        SCOPED_TRACE(kProvinceBoxes[p].name);
        const int other = (p + 1) % PROVINCE_COUNT;
        const uint32_t total = bytes(p) + bytes(other);

        answerer.clear();
        int result = Show(dialog, package.get(), total, [&] {
            ClickBox(&dialog, other);
            ClickBox(&dialog, p);
            EXPECT_EQ(TickedBoxes(&dialog).size(), 2u);
            EXPECT_EQ(LabelText(&dialog), CapacityText(total >> 10, total >> 10));
            ClickButton(&dialog, PROVINCE_ID_OK);
        });
        EXPECT_EQ(result, CDialogProvince::IDOK);
        EXPECT_TRUE(answerer.seen().empty());
        EXPECT_EQ(Selected(dialog), Flags({p, other}));

        answerer.clear();
        result = Show(dialog, package.get(), total - 1, [&] {
            ClickBox(&dialog, other);
            ClickBox(&dialog, p);
            EXPECT_EQ(TickedBoxes(&dialog), std::vector<int>{other});
            EXPECT_EQ(LabelText(&dialog), CapacityText((total - 1) >> 10, bytes(other) >> 10));
            ClickButton(&dialog, PROVINCE_ID_OK);
        });
        EXPECT_EQ(result, CDialogProvince::IDOK);
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].text,
                  QString::fromUtf8("选择的省份数据已超过设备可保存大小。"));
        EXPECT_EQ(answerer.seen()[0].title, QString::fromUtf8("省份选择"));
        EXPECT_EQ(answerer.seen()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::NoIcon);
        EXPECT_EQ(dialog.m_selected[p], 0);
        EXPECT_EQ(dialog.m_selected[other], 1);
    }
}

// The line shows the kilobytes of the byte total, not the sum of the boxes'
// truncated kilobytes.
TEST_F(ProvinceDialogTest, LineTotalIsTheKilobytesOfTheByteTotal) {
    PackagePtr package = ProvincePackage({{kBeijing, 1023}, {kShanghai, 1023}});
    CDialogProvince dialog;
    Show(dialog, package.get(), 4096, [&] {
        EXPECT_EQ(BoxText(&dialog, kBeijing), QString::fromUtf8("北京0K"));
        ClickBox(&dialog, kBeijing);
        EXPECT_EQ(LabelText(&dialog), CapacityText(4, 0));
        ClickBox(&dialog, kShanghai);
        EXPECT_EQ(LabelText(&dialog), CapacityText(4, 1)); // 2,046 bytes
        ClickBox(&dialog, kBeijing);                       // unticking always passes
        EXPECT_EQ(LabelText(&dialog), CapacityText(4, 0));
    });
    EXPECT_TRUE(answerer.seen().empty());
}

// Without province entries, or with a capacity of 0, boxes showing "0K" can
// all be ticked; a province with data is refused at capacity 0.
TEST_F(ProvinceDialogTest, ZeroSizesAndZeroCapacity) {
    struct Case {
        const char* name;
        std::vector<Province> provinces;
        bool packageGiven;
    };
    const Case cases[] = {
        {"no province data", {}, true},
        {"no package", {}, false},
        {"only Hubei has data", {{kHubei, 1}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackagePtr package = ProvincePackage(c.provinces);
        ASSERT_NE(package, nullptr);
        CDialogProvince dialog;
        answerer.clear();
        int result = Show(dialog, c.packageGiven ? package.get() : nullptr, 0, [&] {
            for (int i = 0; i < PROVINCE_COUNT; ++i) {
                EXPECT_EQ(BoxText(&dialog, i), QString::fromUtf8(kProvinceBoxes[i].name) + "0K");
                ClickBox(&dialog, i);
            }
            EXPECT_EQ(LabelText(&dialog), CapacityText(0, 0));
            ClickButton(&dialog, PROVINCE_ID_OK);
        });
        EXPECT_EQ(result, CDialogProvince::IDOK);
        for (int i = 0; i < PROVINCE_COUNT; ++i) {
            EXPECT_EQ(dialog.m_selected[i], c.provinces.empty() || i != kHubei ? 1 : 0) << i;
        }
        EXPECT_EQ(answerer.seen().size(), c.provinces.empty() ? 0u : 1u);
    }
}

// The boxes labelled 澳门 and 台湾 report and select table entries 32 and 33.
TEST_F(ProvinceDialogTest, MacauAndTaiwanSelectTheirOwnEntries) {
    PackagePtr package = ProvincePackage({{kTaiwan, 5 * 1024}, {kMacau, 3 * 1024}});
    for (int province : {int(kMacau), int(kTaiwan)}) {
        CDialogProvince dialog;
        std::optional<ProvinceFlags> flags;
        WhenShown(&dialog, [&] {
            EXPECT_EQ(BoxText(&dialog, kMacau), QString::fromUtf8("澳门3K"));
            EXPECT_EQ(BoxText(&dialog, kTaiwan), QString::fromUtf8("台湾5K"));
            ClickBox(&dialog, province);
            ClickButton(&dialog, PROVINCE_ID_OK);
        });
        flags = dialog.ChooseProvinces(package.get(), 8 * 1024);
        ASSERT_TRUE(flags.has_value());
        EXPECT_EQ(*flags, Flags({province}));
        EXPECT_EQ(dialog.m_confirmed, 1);
        EXPECT_EQ(dialog.m_package, nullptr); // borrowed for the call only
    }
}

TEST_F(ProvinceDialogTest, ClearUnticksEverythingAndRewritesTheLine) {
    PackagePtr package = ProvincePackage({{kBeijing, 2048}, {kGuangdong, 3072}});
    CDialogProvince dialog;
    Show(dialog, package.get(), 8192, [&] {
        ClickButton(&dialog, PROVINCE_ID_CLEAR); // nothing ticked yet
        EXPECT_TRUE(TickedBoxes(&dialog).empty());
        EXPECT_EQ(LabelText(&dialog), CapacityText(8, 0));
        ClickBox(&dialog, kBeijing);
        ClickBox(&dialog, kGuangdong);
        EXPECT_EQ(LabelText(&dialog), CapacityText(8, 5));
        ClickButton(&dialog, PROVINCE_ID_CLEAR);
        EXPECT_TRUE(TickedBoxes(&dialog).empty());
        EXPECT_EQ(LabelText(&dialog), CapacityText(8, 0));
        // The cleared choice is what OK sees.
        ClickBox(&dialog, kGuangdong);
        ClickButton(&dialog, PROVINCE_ID_OK);
    });
    EXPECT_EQ(Selected(dialog), Flags({kGuangdong}));
}

// OK with nothing ticked writes all-zero flags and keeps the dialog open; a
// later tick and OK overwrite them.
TEST_F(ProvinceDialogTest, OkNeedsOneProvince) {
    PackagePtr package = ProvincePackage({{kBeijing, 2048}, {kHubei, 1024}});
    CDialogProvince dialog;
    ASSERT_EQ(Show(dialog, package.get(), 8192,
                   [&] {
                       ClickBox(&dialog, kBeijing);
                       ClickButton(&dialog, PROVINCE_ID_OK);
                   }),
              CDialogProvince::IDOK);
    ASSERT_EQ(dialog.m_selected[kBeijing], 1);

    answerer.clear();
    int result = Show(dialog, package.get(), 8192, [&] {
        dialog.m_confirmed = 0;
        ClickButton(&dialog, PROVINCE_ID_OK);
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].text, QString::fromUtf8("至少需选择一个省数据！"));
        EXPECT_EQ(answerer.seen()[0].title, QString::fromUtf8("省份选择"));
        EXPECT_EQ(answerer.seen()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.m_confirmed, 1);
        EXPECT_EQ(Selected(dialog), Flags({}));
        // Enter presses OK as well.
        ClickBox(&dialog, kHubei);
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(result, CDialogProvince::IDOK);
    EXPECT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(dialog.m_selected[kHubei], 1);
    EXPECT_EQ(dialog.m_selected[kBeijing], 0);
}

// The close box, Esc and a rejection end the dialog without a choice; the
// flags of the last OK stay.
TEST_F(ProvinceDialogTest, CloseBoxAndEscGiveNoChoice) {
    PackagePtr package = ProvincePackage({{kBeijing, 2048}});
    CDialogProvince dialog;
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"close box", [&] { dialog.close(); }},
        {"Esc", [&] { QTest::keyClick(dialog.focusWidget(), Qt::Key_Escape); }},
        {"rejected", [&] { dialog.reject(); }},
    };
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        dialog.m_selected[5] = 7; // left from an earlier choice
        WhenShown(&dialog, [&] {
            ClickBox(&dialog, kBeijing);
            close();
            EXPECT_FALSE(dialog.isVisible());
        });
        EXPECT_FALSE(dialog.ChooseProvinces(package.get(), 8192).has_value());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(dialog.m_selected[kBeijing], 0);
        EXPECT_EQ(dialog.m_selected[5], 7);
    }
}

// A second request while the dialog is open is refused and leaves the open
// choice alone.
TEST_F(ProvinceDialogTest, RequestWhileOpenIsRefused) {
    PackagePtr package = ProvincePackage({{kBeijing, 2048}});
    CDialogProvince dialog;
    std::optional<ProvinceFlags> nested = Flags({});
    WhenShown(&dialog, [&] {
        ClickBox(&dialog, kBeijing);
        nested = dialog.ChooseProvinces(package.get(), 100);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(TickedBoxes(&dialog), std::vector<int>{kBeijing});
        EXPECT_EQ(LabelText(&dialog), CapacityText(8, 2));
        ClickButton(&dialog, PROVINCE_ID_OK);
    });
    std::optional<ProvinceFlags> flags = dialog.ChooseProvinces(package.get(), 8192);
    EXPECT_FALSE(nested.has_value());
    ASSERT_TRUE(flags.has_value());
    EXPECT_EQ(*flags, Flags({kBeijing}));
}

// Each showing starts unticked, with one size suffix on every box.
TEST_F(ProvinceDialogTest, EveryShowingStartsAfresh) {
    PackagePtr first = ProvincePackage({{kBeijing, 2048}, {kHubei, 1024}});
    PackagePtr second = ProvincePackage({{kBeijing, 7168}});
    CDialogProvince dialog;
    Show(dialog, first.get(), 8192, [&] {
        ClickBox(&dialog, kBeijing);
        ClickBox(&dialog, kHubei);
        ClickButton(&dialog, PROVINCE_ID_OK);
    });
    for (int showing = 0; showing < 2; ++showing) {
        Show(dialog, second.get(), 9000, [&] {
            EXPECT_TRUE(TickedBoxes(&dialog).empty());
            EXPECT_EQ(BoxText(&dialog, kBeijing), QString::fromUtf8("北京7K"));
            EXPECT_EQ(BoxText(&dialog, kHubei), QString::fromUtf8("湖北0K"));
            EXPECT_EQ(LabelText(&dialog), CapacityText(8, 0));
            ClickBox(&dialog, kBeijing);
        });
    }
}

// The hidden national-pack box unticks every province when it is ticked.
TEST_F(ProvinceDialogTest, NationalPackBoxUnticksTheProvinces) {
    PackagePtr package = ProvincePackage({{kBeijing, 2048}, {kHubei, 1024}});
    CDialogProvince dialog;
    Show(dialog, package.get(), 8192, [&] {
        auto* national = Control<QCheckBox>(&dialog, PROVINCE_ID_NATIONAL_PACK);
        ClickBox(&dialog, kBeijing);
        ClickBox(&dialog, kHubei);
        national->click(); // ticked: the provinces go
        EXPECT_TRUE(TickedBoxes(&dialog).empty());
        EXPECT_EQ(LabelText(&dialog), CapacityText(8, 0));
        ClickBox(&dialog, kHubei);
        national->click(); // unticked: nothing happens
        EXPECT_EQ(TickedBoxes(&dialog), std::vector<int>{kHubei});
        EXPECT_EQ(LabelText(&dialog), CapacityText(8, 1));
    });
}

// The map is drawn at its own size over the client area; a picture that does
// not decode leaves the dialog working without it.
TEST_F(ProvinceDialogTest, MapDrawnOrMissing) {
    PackagePtr package = ProvincePackage({{kBeijing, 2048}});
    const uint8_t notAPicture[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
    QImage map;
    ASSERT_TRUE(map.loadFromData(kProvinceMapPng, static_cast<int>(kProvinceMapPngSize), "PNG"));
    // A point of the map no control covers, inside the country.
    const QPoint probe(300, 330);
    for (bool decodable : {true, false}) {
        SCOPED_TRACE(decodable ? "map" : "no map");
        CDialogProvince dialog;
        if (!decodable) {
            dialog.SetMapPicture(notAPicture, sizeof notAPicture);
        }
        std::optional<ProvinceFlags> flags;
        WhenShown(&dialog, [&] {
            QImage shot = dialog.grab().toImage();
            ASSERT_EQ(shot.size(), map.size());
            if (decodable) {
                EXPECT_EQ(shot.pixel(probe), map.pixel(probe) | 0xFF000000u);
            } else {
                EXPECT_EQ(QColor(shot.pixel(probe)), dialog.palette().color(QPalette::Window));
            }
            ClickBox(&dialog, kBeijing);
            ClickButton(&dialog, PROVINCE_ID_OK);
        });
        flags = dialog.ChooseProvinces(package.get(), 4096);
        ASSERT_TRUE(flags.has_value());
        EXPECT_EQ(*flags, Flags({kBeijing}));
    }
}

// The pictures to look at: 北京, 上海 and 广东 ticked, the line filled; in
// Chinese and in English.
TEST_F(ProvinceDialogTest, WritesAPictureWithThreeProvincesTicked) {
    const uint32_t kilobytes[PROVINCE_COUNT] = {
        412, 356, 198, 274,  231, 187, 345, 263, 489, 302, 317,  826, 154, 37, 68, 176, 71,
        604, 958, 455, 1032, 421, 512, 338, 447, 259, 571, 1487, 296, 348, 94, 23, 6,   0};
    std::vector<Province> provinces;
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        if (kilobytes[i] > 0) {
            provinces.push_back({i, kilobytes[i] * 1024u + 300u});
        }
    }
    PackagePtr package = ProvincePackage(provinces);
    for (const Language& l : kLanguages) {
        SCOPED_TRACE(l.suffix);
        InLanguage language(l.language);
        CDialogProvince dialog;
        const QString path =
            QStringLiteral(KV_SCREENSHOT_DIR) + "/province_dialog" + l.suffix + ".png";
        Show(dialog, package.get(), 3u * 1024u * 1024u, [&] {
            for (int province : {int(kBeijing), int(kShanghai), int(kGuangdong)}) {
                ClickBox(&dialog, province);
            }
            EXPECT_EQ(LabelText(&dialog), l.capacity(3072, 412 + 356 + 1487));
            ExpectBoxesReadable(&dialog, MapPicture());
            ExpectReadable(&dialog, l.language == UiLanguage::English);
            // Chinese fits at the dialog's font everywhere; the longer English
            // names take a smaller one here and there, never below 9 pixels.
            for (int i = 0; i < PROVINCE_COUNT; ++i) {
                const int size = QFontInfo(Box(&dialog, i)->font()).pixelSize();
                if (l.language == UiLanguage::Chinese) {
                    EXPECT_EQ(size, QFontInfo(dialog.font()).pixelSize()) << kProvinceBoxes[i].name;
                } else {
                    EXPECT_GE(size, 9) << kProvinceBoxes[i].name;
                }
            }
            EXPECT_TRUE(SavePicture(&dialog, path));
        });
        QImage saved(path);
        EXPECT_EQ(saved.size(), QSize(kProvinceMapWidth, kProvinceMapHeight));
    }
}

} // namespace
