#include "app/province_dialog.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <numeric>
#include <string>

#include "app/message_box.h"
#include "app/ui_texts.h"
#include "image/draw_qt.h"
#include "image/ximage.h"
#include "resources/map_picture.h"
#include "session/province_dialog_layout.h"
#include "session/update_texts.h"

namespace {

// Chinese text is drawn in this font wherever the chosen family lacks it.
const char kChineseFamily[] = "WenQuanYi Micro Hei";

// The label font: Arial whose character cell (ascent + descent, as a
// positive font height asks for) is this many pixels high.
const char kLabelFamily[] = "Arial";
constexpr int kLabelCellHeight = 15;

// Room kept between a box's text and the next box's tick square (pixels).
constexpr int kBoxGap = 2;
// How far a box may move left of its template place to make room for its
// text, at most; on the map it moves only as far as its tick square stays on
// the province that the map puts under it.
constexpr int kMaxBoxShift = 20;
// The smallest font a box text is shrunk to when moving is not enough.
constexpr int kMinBoxFontPixels = 9;

const QColor kLabelRed(255, 0, 0);
const QColor kNationalPackGreen(0, 255, 0);

// Template positions and sizes in pixels: the client area is the map's own
// size, so a dialog unit is the map's size over the template's.
int ScaleX(int units) {
    return qRound(units * double(kProvinceMapWidth) / kProvinceDialogWidthUnits);
}
int ScaleY(int units) {
    return qRound(units * double(kProvinceMapHeight) / kProvinceDialogHeightUnits);
}

QRect ScaleRect(int x, int y, int width, int height) {
    return QRect(ScaleX(x), ScaleY(y), ScaleX(width), ScaleY(height));
}

QFont WithChineseFallback(QFont font) {
    QStringList families = font.families();
    if (families.isEmpty()) {
        families << font.family();
    }
    families << QString::fromLatin1(kChineseFamily);
    font.setFamilies(families);
    return font;
}

QFont LabelFont() {
    QFont font(QString::fromLatin1(kLabelFamily));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setPixelSize(kLabelCellHeight);
    // The cell is taller than the em: scale the em so the cell gets its height.
    const qreal cell = QFontMetricsF(font).height();
    if (cell > 0) {
        font.setPixelSize(std::max(1, qRound(kLabelCellHeight * kLabelCellHeight / cell)));
    }
    return WithChineseFallback(font);
}

void SetControlId(QWidget* control, int id) {
    control->setObjectName(QString::number(id));
    control->setProperty("kvId", id);
}

const ProvinceDialogControl& TemplateControl(int id) {
    for (const ProvinceDialogControl& control : kProvinceDialogControls) {
        if (control.id == id) {
            return control;
        }
    }
    return kProvinceDialogControls[0];
}

// The tick square of a check box, in its own coordinates.
QRect IndicatorRect(const QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
}

// How many pixels left of `tick` the picture keeps the colour it has at
// `tick` (the same province), at most `most`; `most` without a picture.
int SameColourToTheLeft(const QImage& picture, QPoint tick, int most) {
    if (picture.isNull()) {
        return most;
    }
    if (!picture.valid(tick)) {
        return 0;
    }
    const QRgb colour = picture.pixel(tick);
    int room = 0;
    while (room < most && tick.x() - room - 1 >= 0 &&
           picture.pixel(tick.x() - room - 1, tick.y()) == colour) {
        ++room;
    }
    return room;
}

template <typename Widget> Widget* MakeControl(QWidget* parent, int id) {
    const ProvinceDialogControl& layout = TemplateControl(id);
    auto* control = new Widget(UiTextUtf8(layout.text), parent);
    SetControlId(control, id);
    control->setGeometry(ScaleRect(layout.x, layout.y, layout.width, layout.height));
    return control;
}

} // namespace

CDialogProvince::CDialogProvince(QWidget* parent)
    : QDialog(parent), m_labelFont(LabelFont()), m_mapData(kProvinceMapPng),
      m_mapSize(kProvinceMapPngSize) {
    setWindowTitle(UiText(PROVINCE_CAPTION));
    // Caption with a close box, no other buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(WithChineseFallback(font()));
    setFixedSize(kProvinceMapWidth, kProvinceMapHeight);
    CreateControls();
}

