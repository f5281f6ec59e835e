/*
 * Builds a settings form once from a table of template items, then for each run decodes a
 * ParamPage into m_model, shows the options the model offers and, on OK, encodes an edited copy of
 * the model back into the page. Setup drives a run: OnInitDialog fills the form through InitLayout
 * and CreateBandBoxes, exec waits for the user, and the band boxes and borrowed pointers are
 * dropped afterwards. Visibility ties the two ends together: InitLayout hides what is not offered,
 * and accept reads and stores what is not hidden. Controls are found by numeric id, kept as their
 * objectName.
 */
#include "app/config_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "app/message_box.h"
#include "app/ui_texts.h"
#include "common_z85/settings_text.h"
#include "session/config_dialog_template.h"

namespace {

// Margin kept below the lowest band box when a page has more bands than the
// template's height holds.
constexpr int kBottomMarginPx = 12;

QRect Pixels(const ConfigItem& item) {
    return QRect(item.x * CONFIG_PIXELS_PER_DU, item.y * CONFIG_PIXELS_PER_DU,
                 item.width * CONFIG_PIXELS_PER_DU, item.height * CONFIG_PIXELS_PER_DU);
}

// Makes the widget for one template item as a child of the dialog, which owns it. Id, position and
// visibility are left to the constructor, since they are set alike for every kind.
QWidget* CreateItem(const ConfigItem& item, QDialog* dialog) {
    QString text = UiTextUtf8(item.text);
    switch (item.kind) {
    case CONFIG_ITEM_DEFAULT_BUTTON:
    case CONFIG_ITEM_BUTTON: {
        auto* button = new QPushButton(text, dialog);
        button->setDefault(item.kind == CONFIG_ITEM_DEFAULT_BUTTON);
        return button;
    }
    case CONFIG_ITEM_CHECK_BOX:
        return new QCheckBox(text, dialog);
    case CONFIG_ITEM_LABEL:
    case CONFIG_ITEM_RIGHT_LABEL: {
        auto* label = new QLabel(text, dialog);
        label->setAlignment(
            (item.kind == CONFIG_ITEM_RIGHT_LABEL ? Qt::AlignRight : Qt::AlignLeft) |
            Qt::AlignVCenter);
        return label;
    }
    case CONFIG_ITEM_EDIT:
    case CONFIG_ITEM_NUMBER_EDIT:
    case CONFIG_ITEM_PASSWORD_EDIT: {
        auto* edit = new QLineEdit(text, dialog);
        if (item.kind == CONFIG_ITEM_PASSWORD_EDIT) {
            edit->setEchoMode(QLineEdit::Password);
        }
        if (item.kind == CONFIG_ITEM_NUMBER_EDIT) {
            // The pattern also matches an empty field, so the validator does not prove that there
            // is a number to read. The edit owns the validator.
            edit->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]*")), edit));
        }
        return edit;
    }
    case CONFIG_ITEM_DROP_DOWN:
    case CONFIG_ITEM_DROP_LIST: {
        auto* combo = new QComboBox(dialog);
        combo->setEditable(item.kind == CONFIG_ITEM_DROP_DOWN);
        // Pressing Enter on typed text must not add it to the list, which would otherwise grow
        // with the user's entries.
        combo->setInsertPolicy(QComboBox::NoInsert);
        return combo;
    }
    }
    // A kind without a case still becomes a plain widget, so its id can be looked up and its
    // rectangle read.
    return new QWidget(dialog);
}

// The objectName is the key that Control and the constructor's findChild calls search by, so an id
// must be used once among the dialog's children.
void SetId(QWidget* widget, int id) {
    widget->setObjectName(QString::number(id));
    widget->setProperty("kvId", id);
}

} // namespace

