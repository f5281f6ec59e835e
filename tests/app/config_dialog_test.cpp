// The settings dialog and the settings command against the simulated
// device's presets, with every dialog and message box answered by the test.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <string>
#include <vector>

#include "app/config_dialog.h"
#include "app/message_box.h"
#include "app/message_prompts.h"
#include "app/settings_dialog_command.h"
#include "app/ui_language.h"
#include "common_z85/device_lock.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/param_page.h"
#include "common_z85/settings_blocks.h"
#include "common_z85/settings_text.h"
#include "core/le.h"
#include "session/config_dialog_template.h"
#include "sim/sim_preset.h"
#include "tests/app/dialog_harness.h"
#include "tests/app/modal_script.h"
#include "tests/common_z85/flash_records.h"
#include "tests/common_z85/sim_fixture.h"
#include "tests/support/qt_environment.h"

namespace {

// Drives the settings command against a simulated device while a script answers the dialogs and
// message boxes in the order they were queued. A test usually loads a preset, queues its answers,
// runs the command, and compares the result, the device's flash and the number of write commands.
// The answers must be queued before the run, because the dialogs block inside it. The flash and
// the context are separate copies: a change made in flash reaches the dialog only after the device
// is read again, while a change in the context never touches the device.
const uint32_t kChecksumLength[6] = {0, 24, 72, 170, 64, 111}; // by layout

// Registered during static initialization, so the environment is in place before any test builds a
// widget. Googletest owns the object and deletes it.
const auto* const g_qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Returns null after a non-fatal failure, because a fatal assertion cannot be used in a function
// that returns a value. Callers therefore follow with ASSERT_NE, which leaves the script step
// before the pointer is used.
CConfigDialog* AsConfig(QDialog* dialog) {
    auto* config = qobject_cast<CConfigDialog*>(dialog);
    EXPECT_NE(config, nullptr) << "expected the settings dialog, got "
                               << dialog->metaObject()->className();
    return config;
}

// Looks a control up by its template id and insists on the widget type. Helpers such as ClickOk
// use the result at once, so the id must name an existing control of type T.
template <typename T> T* ControlOf(CConfigDialog* dialog, int id) {
    T* control = qobject_cast<T*>(dialog->Control(id));
    EXPECT_NE(control, nullptr) << id;
    return control;
}

// isHidden tells whether the control itself was hidden, whatever the state of the dialog around
// it; isVisible would also be false whenever the dialog is not on screen.
bool Shown(CConfigDialog* dialog, int id) { return !dialog->Control(id)->isHidden(); }

// Replaces the text through key events, so the edit reacts as it does to a user. The Delete
// matters for an empty text: keyClicks then sends nothing, and the old contents would stay.
void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Types into the combo box's own line edit, which lets a test enter texts that are not in the
// list, such as letters or 14.
void TypeTimeZone(CConfigDialog* dialog, const QString& text) {
    Type(ControlOf<QComboBox>(dialog, CONFIG_ID_TIME_ZONE)->lineEdit(), text);
}

// The click is handled before this returns. When an entry is refused, the message box opens inside
// the call, and the next script step answers it while the current step is still waiting here.
void ClickOk(CConfigDialog* dialog) { ControlOf<QPushButton>(dialog, CONFIG_ID_OK)->click(); }

void ClickCancel(CConfigDialog* dialog) {
    ControlOf<QPushButton>(dialog, CONFIG_ID_CANCEL)->click();
}

// A change to write: the first band box flipped, then OK.
void ChangeFirstBandAndOk(QDialog* d) {
    CConfigDialog* dialog = AsConfig(d);
    ASSERT_NE(dialog, nullptr);
    dialog->BandBoxes().front()->click();
    ClickOk(dialog);
}

// The texts come in the order of BandBoxes and as UTF-8, so they compare directly with the
// literals in the tests.
std::vector<std::string> BandLabels(CConfigDialog* dialog) {
    std::vector<std::string> labels;
    for (QCheckBox* box : dialog->BandBoxes()) {
        labels.push_back(box->text().toStdString());
    }
    return labels;
}

// Every shown control lies inside the dialog, shows its whole text and
// overlaps no other; the band boxes stand in their two columns at the
// templates' places, each next one 15 pixels below the previous one.
void ExpectLaidOut(CConfigDialog* dialog, int32_t firstColumnCount) {
    QList<QWidget*> shown;
    // Only direct children are taken: their geometry is relative to the dialog, and a nested
    // widget, such as the line edit inside a combo box, would count as overlapping its own parent.
    for (QWidget* w : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!w->isHidden()) {
            shown.append(w);
        }
    }
    for (QWidget* w : shown) {
        std::string id = w->objectName().toStdString();
        EXPECT_TRUE(dialog->rect().contains(w->geometry())) << id;
        // Edits and combo boxes are left out, because the size hint of a line edit does not follow
        // the text it holds.
        if (qobject_cast<QCheckBox*>(w) || qobject_cast<QLabel*>(w) ||
            qobject_cast<QPushButton*>(w)) {
            EXPECT_LE(w->sizeHint().width(), w->width()) << id << " cut off";
            EXPECT_LE(w->sizeHint().height(), w->height()) << id << " cut off";
        }
        for (QWidget* other : shown) {
            if (other != w) {
                EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                    << id << " overlaps " << other->objectName().toStdString();
            }
        }
    }
    // The two column items are placeholders that stay hidden; their template position and height,
    // in dialog units, say where each column of boxes starts.
    const ConfigItem* first = ConfigDialog_item(CONFIG_ID_COLUMN1);
    const ConfigItem* second = ConfigDialog_item(CONFIG_ID_COLUMN2);
    const QList<QCheckBox*>& boxes = dialog->BandBoxes();
    for (int32_t i = 0; i < boxes.size(); ++i) {
        // With seven boxes in the first column, box 6 is its last row and box 7 becomes row 0 of
        // the second column.
        const ConfigItem* column = i < firstColumnCount ? first : second;
        int32_t row = i < firstColumnCount ? i : i - firstColumnCount;
        int height = column->height * CONFIG_PIXELS_PER_DU;
        EXPECT_EQ(boxes[i]->x(), column->x * CONFIG_PIXELS_PER_DU) << i;
        EXPECT_EQ(boxes[i]->y(), column->y * CONFIG_PIXELS_PER_DU + row * (height + 15)) << i;
        EXPECT_EQ(boxes[i]->height(), height) << i;
        // The ids run on across both columns, so the eighth box is 107 wherever it stands, and the
        // object name and the kvId property must agree.
        EXPECT_EQ(boxes[i]->objectName(), QString::number(100 + i));
        EXPECT_EQ(boxes[i]->property("kvId").toInt(), 100 + i);
    }
}