CDialogProvince::~CDialogProvince() { ReleaseMap(); }

void CDialogProvince::CreateControls() {
    m_okButton = MakeControl<QPushButton>(this, PROVINCE_ID_OK);
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &CDialogProvince::OnOK);

    m_capacityLabel = MakeControl<QLabel>(this, PROVINCE_ID_CAPACITY);
    m_adviceLabel = MakeControl<QLabel>(this, PROVINCE_ID_ADVICE);
    m_adviceLabel->hide();
    m_nationalPack = MakeControl<QCheckBox>(this, PROVINCE_ID_NATIONAL_PACK);
    m_nationalPack->hide();
    connect(m_nationalPack, &QCheckBox::clicked, this, &CDialogProvince::OnNationalPackClicked);
    for (QWidget* control :
         {static_cast<QWidget*>(m_capacityLabel), static_cast<QWidget*>(m_adviceLabel),
          static_cast<QWidget*>(m_nationalPack)}) {
        OnCtlColor(control);
    }

    m_clearButton = MakeControl<QPushButton>(this, PROVINCE_ID_CLEAR);
    connect(m_clearButton, &QPushButton::clicked, this, &CDialogProvince::OnClear);

    for (int32_t i = 0; i < PROVINCE_COUNT; ++i) {
        const ProvinceBox& layout = kProvinceBoxes[i];
        auto* box = new QCheckBox(UiTextUtf8(layout.name), this);
        SetControlId(box, PROVINCE_ID_FIRST_BOX + i);
        box->setGeometry(ScaleRect(layout.x, layout.y, layout.width, layout.height));
        box->setAccessibleDescription(tr("勾选后写入该省的数据"));
        // Every way of ticking counts: the mouse, the keyboard and a screen
        // reader's toggle action (which toggles without a click). The
        // dialog's own changes block the signal.
        connect(box, &QCheckBox::toggled, this, [this, i] { OnProvinceClicked(i); });
        m_boxes[i] = box;
    }
    setAccessibleDescription(tr("数据放不下时，在地图上勾选要写入设备的省份"));
    m_okButton->setAccessibleDescription(tr("按勾选的省份继续更新"));
    m_clearButton->setAccessibleDescription(tr("取消全部勾选"));
}

std::optional<ProvinceFlags> CDialogProvince::ChooseProvinces(const UpdatePackage* package,
                                                              uint32_t capacity) {
    if (isVisible()) {
        return std::nullopt; // the open choice stays as it is
    }
    m_package = package;
    m_capacity = capacity;
    const int result = DoModal();
    // The package is only borrowed for this call.
    m_package = nullptr;
    m_choice.Begin(nullptr, 0);
    if (result != IDOK) {
        return std::nullopt;
    }
    ProvinceFlags flags{};
    std::copy(std::begin(m_selected), std::end(m_selected), flags.begin());
    return flags;
}

int CDialogProvince::DoModal() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

int CDialogProvince::exec() {
    if (isVisible()) {
        // A request while a choice is open (a nested event loop) would
        // reset the open choice under the user's hands.
        return QDialog::Rejected;
    }
    OnInitDialog();
    return QDialog::exec();
}

void CDialogProvince::SetMapPicture(const uint8_t* data, uint32_t size) {
    m_mapData = data;
    m_mapSize = size;
}

bool CDialogProvince::OnInitDialog() {
    ReleaseMap();
    QV_Ximage* image = QV_Ximage_New(QV_FORMAT_PNG);
    if (image != nullptr && QV_Ximage_LoadMemory(image, m_mapData, m_mapSize) == 1) {
        m_mapImage = image;
    } else {
        // No map; everything else works without it.
        QV_Ximage_Release(image);
    }

    // Each showing starts from the template: nothing ticked, one size suffix.
    m_choice.Begin(m_package, m_capacity);
    UntickAll();
    m_nationalPack->setChecked(false);
    for (int32_t i = 0; i < PROVINCE_COUNT; ++i) {
        // The name and the size in kilobytes ("北京1464K"), as ProvinceChoice::BoxText.
        m_boxes[i]->setText(UiText(kProvinceTable[i]) +
                            UiFormat(QStringLiteral("%dK"),
                                     static_cast<int32_t>(m_choice.GetProvinceSize(i) / 1024)));
    }
    PlaceBoxes();
    UpdateCapacityText();
    m_okButton->setFocus();
    update();
    return true;
}