// The order matters: the template's controls must exist before they are looked up, and the labels
// and buttons are linked through those lookups. The band boxes are not made here, because their
// number depends on the page given to Setup.
CConfigDialog::CConfigDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Dialog"));
    setFixedSize(CONFIG_DIALOG_WIDTH_DU * CONFIG_PIXELS_PER_DU,
                 CONFIG_DIALOG_HEIGHT_DU * CONFIG_PIXELS_PER_DU);
    int32_t count = 0;
    const ConfigItem* items = ConfigDialog_items(&count);
    for (int32_t i = 0; i < count; ++i) {
        QWidget* widget = CreateItem(items[i], this);
        SetId(widget, items[i].id);
        widget->setGeometry(Pixels(items[i]));
        widget->setHidden(items[i].hidden != 0);
    }
    // Each id must be in the template with this widget type. A failed lookup gives null, and these
    // pointers are used without a check from here on.
    m_twelveHour = findChild<QCheckBox*>(QString::number(CONFIG_ID_TWELVE_HOUR));
    m_showFrequency = findChild<QCheckBox*>(QString::number(CONFIG_ID_SHOW_FREQUENCY));
    m_miles = findChild<QCheckBox*>(QString::number(CONFIG_ID_MILES));
    m_timeZone = findChild<QComboBox*>(QString::number(CONFIG_ID_TIME_ZONE));
    m_brightStart = findChild<QLineEdit*>(QString::number(CONFIG_ID_BRIGHT_START));
    m_brightEnd = findChild<QLineEdit*>(QString::number(CONFIG_ID_BRIGHT_END));
    // Both ends are included: a range of -12 to 13 gives 26 entries.
    for (int32_t hours = SETTINGS_TIME_ZONE_MIN; hours <= SETTINGS_TIME_ZONE_MAX; ++hours) {
        m_timeZone->addItem(QString::number(hours));
    }
    LinkLabels();
    connect(qobject_cast<QPushButton*>(Control(CONFIG_ID_OK)), &QPushButton::clicked, this,
            &CConfigDialog::accept);
    connect(qobject_cast<QPushButton*>(Control(CONFIG_ID_CANCEL)), &QPushButton::clicked, this,
            &CConfigDialog::reject);
}