// Visible texts of the dialog, to look for what must never be shown.
QString AllTexts(CConfigDialog* dialog) {
    QString all = dialog->windowTitle();
    // Searches at every depth and includes hidden controls, so a text put into the hidden GPRS
    // fields would be found too. text() returns the real contents of an edit even when it displays
    // dots.
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            all += b->text();
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            all += l->text();
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            all += e->text();
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            // This adds the list entries; what is typed into an editable combo box is picked up
            // from its inner line edit, which the recursive search also visits.
            for (int i = 0; i < c->count(); ++i) {
                all += c->itemText(i);
            }
        }
    }
    return all;
}

// Adds the dialog script to the simulated device fixture. Its helpers change the flash, read the
// device into the context again and then clear the recorded traffic, so the counts a test checks
// begin with the command under test.
class ConfigCommand : public SimFixture {
protected:
    // Clearing comes last, because reading the device is itself traffic. A failing assertion here
    // leaves only this helper, not the test that called it.
    void Preset(const char* name) {
        ASSERT_EQ(SimDevice_applyPreset(sim_, name), 1);
        ASSERT_EQ(KV_Machine_readInfo(context_), 1);
        ClearTraffic();
    }

    // Reads the simulated flash rather than the context's copy, so it shows what the device really
    // holds. The address depends on the family flag in the context, which must therefore have been
    // read.
    std::vector<uint8_t> Page() {
        return GetFlash(sim_, ParamPage_address(context_->layout502), 256);
    }
    // Covers three pages of 256 bytes starting at the main settings, used to show that a write
    // leaves them with the same contents.
    std::vector<uint8_t> Pages() {
        return GetFlash(sim_, MainSetting_address(context_->layout502), 768);
    }

    // Changes one byte of the device's ParamPage (summed again for its
    // layout) and reads the device again.
    void PatchPage(int32_t offset, uint8_t value) {
        // Remembered because it selects the checksum length below and must still hold after the
        // device is read again.
        int32_t layout = context_->paramVersion;
        std::vector<uint8_t> page = Page();
        page[offset] = value;
        // The sum is stored in the first four bytes and starts after them. For layout 5 it covers
        // 111 bytes, offsets 4 to 114. Layout numbers index the table directly. The sum has to
        // follow the change, since it includes the changed byte.
        StoreLe32(page.data(), ByteSum(page.data() + 4, kChecksumLength[layout]));
        PutFlash(sim_, ParamPage_address(context_->layout502), page);
        ASSERT_EQ(KV_Machine_readInfo(context_), 1);
        // If the page were now taken for another layout, the field offsets the test goes on to use
        // would no longer fit it.
        ASSERT_EQ(context_->paramVersion, layout);
        ClearTraffic();
    }

    // Starts from the block in the context, so a preset must have been read before. Only the
    // version field changes; the rest of the block goes back as it was read.
    void PatchMinToolVersion(uint32_t version) {
        MainSetting block = context_->mainSetting;
        StoreLe32(block.minToolVersion, version);
        PutMainSettingPage(sim_, MainSetting_address(context_->layout502), block);
        ASSERT_EQ(KV_Machine_readInfo(context_), 1);
        ClearTraffic();
    }

    int Writes() {
        int n = 0;
        for (const CommandBlock& b : Commands()) {
            // The comparison adds 1 or 0. Failed writes count as well, since what is counted is
            // the commands sent since the traffic was last cleared.
            n += b.code == CMD_WRITE;
        }
        return n;
    }

    // Returns only when the last dialog has closed, so the answers must already be queued. It then
    // checks both directions: no queued answer was left unused, and no dialog appeared that had no
    // answer. These checks are non-fatal, so the result still reaches the caller.
    SettingsCommandResult Run() {
        MessageBoxPrompts prompts(nullptr);
        SettingsCommandResult result = RunSettingsCommand(context_, nullptr, prompts);
        EXPECT_EQ(script_.pending(), 0) << "a dialog the test expected did not appear";
        EXPECT_TRUE(script_.unexpected().isEmpty())
            << script_.unexpected().join(QStringLiteral("; ")).toStdString();
        return result;
    }

    // One script serves all runs of a test. Each dialog that appears uses up the next step, so
    // steps for a second run are simply queued after the first run.
    ModalScript script_;
};

TEST_F(ConfigCommand, TheBandsOfALayoutThreePageInTheirOrderAndColumns) {
    Preset("p502-l3"); // X 1, Ku 1, K 4, Ka 3, laser 1, Mtr 0
    const std::vector<std::string> want = {
        "X频段",
        "Ku频段",
        "K1频段(24.000~24.050)",
        "K2频段(24.100~24.150)",
        "K3频段(24.200~24.250)",
        "K4频段(24.300~24.350)",
        "Ka1频段(34.000~34.200)",
        "Ka2频段(34.400~34.600)",
        "Ka3频段(34.800~35.000)",
        "雷射频段",
    };
    script_.Then([&](QDialog* d) {
        CConfigDialog* dialog = AsConfig(d);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(BandLabels(dialog), want);
        // X, Ku, the four K bands and Ka1 fill the first column; Ka2, Ka3 and the laser go to the
        // second.
        ExpectLaidOut(dialog, 7);
        EXPECT_EQ(dialog->BandBoxes()[1]->isChecked(), false); // Ku is off in the preset
        EXPECT_EQ(dialog->BandBoxes()[0]->isChecked(), true);
        EXPECT_EQ(dialog->windowTitle().toStdString(),
                  "配置              TQ30    Boot:" + std::to_string(SIM_DEFAULT_BOOT_VERSION) +
                      "     程序版本：275");
        ClickCancel(dialog);
    });
    EXPECT_EQ(Run(), SETTINGS_COMMAND_CANCELLED);

    // Range entries with a low value below 2 show no range; Mtr 1 adds a box.
    StoreLe16(context_->paramPage.bytes + PARAM_RANGES + PARAM_RANGE_SIZE * 3, 1);
    // Both changes are made only in the context, which is what the dialog is built from. Counting
    // X as range 0, range 3 belongs to K2, so that label loses its numbers, and the Mtr box
    // becomes the eleventh.
    context_->paramPage.bytes[PARAM_COUNT_MTR] = 1;
    script_.Then([&](QDialog* d) {
        CConfigDialog* dialog = AsConfig(d);
        ASSERT_NE(dialog, nullptr);
        std::vector<std::string> labels = BandLabels(dialog);
        ASSERT_EQ(labels.size(), 11u);
        EXPECT_EQ(labels[3], "K2频段");
        EXPECT_EQ(labels[10], "Mtr频段");
        ExpectLaidOut(dialog, 7);
        // Closing a QDialog this way rejects it, so the command reports the same result as for the
        // cancel button.
        dialog->close(); // the close box
    });
    EXPECT_EQ(Run(), SETTINGS_COMMAND_CANCELLED);
    EXPECT_EQ(Writes(), 0);
}