void CDialogProvince::paintEvent(QPaintEvent*) { OnPaint(); }

void CDialogProvince::OnPaint() {
    QPainter painter(this);
    if (m_mapImage != nullptr) {
        QV_Ximage_Draw(m_mapImage, &painter, width(), height());
    }
}

void CDialogProvince::OnCtlColor(QWidget* control) {
    const int id = control->property("kvId").toInt();
    QColor text;
    if (id == PROVINCE_ID_NATIONAL_PACK) {
        text = kNationalPackGreen;
    } else if (id == PROVINCE_ID_CAPACITY || id == PROVINCE_ID_ADVICE) {
        text = kLabelRed;
        control->setFont(m_labelFont);
    } else {
        return; // province boxes and buttons keep the system colours
    }
    QPalette palette = control->palette();
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Window, Qt::white);
    control->setPalette(palette);
    control->setAutoFillBackground(true);
}

void CDialogProvince::OnProvinceClicked(int32_t province) {
    QCheckBox* box = m_boxes[province];
    const bool ticked = box->checkState() != Qt::Unchecked;
    if (m_choice.OnProvinceClicked(province, ticked) == PROVINCE_CLICK_REFUSED) {
        // Only the clicked box goes back; the line still shows the total
        // from before the click, which is the current total again.
        const QSignalBlocker quiet(box);
        box->setChecked(false);
        ShowMessage(PROVINCE_TEXT_OVER_CAPACITY);
        return;
    }
    UpdateCapacityText();
}

void CDialogProvince::OnClear() {
    UntickAll();
    UpdateCapacityText();
}

void CDialogProvince::OnOK() {
    const int32_t chosen = m_choice.Confirm();
    m_confirmed = m_choice.m_confirmed;
    std::copy(std::begin(m_choice.m_selected), std::end(m_choice.m_selected), m_selected);
    if (chosen) {
        accept();
        return;
    }
    ShowMessage(PROVINCE_TEXT_NONE_CHOSEN);
}

void CDialogProvince::OnNationalPackClicked() {
    if (!m_nationalPack->isChecked()) {
        return;
    }
    UntickAll();
    UpdateCapacityText();
}

void CDialogProvince::UpdateCapacityText() {
    // ProvinceChoice::CapacityText, in the window's language.
    m_capacityLabel->setText(UiFormat(FromGbk(PROVINCE_CAPACITY_FORMAT),
                                      static_cast<int32_t>(m_choice.Capacity() >> 10),
                                      static_cast<int32_t>(m_choice.GetSelectedSize() >> 10)));
    FitWidth(m_capacityLabel, TemplateControl(PROVINCE_ID_CAPACITY).width);
}

void CDialogProvince::UntickAll() {
    for (QCheckBox* box : m_boxes) {
        const QSignalBlocker quiet(box);
        box->setChecked(false);
    }
    m_choice.Clear();
}

void CDialogProvince::ShowMessage(const char* gbkText) {
    ExecMessageBox(this, UiText(PROVINCE_CAPTION), UiText(gbkText), QMessageBox::NoIcon);
}