// The search stops at direct children, so widgets nested inside a control, such as a combo box's
// own edit field, are never returned. The band boxes are direct children too and are found the
// same way while they exist.
QWidget* CConfigDialog::Control(int id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

// The page pointer must stay valid until this returns, because accept writes through it while exec
// is running. The result starts as Rejected, so a page that fails to decode returns the same value
// as Cancel.
int CConfigDialog::Setup(const char* title, uint32_t bootVersion, int32_t paramVersion,
                         const ClientPage* clientPage, const ExtSetting* extension,
                         const MainSetting* mainSetting, ParamPage* page) {
    m_title = QString::fromUtf8(title != nullptr ? title : "");
    m_bootVersion = bootVersion;
    m_paramVersion = paramVersion;
    m_clientPage = clientPage;
    m_extension = extension;
    m_mainSetting = mainSetting;
    m_page = page;
    int result = QDialog::Rejected;
    if (OnInitDialog()) {
        result = exec();
    }
    // Clean-up runs on every path, including a failed decode. Afterwards BandBoxes is empty and no
    // borrowed pointer is left for a later call to follow.
    ReleaseBandBoxes();
    m_page = nullptr;
    m_clientPage = nullptr;
    m_extension = nullptr;
    m_mainSetting = nullptr;
    return result;
}

// Decoding comes first, so a refused page returns before any control has been changed. The
// remaining steps depend on their order: the column rectangles are needed by InitLayout, and the
// label texts by NameFieldsByLabels.
bool CConfigDialog::OnInitDialog() {
    if (m_page == nullptr ||
        SettingsModel_decode(m_page, m_paramVersion, &m_model) != SETTINGS_OK) {
        return false;
    }
    setWindowTitle(UiComposedTextUtf8(
        ConfigDialogCaption(m_title.toUtf8().constData(), m_mainSetting, m_bootVersion)));
    // These controls stay hidden for every page, whatever the template's own hidden flags say, and
    // accept does not read them.
    for (int id :
         {CONFIG_ID_GPRS_COMPANY_LABEL, CONFIG_ID_GPRS_COMPANY, CONFIG_ID_GPRS_APN_LABEL,
          CONFIG_ID_GPRS_APN, CONFIG_ID_GPRS_USER_LABEL, CONFIG_ID_GPRS_USER,
          CONFIG_ID_GPRS_PASSWORD_LABEL, CONFIG_ID_GPRS_PASSWORD, CONFIG_ID_GPRS_SERVER_LABEL,
          CONFIG_ID_GPRS_SERVER, CONFIG_ID_GPRS_PORT_LABEL, CONFIG_ID_GPRS_PORT}) {
        Control(id)->hide();
    }
    // The two column controls are placeholders: their rectangles give the left edge, first top,
    // width and height of the band boxes, and they are not shown themselves.
    for (int32_t column = 0; column < 2; ++column) {
        QWidget* box = Control(column == 0 ? CONFIG_ID_COLUMN1 : CONFIG_ID_COLUMN2);
        m_column[column] = box->geometry();
        box->hide();
    }
    InitLayout();
    // The fields are refilled at every showing, so text typed before a Cancel does not come back
    // the next time.
    m_brightStart->setText(QString::number(m_model.brightStart));
    m_brightEnd->setText(QString::number(m_model.brightEnd));
    m_showFrequency->setText(UiTextUtf8(CONFIG_TEXT_SHOW_FREQUENCY));
    m_miles->setText(UiTextUtf8(CONFIG_TEXT_MILES));
    qobject_cast<QLabel*>(Control(CONFIG_ID_TIME_ZONE_LABEL))
        ->setText(UiTextUtf8(CONFIG_TEXT_TIME_ZONE));
    qobject_cast<QLabel*>(Control(CONFIG_ID_BRIGHT_START_LABEL))
        ->setText(UiTextUtf8(CONFIG_TEXT_BRIGHT_START));
    qobject_cast<QLabel*>(Control(CONFIG_ID_BRIGHT_END_LABEL))
        ->setText(UiTextUtf8(CONFIG_TEXT_BRIGHT_END));
    qobject_cast<QPushButton*>(Control(CONFIG_ID_OK))->setText(UiTextUtf8(CONFIG_TEXT_OK));
    qobject_cast<QPushButton*>(Control(CONFIG_ID_CANCEL))->setText(UiTextUtf8(CONFIG_TEXT_CANCEL));
    // Must follow the label texts set above, since it copies them into the fields' accessible
    // names.
    NameFieldsByLabels();
    return true;
}

// Each field answers to its label: the label's mnemonic moves the focus to
// it, and a screen reader names the field after the label.
void CConfigDialog::LinkLabels() {
    const struct {
        int label;
        int field;
    } pairs[] = {
        {CONFIG_ID_TIME_ZONE_LABEL, CONFIG_ID_TIME_ZONE},
        {CONFIG_ID_BRIGHT_START_LABEL, CONFIG_ID_BRIGHT_START},
        {CONFIG_ID_BRIGHT_END_LABEL, CONFIG_ID_BRIGHT_END},
        {CONFIG_ID_GPRS_COMPANY_LABEL, CONFIG_ID_GPRS_COMPANY},
        {CONFIG_ID_GPRS_APN_LABEL, CONFIG_ID_GPRS_APN},
        {CONFIG_ID_GPRS_USER_LABEL, CONFIG_ID_GPRS_USER},
        {CONFIG_ID_GPRS_PASSWORD_LABEL, CONFIG_ID_GPRS_PASSWORD},
        {CONFIG_ID_GPRS_SERVER_LABEL, CONFIG_ID_GPRS_SERVER},
        {CONFIG_ID_GPRS_PORT_LABEL, CONFIG_ID_GPRS_PORT},
    };
    // A pair with a missing label or field is skipped. The list is filled once, from the
    // constructor, and holds plain pointers to children that live as long as the dialog.
    for (const auto& pair : pairs) {
        auto* label = qobject_cast<QLabel*>(Control(pair.label));
        QWidget* field = Control(pair.field);
        if (label != nullptr && field != nullptr) {
            label->setBuddy(field);
            m_labelled.append({label, field});
        }
    }
    m_showFrequency->setAccessibleDescription(tr("在设备上显示雷达信号的频点"));
    m_miles->setAccessibleDescription(tr("设备以英里每小时而不是公里每小时显示速度"));
    m_timeZone->setAccessibleDescription(tr("设备时钟的时区，-12 到 13"));
    m_brightStart->setAccessibleDescription(tr("从几点起屏幕用白天的亮度，3 到 10"));
    m_brightEnd->setAccessibleDescription(tr("到几点止屏幕用白天的亮度，15 到 23"));
    Control(CONFIG_ID_OK)->setAccessibleDescription(tr("把设置写入设备"));
    Control(CONFIG_ID_CANCEL)->setAccessibleDescription(tr("不改设备的设置，关闭此对话框"));
    setAccessibleDescription(tr("设备的雷达频段和显示设置"));
}

// The fields' names are their labels' texts, as they read now (the labels
// are rewritten at every showing). An editable combo box would otherwise be
// named by its value.
void CConfigDialog::NameFieldsByLabels() {
    for (const auto& [label, field] : m_labelled) {
        field->setAccessibleName(label->text());
        // An editable combo box's own edit field answers to the same label.
        if (auto* combo = qobject_cast<QComboBox*>(field); combo && combo->lineEdit()) {
            combo->lineEdit()->setAccessibleName(label->text());
        }
    }
}

// The model decoded the page by its layout; each option is shown exactly
// when the model offers it.
void CConfigDialog::InitLayout() {
    CreateBandBoxes();
    // Hidden whatever the page holds; accept has no step that stores it.
    m_twelveHour->hide();
    // Visibility set here decides what accept stores: an option that is not offered is hidden, and
    // its value in the model is then left alone.
    m_showFrequency->setVisible(m_model.showFrequencyOffered != 0);
    m_showFrequency->setChecked(m_model.showFrequency != 0);
    m_miles->setVisible(m_model.milesOffered != 0);
    m_miles->setChecked(m_model.miles != 0);
    bool timeZone = m_model.timeZoneOffered != 0;
    Control(CONFIG_ID_TIME_ZONE_LABEL)->setVisible(timeZone);
    m_timeZone->setVisible(timeZone);
    // The text is set rather than an index chosen, and accept reads it back through currentText. A
    // zone that is not offered leaves the field empty, so no value from an earlier showing
    // remains.
    m_timeZone->setEditText(timeZone ? QString::number(m_model.timeZone) : QString());
    bool start = m_model.brightStartOffered != 0;
    Control(CONFIG_ID_BRIGHT_START_LABEL)->setVisible(start);
    m_brightStart->setVisible(start);
    bool end = m_model.brightEndOffered != 0;
    Control(CONFIG_ID_BRIGHT_END_LABEL)->setVisible(end);
    m_brightEnd->setVisible(end);
}

// Stacks one check box per decoded band, each column keeping its own next top. With a first top of
// 40, a height of 20 and a gap of 4, the boxes of a column would start at 40, 64 and 88, however
// the bands alternate between the columns.
void CConfigDialog::CreateBandBoxes() {
    // Boxes of an earlier showing must go first, or their ids would clash with the new ones.
    ReleaseBandBoxes();
    int nextTop[2] = {m_column[0].top(), m_column[1].top()};
    int lowest = 0;
    QWidget* before = nullptr;
    for (int32_t i = 0; i < m_model.bandCount; ++i) {
        const SettingsBand& band = m_model.bands[i];
        int32_t column = ConfigDialog_bandColumn(m_paramVersion, i);
        auto* box = new QCheckBox(UiComposedTextUtf8(band.label), this);
        // The index i links the box to its band: it gives the id here, and accept uses the same
        // position in m_bandBoxes to store the tick.
        SetId(box, CONFIG_BAND_ID_BASE + i);
        box->setAccessibleDescription(tr("勾选时设备对这个雷达频段报警"));
        QRect place(m_column[column].left(), nextTop[column], m_column[column].width(),
                    m_column[column].height());
        // Never narrower than its text: a long range must not be cut off.
        place.setWidth(qMax(place.width(), box->sizeHint().width()));
        box->setGeometry(place);
        box->setChecked(band.enabled != 0);
        box->show();
        if (before != nullptr) {
            // Tab goes through the boxes in band order, even where neighbouring bands stand in
            // different columns.
            setTabOrder(before, box);
        }
        before = box;
        nextTop[column] = place.top() + place.height() + CONFIG_BAND_GAP_PX;
        // The maximum runs over both columns, so the longer one sets the dialog's height.
        lowest = qMax(lowest, place.top() + place.height());
        m_bandBoxes.append(box);
    }
    // A page with more bands than the template's height holds: the dialog
    // grows so that every box can be seen and changed.
    int height = qMax(CONFIG_DIALOG_HEIGHT_DU * CONFIG_PIXELS_PER_DU, lowest + kBottomMarginPx);
    // The height is worked out from the template's height, not the current one, so a page with few
    // bands shrinks a dialog that an earlier page had made taller.
    setFixedSize(CONFIG_DIALOG_WIDTH_DU * CONFIG_PIXELS_PER_DU, height);
}

// Deleting a box also takes it out of the dialog's children. The list is cleared at once so that
// it holds no dangling pointers; on an empty list nothing happens.
void CConfigDialog::ReleaseBandBoxes() {
    qDeleteAll(m_bandBoxes);
    m_bandBoxes.clear();
}

// The message box is modal, so the focus moves after the user has closed it. The old text is
// selected so that the next key typed replaces it.
void CConfigDialog::RefuseEntry(QWidget* control, const QString& text) {
    ExecMessageBox(this, QString(), text, QMessageBox::Warning);
    control->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->selectAll();
    } else if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->lineEdit()) {
        combo->lineEdit()->selectAll();
    }
}