// A screen reader names each field after its label (the label's buddy),
// reads a description for every control, and in English finds no Chinese;
// the English texts fit where the Chinese ones do. Pictures of the layouts
// in English, beside the Chinese ones of RoundTripsChangeOnlyTheIntendedBits.
TEST_F(ConfigCommand, TheFieldsAreNamedByTheirLabelsInBothLanguages) {
    // firstColumn is the number of boxes in the first column: 6 for the fixed table of layout 2, 7
    // for layouts 3 and 5. A null picture means that none is saved.
    const struct {
        UiLanguage language;
        const char* preset;
        int32_t firstColumn;
        const char* picture;
        const char* timeZone;
        const char* caption;
    } cases[] = {
        {UiLanguage::Chinese, "p502-l5", 7, nullptr, "时区", "配置"},
        {UiLanguage::English, "p16-l2", 6, "config_dialog_layout2_en.png", "Time zone", "Settings"},
        {UiLanguage::English, "p502-l3", 7, "config_dialog_layout3_en.png", "Time zone",
         "Settings"},
        {UiLanguage::English, "p502-l5", 7, "config_dialog_layout5_en.png", "Time zone",
         "Settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        // The language must be in place before the run, because the command builds the dialog and
        // its texts inside it.
        ASSERT_TRUE(InstallUiLanguage(c.language));
        Preset(c.preset);
        const bool english = c.language == UiLanguage::English;
        script_.Then([&](QDialog* d) {
            CConfigDialog* dialog = AsConfig(d);
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(dialog->windowTitle().startsWith(QString::fromUtf8(c.caption)));
            ExpectLaidOut(dialog, c.firstColumn);
            ExpectReadable(dialog, english);
            for (auto [labelId, fieldId] :
                 {std::pair{CONFIG_ID_TIME_ZONE_LABEL, CONFIG_ID_TIME_ZONE},
                  std::pair{CONFIG_ID_BRIGHT_START_LABEL, CONFIG_ID_BRIGHT_START},
                  std::pair{CONFIG_ID_BRIGHT_END_LABEL, CONFIG_ID_BRIGHT_END}}) {
                auto* label = ControlOf<QLabel>(dialog, labelId);
                QWidget* field = dialog->Control(fieldId);
                // Buddy and accessible name are checked separately: the first ties the label to
                // its field, the second is the name a screen reader is given.
                EXPECT_EQ(label->buddy(), field) << labelId;
                EXPECT_EQ(field->accessibleName(), label->text()) << fieldId;
                EXPECT_FALSE(field->accessibleDescription().isEmpty()) << fieldId;
                if (english) {
                    EXPECT_FALSE(HasChinese(label->text())) << labelId;
                }
            }
            EXPECT_EQ(ControlOf<QLabel>(dialog, CONFIG_ID_TIME_ZONE_LABEL)->text(),
                      QString::fromUtf8(c.timeZone));
            for (QCheckBox* band : dialog->BandBoxes()) {
                EXPECT_FALSE(band->accessibleDescription().isEmpty());
            }
            if (c.picture != nullptr) {
                EXPECT_TRUE(SavePicture(dialog, QStringLiteral(KV_SCREENSHOT_DIR "/") + c.picture));
            }
            ClickCancel(dialog);
        });
        EXPECT_EQ(Run(), SETTINGS_COMMAND_CANCELLED);
    }
    // The language stays installed after a test ends, and the other tests compare Chinese texts,
    // so it has to be put back.
    InstallUiLanguage(UiLanguage::Chinese);
}

// Layout 1 offers twelve named bands, six in each column. Its labels keep their range even when
// both ends are 0, as the laser's do, whereas the described layouts drop a range whose low value
// is below 2.
TEST_F(ConfigCommand, TheFixedTableOfLayoutsOneAndTwo) {
    Preset("p16-l1");
    script_.Then([&](QDialog* d) {
        CConfigDialog* dialog = AsConfig(d);
        ASSERT_NE(dialog, nullptr);
        std::vector<std::string> labels = BandLabels(dialog);
        // Fatal, because the checks below index up to the last of the twelve labels.
        ASSERT_EQ(labels.size(), 12u);
        EXPECT_EQ(labels[0], "X频段(10.480~10.720)");
        EXPECT_EQ(labels[5], "K4频段(24.410~24.900)");
        EXPECT_EQ(labels[10], "KA5频段(35.950~36.300)");
        EXPECT_EQ(labels[11], "雷射频段(0.000~0.000)");
        ExpectLaidOut(dialog, 6);
        EXPECT_FALSE(dialog->BandBoxes()[11]->isChecked());
        EXPECT_TRUE(Shown(dialog, CONFIG_ID_SHOW_FREQUENCY));
        EXPECT_FALSE(Shown(dialog, CONFIG_ID_MILES));
        EXPECT_FALSE(Shown(dialog, CONFIG_ID_TWELVE_HOUR));
        EXPECT_EQ(ControlOf<QComboBox>(dialog, CONFIG_ID_TIME_ZONE)->currentText(), "8");
        EXPECT_EQ(ControlOf<QLineEdit>(dialog, CONFIG_ID_BRIGHT_START)->text(), "7");
        EXPECT_EQ(ControlOf<QLineEdit>(dialog, CONFIG_ID_BRIGHT_END)->text(), "19");
        ClickCancel(dialog);
    });
    EXPECT_EQ(Run(), SETTINGS_COMMAND_CANCELLED);
}

TEST_F(ConfigCommand, TheTemplateTextsAndTheHiddenGroup) {
    Preset("p502-l3");
    script_.Then([&](QDialog* d) {
        CConfigDialog* dialog = AsConfig(d);
        ASSERT_NE(dialog, nullptr);
        const std::pair<int, const char*> texts[] = {
            {CONFIG_ID_SHOW_FREQUENCY, "是否显示频点"},
            {CONFIG_ID_MILES, "速度单位英里每小时"},
            {CONFIG_ID_TIME_ZONE_LABEL, "时区"},
            {CONFIG_ID_BRIGHT_START_LABEL, "白天亮度开始时间(3~10)"},
            {CONFIG_ID_BRIGHT_END_LABEL, "白天亮度结束时间(15~23)"},
            {CONFIG_ID_OK, "确定"},
            {CONFIG_ID_CANCEL, "取消"},
        };
        for (const auto& [id, text] : texts) {
            QWidget* w = dialog->Control(id);
            // The table mixes labels with check boxes and push buttons. Whatever is not a label is
            // read as a button, so an id of another kind of control cannot be added here.
            QString shown = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                     : qobject_cast<QAbstractButton*>(w)->text();
            EXPECT_EQ(shown.toStdString(), text) << id;
            EXPECT_TRUE(Shown(dialog, id)) << id;
        }
        // The GPRS ids are consecutive. The controls must exist, since the template has them, but
        // stay hidden.
        for (int id = CONFIG_ID_GPRS_COMPANY; id <= CONFIG_ID_GPRS_APN; ++id) {
            ASSERT_NE(dialog->Control(id), nullptr) << id;
            EXPECT_FALSE(Shown(dialog, id)) << id;
        }
        for (int id : {CONFIG_ID_COLUMN1, CONFIG_ID_COLUMN2, CONFIG_ID_TWELVE_HOUR}) {
            EXPECT_FALSE(Shown(dialog, id)) << id;
        }
        QComboBox* zone = ControlOf<QComboBox>(dialog, CONFIG_ID_TIME_ZONE);
        EXPECT_TRUE(zone->isEditable());
        // One entry for each whole hour from -12 to 13, both included: 12 negative ones, 0 and 13
        // positive ones. An entry's index is its hour plus 12.
        ASSERT_EQ(zone->count(), 26);
        EXPECT_EQ(zone->itemText(0), "-12");
        EXPECT_EQ(zone->itemText(25), "13");
        // The page's GPRS password and the extension's never reach a control.
        EXPECT_FALSE(AllTexts(dialog).contains(QStringLiteral("secret")));
        ClickCancel(dialog);
    });
    EXPECT_EQ(Run(), SETTINGS_COMMAND_CANCELLED);
}

// One round trip per layout: a band unticked, another ticked, the frequency
// display and (layout 3) the miles switched, time zone -12 and new hours;
// afterwards the device holds exactly those changes and the checksum.
TEST_F(ConfigCommand, RoundTripsChangeOnlyTheIntendedBits) {
    const struct {
        const char* preset;
        int32_t layout;
        const char* picture;
    } cases[] = {
        {"p16-l1", 1, nullptr},
        {"p16-l2", 2, "config_dialog_layout2.png"},
        {"fixed-l2", 2, nullptr},
        {"p502-l3", 3, "config_dialog_layout3.png"},
        {"p16-l3", 3, nullptr},
        {"p502-l4", 4, "config_dialog_layout4.png"},
        {"p502-l5", 5, "config_dialog_layout5.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        Preset(c.preset);
        ASSERT_EQ(context_->paramVersion, c.layout);
        // Taken before the run, because it decides how many writes to expect: a device with a
        // tagged main settings block gets a second write for its settings pages.
        bool hasMainSetting = MainSetting_hasTag(&context_->mainSetting);
        std::vector<uint8_t> before = Page();
        std::vector<uint8_t> pagesBefore = Pages();
        // The boxes can be counted only while the dialog is showing, so the script step stores the
        // number for the checks after the run.
        int32_t bandCount = 0;
        SeenMessage success;
        script_
            .Then([&](QDialog* d) {
                CConfigDialog* dialog = AsConfig(d);
                ASSERT_NE(dialog, nullptr);
                ExpectLaidOut(dialog, c.layout <= 2 ? 6 : 7);
                if (c.picture != nullptr) {
                    EXPECT_TRUE(
                        SavePicture(dialog, QStringLiteral(KV_SCREENSHOT_DIR "/") + c.picture));
                }
                bandCount = static_cast<int32_t>(dialog->BandBoxes().size());
                // With a single box, front and back would be the same one, and the two clicks
                // would cancel each other out.
                ASSERT_GE(bandCount, 2);
                dialog->BandBoxes().front()->click();
                dialog->BandBoxes().back()->click();
                EXPECT_TRUE(Shown(dialog, CONFIG_ID_SHOW_FREQUENCY));
                ControlOf<QCheckBox>(dialog, CONFIG_ID_SHOW_FREQUENCY)->click();
                EXPECT_EQ(Shown(dialog, CONFIG_ID_MILES), c.layout == 3);
                if (c.layout == 3) {
                    ControlOf<QCheckBox>(dialog, CONFIG_ID_MILES)->click();
                }
                TypeTimeZone(dialog, "-12");
                Type(ControlOf<QLineEdit>(dialog, CONFIG_ID_BRIGHT_START), "4");
                Type(ControlOf<QLineEdit>(dialog, CONFIG_ID_BRIGHT_END), "20");
                ClickOk(dialog);
            })
            .ThenMessage(QMessageBox::Ok, &success);
        // Fatal, so that the expected page is not built from a band count that was never set.
        ASSERT_EQ(Run(), SETTINGS_COMMAND_WRITTEN);
        EXPECT_EQ(success.text.toStdString(), "配置成功！");
        EXPECT_EQ(success.title.toStdString(), "数据更新服务");
        EXPECT_EQ(success.icon, QMessageBox::Information);

        // The expected page is the old one with just the intended changes. Comparing all 256 bytes
        // then also catches a change anywhere else.
        std::vector<uint8_t> want = before;
        bool fixed = c.layout <= 2;
        // Layouts 1 and 2 keep the same fields at other offsets than the described layouts; this
        // picks the offset for the current case.
        auto at = [fixed](int l12, int described) { return fixed ? l12 : described; };
        int bands = at(PARAM_L12_BANDS, PARAM_BANDS);
        // A band's byte counts as on whenever it is not 0, but is written back as exactly 1 or 0.
        // A stored 5 would therefore become 0 when unticked.
        want[bands] = before[bands] != 0 ? 0 : 1;
        want[bands + bandCount - 1] = before[bands + bandCount - 1] != 0 ? 0 : 1;
        // The exclusive or flips the one bit and leaves the other flags in the byte as they were.
        want[at(PARAM_L12_FLAGS, PARAM_FLAGS)] ^= PARAM_FLAG_SHOW_FREQUENCY;
        if (c.layout == 3) {
            want[PARAM_UNITS] ^= PARAM_UNITS_MILES;
        }
        int zone = at(PARAM_L12_TIME_ZONE, PARAM_TIME_ZONE);
        // As a signed byte, -12 is 256 - 12 = 244, or 0xF4. Layout 5 has only the low five bits
        // for it, 32 - 12 = 20, or 0x14, and the upper three bits of the old byte must survive.
        want[zone] = c.layout == 5 ? (before[zone] & 0xE0) | 0x14 : 0xF4;
        want[at(PARAM_L12_BRIGHT_START, PARAM_BRIGHT_START)] = 4;
        want[at(PARAM_L12_BRIGHT_END, PARAM_BRIGHT_END)] = 20;
        // Summed last, after all the expected changes are in.
        StoreLe32(want.data(), ByteSum(want.data() + 4, kChecksumLength[c.layout]));
        EXPECT_EQ(Page(), want);
        // The settings pages are written again where the device has them, but with unchanged
        // contents.
        EXPECT_EQ(Pages(), pagesBefore);
        EXPECT_EQ(Writes(), hasMainSetting ? 2 : 1);
        ASSERT_FALSE(Commands().empty());
        EXPECT_EQ(Commands().back().code, CMD_FINISH);
        EXPECT_EQ(std::vector<uint8_t>(context_->paramPage.bytes, context_->paramPage.bytes + 256),
                  want); // read again
    }
}

TEST_F(ConfigCommand, HiddenOptionsKeepTheirBits) {
    // Layout 1, time zone 20 (out of range) and the 12-hour bit set.
    Preset("p16-l1");
    // 20 lies outside -12 to 13, so the dialog hides the field instead of showing a value it could
    // not accept back.
    PatchPage(PARAM_L12_TIME_ZONE, 20);
    PatchPage(PARAM_L12_FLAGS, PARAM_FLAG_SHOW_FREQUENCY | PARAM_FLAG_TWELVE_HOUR);
    script_
        .Then([&](QDialog* d) {
            CConfigDialog* dialog = AsConfig(d);
            ASSERT_NE(dialog, nullptr);
            EXPECT_FALSE(Shown(dialog, CONFIG_ID_TIME_ZONE));
            EXPECT_FALSE(Shown(dialog, CONFIG_ID_TIME_ZONE_LABEL));
            // The preset flags show the frequency, so this click clears that bit. The 12-hour bit
            // shares the byte but has no visible control, and must remain set.
            ControlOf<QCheckBox>(dialog, CONFIG_ID_SHOW_FREQUENCY)->click();
            ClickOk(dialog);
        })
        .ThenMessage(QMessageBox::Ok);
    ASSERT_EQ(Run(), SETTINGS_COMMAND_WRITTEN);
    EXPECT_EQ(Page()[PARAM_L12_TIME_ZONE], 20);
    EXPECT_EQ(Page()[PARAM_L12_FLAGS], PARAM_FLAG_TWELVE_HOUR);

    // Layout 4: no miles box, and byte 17 goes back as it was; negative hours
    // hide their edits and stay.
    Preset("p502-l4");
    PatchPage(PARAM_UNITS, 0x81);
    // Read as a signed byte this is -1, a negative hour.
    PatchPage(PARAM_BRIGHT_START, 0xFF);
    PatchPage(PARAM_FLAGS, PARAM_FLAG_SHOW_FREQUENCY); // no frequency option
    script_
        .Then([&](QDialog* d) {
            CConfigDialog* dialog = AsConfig(d);
            ASSERT_NE(dialog, nullptr);
            EXPECT_FALSE(Shown(dialog, CONFIG_ID_MILES));
            EXPECT_FALSE(Shown(dialog, CONFIG_ID_SHOW_FREQUENCY));
            EXPECT_FALSE(Shown(dialog, CONFIG_ID_BRIGHT_START));
            EXPECT_FALSE(Shown(dialog, CONFIG_ID_BRIGHT_START_LABEL));
            // Each hour field is judged by its own value: only the start is negative, so the end
            // stays on screen.
            EXPECT_TRUE(Shown(dialog, CONFIG_ID_BRIGHT_END));
            ExpectLaidOut(dialog, 7);
            TypeTimeZone(dialog, "3");
            ClickOk(dialog);
        })
        .ThenMessage(QMessageBox::Ok);
    // Taken after the patches and before the run, so the comparison below shows only what the
    // command changed.
    std::vector<uint8_t> before = Page();
    ASSERT_EQ(Run(), SETTINGS_COMMAND_WRITTEN);
    std::vector<uint8_t> after = Page();
    EXPECT_EQ(after[PARAM_UNITS], 0x81);
    EXPECT_EQ(after[PARAM_BRIGHT_START], 0xFF);
    EXPECT_EQ(after[PARAM_FLAGS], PARAM_FLAG_SHOW_FREQUENCY);
    EXPECT_EQ(after[PARAM_TIME_ZONE], 3);
    // The first four bytes hold the checksum, which has to change along with the time zone, so the
    // comparison starts after them.
    for (int i = 4; i < 256; ++i) {
        if (i != PARAM_TIME_ZONE) {
            EXPECT_EQ(after[i], before[i]) << i;
        }
    }
}

TEST_F(ConfigCommand, TheTimeZoneIsReadAsADecimalNumber) {
    // stored is the whole byte expected in flash. -7 becomes 256 - 7 = 0xF9 where a full byte is
    // used; in layout 5, 13 goes into the low five bits under the 0xA0 that the preset already
    // has, giving 0xAD.
    const struct {
        const char* preset;
        const char* typed;
        uint8_t stored;
    } cases[] = {
        {"p502-l3", "abc", 0},   // letters alone give 0
        {"p502-l3", " +5x", 5},  // blanks, a sign, digits up to the first other character
        {"p502-l4", "-7", 0xF9}, // a signed byte
        {"p502-l5", "13", 0xA0 | 13},
        {"p502-l5", "-12", 0xA0 | 0x14}, // five bits; bits 5 to 7 kept
        {"p16-l2", "-3", 0xFD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Preset(c.preset);
        int zone = context_->paramVersion <= 2 ? int(PARAM_L12_TIME_ZONE) : int(PARAM_TIME_ZONE);
        script_
            .Then([&](QDialog* d) {
                CConfigDialog* dialog = AsConfig(d);
                ASSERT_NE(dialog, nullptr);
                TypeTimeZone(dialog, c.typed);
                ClickOk(dialog);
            })
            .ThenMessage(QMessageBox::Ok);
        ASSERT_EQ(Run(), SETTINGS_COMMAND_WRITTEN);
        EXPECT_EQ(Page()[zone], c.stored);
    }
}

TEST_F(ConfigCommand, EntriesThatCannotBeStoredKeepTheDialogOpen) {
    // There are two kinds of refusal: a text that is no integer at all, and an integer outside the
    // field's range. -16 would still fit into five signed bits, so it shows that the limit is the
    // range and not the storage.
    const struct {
        int control;
        const char* typed;
        const char* message;
    } cases[] = {
        {CONFIG_ID_BRIGHT_START, "abc", "请输入一个整数。"},
        {CONFIG_ID_BRIGHT_START, "", "请输入一个整数。"},
        {CONFIG_ID_BRIGHT_END, "18.5", "请输入一个整数。"},
        {CONFIG_ID_BRIGHT_START, "2", "请输入一个介于3和10之间的整数。"},
        {CONFIG_ID_BRIGHT_START, "-1", "请输入一个介于3和10之间的整数。"},
        {CONFIG_ID_BRIGHT_END, "24", "请输入一个介于15和23之间的整数。"},
        {CONFIG_ID_TIME_ZONE, "14", "请输入一个介于-12和13之间的整数。"},
        {CONFIG_ID_TIME_ZONE, "-16", "请输入一个介于-12和13之间的整数。"},
    };
    Preset("p502-l5");
    std::vector<uint8_t> before = Page();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        SeenMessage refusal;
        script_
            .Then([&](QDialog* d) {
                CConfigDialog* dialog = AsConfig(d);
                ASSERT_NE(dialog, nullptr);
                if (c.control == CONFIG_ID_TIME_ZONE) {
                    TypeTimeZone(dialog, c.typed);
                } else {
                    Type(ControlOf<QLineEdit>(dialog, c.control), c.typed);
                }
                ClickOk(dialog); // the refusal is answered by the next step
                // By now the refusal box has been answered inside the click. The dialog is still
                // open, so the step has to cancel it or the run would never end.
                EXPECT_TRUE(dialog->isVisible());
                EXPECT_EQ(Writes(), 0);
                ClickCancel(dialog);
            })
            .ThenMessage(QMessageBox::Ok, &refusal);
        EXPECT_EQ(Run(), SETTINGS_COMMAND_CANCELLED);
        EXPECT_FALSE(refusal.text.isEmpty());
        EXPECT_EQ(refusal.text.toStdString(), c.message);
    }
    // The traffic is not cleared between the cases, so this covers all of them together.
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(Page(), before);

    // Corrected, the same showing goes on to write.
    script_
        .Then([&](QDialog* d) {
            CConfigDialog* dialog = AsConfig(d);
            ASSERT_NE(dialog, nullptr);
            Type(ControlOf<QLineEdit>(dialog, CONFIG_ID_BRIGHT_START), "x");
            // This entry uses up the first queued message, the refusal. The second is for the
            // success box after the corrected 9, whose surrounding blanks are ignored.
            ClickOk(dialog);
            Type(ControlOf<QLineEdit>(dialog, CONFIG_ID_BRIGHT_START), " 9 ");
            ClickOk(dialog);
        })
        .ThenMessage(QMessageBox::Ok)
        .ThenMessage(QMessageBox::Ok);
    EXPECT_EQ(Run(), SETTINGS_COMMAND_WRITTEN);
    EXPECT_EQ(Page()[PARAM_BRIGHT_START], 9);
}

// The hour fields are read below Qt (common_z85/settings_text.h), exactly as
// Qt reads an integer edit: the text trimmed, then toInt in base 10.
TEST(ConfigDialogHours, ReadAsQtReadsAnInteger) {
    // No expected values are listed, because Qt's own reading is the reference. The cases cover
    // blanks beyond ASCII, signs, digits outside ASCII, other number formats and both ends of 32
    // bits: 2147483647 fits, one more does not.
    const char* const cases[] = {
        "6",
        " 18 ",
        "+7",
        "-3",
        "007",
        "\t9\r\n",
        "\u3000"
        "10\u3000",
        "\u00a0"
        "4",
        "\u2003"
        "5",
        "2147483647",
        "-2147483648",
        "2147483648",
        "",
        "  ",
        "+",
        "- 5",
        "++1",
        "1 2",
        "12h",
        "\uff11",
        "0x5",
        "18.5",
        "1,000",
        "\u0665",
    };
    for (const char* text : cases) {
        bool ok = false;
        const int qt = QString::fromUtf8(text).trimmed().toInt(&ok, 10);
        int32_t value = 0;
        // Both readers must agree on whether the text is a number at all; the value is compared
        // only when it is one.
        EXPECT_EQ(SettingsText_hour(text, &value) == 1, ok) << text;
        if (ok) {
            EXPECT_EQ(value, qt) << text;
        }
    }
}

TEST_F(ConfigCommand, TheRefusalsWriteNothing) {
    // The name selects how the device is prepared in the loop below. Each case must end with its
    // own message, without the settings dialog appearing.
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"not connected", "   未连接硬件！"},
        {"blank", "请启动一次机器以初始化参数！ P[]"},
        {"no page", "请启动一次机器以初始化参数！ P[RQN7]"},
        {"tool 426", "需要更新的更新工具，请重新下载！！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Preset("p502-l5");
        std::string name = c.name;
        if (name == "blank") {
            Preset("blank");
        } else if (name == "no page") {
            // A page of 0xFF bytes looks erased, so no layout is recognised, while the rest of the
            // preset stays readable.
            PutFlash(sim_, PARAM_PAGE_ADDR_502, std::vector<uint8_t>(256, 0xFF));
            ASSERT_EQ(KV_Machine_readInfo(context_), 1);
            ASSERT_EQ(context_->paramVersion, PARAM_LAYOUT_NONE);
        } else if (name == "tool 426") {
            PatchMinToolVersion(426);
        }
        // Taken after the preparation, covering 128 KiB from address 0, to show that the refusal
        // leaves the flash alone.
        std::vector<uint8_t> flash = GetFlash(sim_, 0, 0x20000);
        ClearTraffic();
        SeenMessage refusal;
        script_.ThenMessage(QMessageBox::Ok, &refusal);
        // Two forms of not being connected are tried: no context at all, called directly because
        // Run passes the fixture's context, and then a context whose link is gone. Each shows its
        // own message box, hence the second queued answer.
        if (name == "not connected") {
            MessageBoxPrompts prompts(nullptr);
            EXPECT_EQ(RunSettingsCommand(nullptr, nullptr, prompts), SETTINGS_COMMAND_REFUSED);
            HidLink_close(context_->channel->link);
            context_->channel->link = nullptr;
            script_.ThenMessage(QMessageBox::Ok, &refusal);
        }
        EXPECT_EQ(Run(), SETTINGS_COMMAND_REFUSED);
        EXPECT_EQ(refusal.text.toStdString(), c.message);
        EXPECT_EQ(refusal.title, MessageBoxTitle(QString())) << "no caption";
        EXPECT_EQ(refusal.icon, QMessageBox::Critical);
        // Not even a read is sent; the refusal is decided from what the context already holds.
        EXPECT_EQ(SimDevice_reportCount(sim_), 0u);
        EXPECT_EQ(GetFlash(sim_, 0, 0x20000), flash);
        // The link was closed for this case, so the device has to be started again before the next
        // one.
        if (name == "not connected") {
            StartDevice();
        }
    }
}

TEST_F(ConfigCommand, TheToolVersionLimitIsInclusive) {
    Preset("p502-l5");
    // 425 is still accepted, while 426 is among the refusals above. Pressing OK without any change
    // still writes.
    PatchMinToolVersion(425);
    script_
        .Then([&](QDialog* d) {
            CConfigDialog* dialog = AsConfig(d);
            ASSERT_NE(dialog, nullptr);
            ClickOk(dialog);
        })
        .ThenMessage(QMessageBox::Ok);
    EXPECT_EQ(Run(), SETTINGS_COMMAND_WRITTEN);
    EXPECT_EQ(LoadLe32(context_->mainSetting.minToolVersion), 425u); // written back as it was
}

TEST_F(ConfigCommand, RadarDefaultsAreWrittenOnlyAfterYes) {
    Preset("p502-l3");
    // As a signed byte this state is -1, which makes the command ask before it opens the dialog.
    PatchPage(PARAM_RADAR_STATE, 0xFF);
    SeenMessage question;
    // Only the question is queued. If the dialog opened in spite of No, Run would report it as
    // unexpected.
    script_.ThenMessage(QMessageBox::No, &question);
    EXPECT_EQ(Run(), SETTINGS_COMMAND_NOT_CONFIRMED);
    EXPECT_EQ(question.text.toStdString(),
              "未正确连接一次雷达，将使用默认值，雷达配置有可能出错！确认配置？");
    EXPECT_EQ(question.title.toStdString(), "数据更新服务");
    EXPECT_EQ(question.icon, QMessageBox::Question);
    EXPECT_EQ(SimDevice_reportCount(sim_), 0u);

    script_.ThenMessage(QMessageBox::Yes)
        .Then([&](QDialog* d) {
            CConfigDialog* dialog = AsConfig(d);
            ASSERT_NE(dialog, nullptr);
            // A nonzero radar state (below 0 included) offers the frequency display.
            EXPECT_TRUE(Shown(dialog, CONFIG_ID_SHOW_FREQUENCY));
            Type(ControlOf<QLineEdit>(dialog, CONFIG_ID_BRIGHT_START), "5");
            ClickOk(dialog);
        })
        .ThenMessage(QMessageBox::Ok);
    EXPECT_EQ(Run(), SETTINGS_COMMAND_WRITTEN);
    EXPECT_EQ(Page()[PARAM_BRIGHT_START], 5);
}

TEST_F(ConfigCommand, AFailedWriteIsReportedAndEndsTheWriting) {
    const struct {
        uint32_t skip;
        int writes;
    } cases[] = {{0, 1}, {1, 2}}; // the ParamPage write fails; the SettingsPages write fails
    // skip is the number of writes let through before the fault. The failing write is counted too,
    // so skip 0 gives one write and skip 1 gives two. With skip 0 the second write is not
    // attempted at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skip);
        Preset("p502-l5");
        SimFault fault = {SIM_FAULT_STATUS, CMD_WRITE, c.skip, 1, 5};
        SimDevice_setFault(sim_, &fault);
        SeenMessage failure;
        script_.Then(ChangeFirstBandAndOk).ThenMessage(QMessageBox::Ok, &failure);
        EXPECT_EQ(Run(), SETTINGS_COMMAND_FAILED);
        EXPECT_EQ(failure.text.toStdString(), "配置失败！");
        EXPECT_EQ(failure.title, MessageBoxTitle(QString())) << "no caption";
        EXPECT_EQ(failure.icon, QMessageBox::Critical);
        EXPECT_EQ(Writes(), c.writes);
    }
}