// Every box starts at its template place and grows to the right to fit its
// text, its tick square staying where the template puts it. Where the map is
// crowded the text would then run into the tick square of the next box on
// its row (or past the dialog's edge); such a box moves left just enough, as
// far as its tick square stays on the same province of the map (at most
// kMaxBoxShift), and if that is still not enough its text gets a smaller
// font until it fits. A text that fits in none of these ways (the longer
// English names on the crowded middle of the map) goes to the left of its
// tick square instead, which stays at its template place. Boxes are placed
// from the right, so that the boxes to the right of one are already where
// they stay.
void CDialogProvince::PlaceBoxes() {
    const QImage picture = QV_Ximage_ToQImage(m_mapImage);
    std::array<int32_t, PROVINCE_COUNT> order;
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [](int32_t a, int32_t b) { return kProvinceBoxes[a].x > kProvinceBoxes[b].x; });
    // What each placed box covers on its row: from its tick square to the
    // end of its text, or from its text to its tick square.
    std::array<bool, PROVINCE_COUNT> placed{};
    std::array<QRect, PROVINCE_COUNT> covered{};
    for (int32_t i : order) {
        const ProvinceBox& layout = kProvinceBoxes[i];
        QCheckBox* box = m_boxes[i];
        box->setLayoutDirection(Qt::LeftToRight);
        box->setFont(font());
        const QRect home = ScaleRect(layout.x, layout.y, layout.width, layout.height);
        box->setGeometry(home);
        const QRect tick = IndicatorRect(box).translated(home.topLeft());

        int limit = width(); // the text must end before this
        int leftLimit = 0;   // a text on the left must start at or after this
        for (int32_t j = 0; j < PROVINCE_COUNT; ++j) {
            const QRect& other = covered[j];
            if (!placed[j] || other.top() > tick.bottom() || tick.top() > other.bottom()) {
                continue; // not placed, or not on this row
            }
            if (other.left() > tick.right()) {
                limit = std::min(limit, other.left() - kBoxGap);
            } else if (other.right() < tick.left()) {
                leftLimit = std::max(leftLimit, other.right() + kBoxGap);
            }
        }
        int needed = box->sizeHint().width();
        const int room = SameColourToTheLeft(picture, tick.center(), kMaxBoxShift);
        int x = home.x() - std::clamp(home.x() + needed - limit, 0, room);
        QFont smaller = box->font();
        while (x + needed > limit && QFontInfo(smaller).pixelSize() > kMinBoxFontPixels) {
            smaller.setPixelSize(QFontInfo(smaller).pixelSize() - 1);
            box->setFont(smaller);
            needed = box->sizeHint().width();
        }
        if (x + needed > limit) {
            if (PlaceOnTheLeft(box, tick, leftLimit)) {
                covered[i] =
                    QRect(box->x(), tick.top(), tick.right() + 1 - box->x(), tick.height());
                placed[i] = true;
                continue;
            }
            box->setFont(smaller); // it does not fit anywhere: as small as it gets
        }
        // Room beyond the text is not taken from the next box.
        const int boxWidth = std::max(needed, std::min(home.width(), limit - x));
        box->setGeometry(x, home.y(), boxWidth, home.height());
        const QRect placedTick = IndicatorRect(box).translated(box->pos());
        covered[i] =
            QRect(placedTick.left(), tick.top(), x + needed - placedTick.left(), tick.height());
        placed[i] = true;
    }
}

bool CDialogProvince::PlaceOnTheLeft(QCheckBox* box, const QRect& tick, int leftLimit) {
    box->setLayoutDirection(Qt::RightToLeft);
    QFont font = this->font();
    for (;;) {
        box->setFont(font);
        const int needed = box->sizeHint().width();
        // Where the tick square lands in a box of that width, right to left.
        box->resize(needed, box->height());
        const QRect square = IndicatorRect(box);
        const int x = tick.left() - square.left();
        if (x >= leftLimit) {
            box->move(x, box->y());
            return true;
        }
        if (QFontInfo(font).pixelSize() <= kMinBoxFontPixels) {
            box->setLayoutDirection(Qt::LeftToRight);
            return false;
        }
        font.setPixelSize(QFontInfo(font).pixelSize() - 1);
    }
}

// The capacity line keeps its template width unless its text needs more:
// then it grows to the right.
void CDialogProvince::FitWidth(QWidget* control, int templateWidth) {
    const int width = std::max(ScaleX(templateWidth), control->sizeHint().width());
    control->resize(width, control->height());
}

void CDialogProvince::ReleaseMap() {
    QV_Ximage_Release(m_mapImage);
    m_mapImage = nullptr;
}