// On false, *hour may already hold the refused number, so a caller must use it only after true.
// Both limits are allowed: for 3 to 10, an entry of 10 passes and 11 is refused.
bool CConfigDialog::ReadHour(QLineEdit* edit, int32_t low, int32_t high, int32_t* hour) {
    if (!SettingsText_hour(edit->text().toUtf8().constData(), hour)) {
        RefuseEntry(edit, UiTextUtf8(CONFIG_TEXT_NOT_INTEGER));
        return false;
    }
    // The labels name the ranges; an hour outside them would reach the device
    // as a wrong setting, and a negative one would switch the option off.
    if (*hour < low || *hour > high) {
        RefuseEntry(edit, UiFormat(QString::fromUtf8(CONFIG_RANGE_FORMAT), low, high));
        return false;
    }
    return true;
}

// Works in two phases: first every shown entry is checked, then the values are stored. A refused
// entry returns in the first phase with the dialog still open and the page as it was.
void CConfigDialog::accept() {
    // Without a page there is nothing to store, so OK outside a run of Setup ends as a rejection.
    if (m_page == nullptr) {
        QDialog::reject();
        return;
    }
    // Changes go to a copy, so m_model keeps the values decoded from the page.
    SettingsModel model = m_model;
    int32_t start = 0;
    int32_t end = 0;
    // isHidden tells whether the control itself was hidden, whereas isVisible would also be false
    // whenever the dialog is not on the screen.
    bool startShown = !m_brightStart->isHidden();
    bool endShown = !m_brightEnd->isHidden();
    // A hidden field is not read at all: its hour stays 0 and is not stored below.
    if (startShown &&
        !ReadHour(m_brightStart, SETTINGS_BRIGHT_START_MIN, SETTINGS_BRIGHT_START_MAX, &start)) {
        return;
    }
    if (endShown &&
        !ReadHour(m_brightEnd, SETTINGS_BRIGHT_END_MIN, SETTINGS_BRIGHT_END_MAX, &end)) {
        return;
    }
    bool timeZoneShown = !m_timeZone->isHidden();
    int32_t timeZone = 0;
    if (timeZoneShown) {
        // Read as the device's tools always have: letters alone give 0. A
        // value outside -12..13 does not fit (layout 5 keeps five bits) and
        // would hide the time zone from the next showing.
        timeZone = SettingsModel_timeZoneFromText(m_timeZone->currentText().toUtf8().constData());
        // Letters alone, read as 0, pass this check, while a value such as 14 is refused.
        if (timeZone < SETTINGS_TIME_ZONE_MIN || timeZone > SETTINGS_TIME_ZONE_MAX) {
            RefuseEntry(m_timeZone, UiFormat(QString::fromUtf8(CONFIG_RANGE_FORMAT),
                                             SETTINGS_TIME_ZONE_MIN, SETTINGS_TIME_ZONE_MAX));
            return;
        }
    }
    // Only visible controls are stored; what is hidden keeps its bits.
    for (int32_t i = 0; i < m_bandBoxes.size(); ++i) {
        SettingsModel_setBand(&model, i, m_bandBoxes[i]->isChecked() ? 1 : 0);
    }
    if (!m_showFrequency->isHidden()) {
        SettingsModel_setShowFrequency(&model, m_showFrequency->isChecked() ? 1 : 0);
    }
    if (!m_miles->isHidden()) {
        SettingsModel_setMiles(&model, m_miles->isChecked() ? 1 : 0);
    }
    if (timeZoneShown) {
        SettingsModel_setTimeZone(&model, timeZone);
    }
    if (startShown) {
        SettingsModel_setBrightStart(&model, start);
    }
    if (endShown) {
        SettingsModel_setBrightEnd(&model, end);
    }
    // The page is written before the dialog is accepted, so Setup returns Accepted only when the
    // new settings are in the page.
    if (SettingsModel_encode(&model, m_page) != SETTINGS_OK) {
        return; // unreachable: every value was checked above
    }
    QDialog::accept();
}