TEST_F(ConfigCommand, ADeviceHeldByAnotherProgramIsNotWritten) {
    Preset("p502-l5");
    int32_t held = -1;
    // The test holds the device's lock itself, standing in for another program. The dialog still
    // opens; the lock matters only once OK asks for the write.
    ASSERT_EQ(DeviceLock_acquire(devicePath().c_str(), &held), DEVICE_LOCK_OK);
    script_.Then(ChangeFirstBandAndOk).Then([&](QDialog* d) {
        auto* box = qobject_cast<QMessageBox*>(d);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text().toStdString(), "设备忙，请稍后再试！");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_TRUE(
            SavePicture(box, QStringLiteral(KV_SCREENSHOT_DIR "/settings_device_busy.png")));
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(Run(), SETTINGS_COMMAND_DEVICE_BUSY);
    // Nothing at all may be sent while someone else holds the device, not even a read.
    EXPECT_TRUE(Commands().empty());
    DeviceLock_release(&held);
    // The context must not be left holding a lock after the attempt that found the device busy.
    EXPECT_EQ(KV_Machine_isLocked(context_), 0);
}

TEST_F(ConfigCommand, CancelWritesNothing) {
    Preset("p502-l5");
    std::vector<uint8_t> before = Page();
    script_.Then([&](QDialog* d) {
        CConfigDialog* dialog = AsConfig(d);
        ASSERT_NE(dialog, nullptr);
        // A change is made before each way of leaving, so an edit is there to be lost.
        dialog->BandBoxes().front()->click();
        TypeTimeZone(dialog, "1");
        ClickCancel(dialog);
    });
    EXPECT_EQ(Run(), SETTINGS_COMMAND_CANCELLED);
    script_.Then([&](QDialog* d) {
        CConfigDialog* dialog = AsConfig(d);
        ASSERT_NE(dialog, nullptr);
        dialog->BandBoxes().front()->click();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(Run(), SETTINGS_COMMAND_CANCELLED);
    // Covers both runs, the cancel button and Escape.
    EXPECT_EQ(SimDevice_reportCount(sim_), 0u);
    EXPECT_EQ(Page(), before);
}

TEST_F(ConfigCommand, ADeviceThatLeavesWhileTheDialogIsOpenIsNotWritten) {
    Preset("p502-l5");
    script_.Then([&](QDialog* d) {
        CConfigDialog* dialog = AsConfig(d);
        ASSERT_NE(dialog, nullptr);
        dialog->BandBoxes().front()->click();
        // What the window's removal handling does.
        HidLink_close(context_->channel->link);
        // The context must show that the link is gone before OK is pressed, because the command
        // looks at it again after the dialog closes.
        context_->channel->link = nullptr;
        ClickOk(dialog);
    });
    // No message box is queued, so this also shows that the command ends without one; Run would
    // report it as unexpected.
    EXPECT_EQ(Run(), SETTINGS_COMMAND_DEVICE_GONE);
    EXPECT_EQ(SimDevice_reportCount(sim_), 0u);

    // Another device read into the context meanwhile: the page edited for
    // the first one is not written to it.
    StartDevice();
    Preset("p502-l5");
    script_.Then([&](QDialog* d) {
        CConfigDialog* dialog = AsConfig(d);
        ASSERT_NE(dialog, nullptr);
        // The same simulated device is given another preset and read while the dialog is open, so
        // the context now describes something else than the page being edited. Clearing the
        // traffic leaves only what the command sends after OK.
        ASSERT_EQ(SimDevice_applyPreset(sim_, "p502-l4"), 1);
        ASSERT_EQ(KV_Machine_readInfo(context_), 1);
        ClearTraffic();
        ClickOk(dialog);
    });
    EXPECT_EQ(Run(), SETTINGS_COMMAND_DEVICE_GONE);
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(Page()[PARAM_COUNT_MTR], 0); // still the layout-4 page
}

TEST_F(ConfigCommand, APageWithMoreBandsThanItHoldsIsRefused) {
    Preset("p502-l4");
    PatchPage(PARAM_COUNT_X, 20); // 7 + 19 bands: more than 22 enable bytes
    SeenMessage refusal;
    // Only the message is queued, so the page has to be refused before a dialog is built from it.
    script_.ThenMessage(QMessageBox::Ok, &refusal);
    EXPECT_EQ(Run(), SETTINGS_COMMAND_REFUSED);
    EXPECT_EQ(refusal.icon, QMessageBox::Critical);
    EXPECT_EQ(Writes(), 0);
}

TEST_F(ConfigCommand, AReusedDialogBuildsItsBoxesAgainAtEveryShowing) {
    // Shown directly, without the command, so that one dialog object can be opened three times.
    CConfigDialog dialog;
    // The six counts add up to the eleven boxes expected for this page; layout 1 has its fixed
    // twelve.
    ParamPage five = MakeParamPage(5, {1, 1, 4, 3, 1, 1});
    ParamPage one = MakeParamPage(1);
    // 20 is out of range and hides the time zone for this page only; the 0xFF below hides the end
    // hour for the other page only. Each showing must therefore bring back what the previous one
    // hid.
    one.bytes[PARAM_L12_TIME_ZONE] = 20;
    five.bytes[PARAM_BRIGHT_END] = 0xFF;
    MainSetting block = TaggedMainSetting("AB", 7);
    const struct {
        ParamPage* page;
        int32_t layout;
        int boxes;
        bool timeZone;
        bool brightEnd;
    } showings[] = {
        {&five, 5, 11, true, false}, {&one, 1, 12, false, true}, {&five, 5, 11, true, false}};
    for (const auto& s : showings) {
        // Copied before the showing, since the dialog gets a pointer to the page itself.
        ParamPage before = *s.page;
        script_.Then([&](QDialog* d) {
            ASSERT_EQ(d, &dialog);
            EXPECT_EQ(dialog.BandBoxes().size(), s.boxes);
            // Besides the band boxes the dialog has five check boxes of its own, so the totals are
            // 16, 17 and 16. Boxes left over from an earlier showing would raise them.
            EXPECT_EQ(dialog.findChildren<QCheckBox*>().size(), s.boxes + 5);
            EXPECT_EQ(Shown(&dialog, CONFIG_ID_TIME_ZONE), s.timeZone);
            EXPECT_EQ(Shown(&dialog, CONFIG_ID_BRIGHT_END), s.brightEnd);
            EXPECT_EQ(dialog.windowTitle().toStdString(),
                      "配置              AB    Boot:9     程序版本：7");
            // An edit followed by a rejection: the page must come back byte for byte the same.
            dialog.BandBoxes().front()->click();
            dialog.reject();
        });
        EXPECT_EQ(dialog.Setup(CONFIG_TEXT_TITLE, 9, s.layout, nullptr, nullptr, &block, s.page),
                  QDialog::Rejected);
        EXPECT_EQ(std::memcmp(s.page->bytes, before.bytes, 256), 0);
        // The boxes are gone once the showing ends, so pointers to them must not be kept beyond
        // it.
        EXPECT_TRUE(dialog.BandBoxes().isEmpty());
    }
    // Run is not used here, so the check for unused answers is made by hand.
    EXPECT_EQ(script_.pending(), 0);
}

} // namespace
