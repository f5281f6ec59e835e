/*
 * Draws a progress bar with a centred label and decides when a change is worth a repaint. SetPos
 * compares the filled width in pixels, setText the text itself; both then go through
 * RequestRepaint, which runs RepaintNow or TextChanged on the widget's own thread. Those two also
 * call Announce, which compares the state with what was announced last. Position and range are
 * atomics and the text is behind a mutex, while the paint timing and announcement fields belong to
 * the widget's thread.
 */
#include "controls/text_progress_ctrl.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>
#include <QStaticText>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "controls/my_mem_dc.h"
#include "controls/system_colours.h"
#include "controls/text_progress_accessible.h"

namespace {

// A text-only change is painted at most this often (milliseconds).
constexpr qint64 kTextPaintMs = 30;

// Length of the longest prefix of text, at most limit bytes, that ends on a
// whole UTF-8 character.
size_t Utf8Prefix(const std::string& text, size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    // text[end] is the first byte left out. For "aé" (61 C3 A9) and limit 2 it is A9, a
    // continuation byte, so end drops to 1 and just "a" is kept.
    size_t end = limit;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return end;
}

} // namespace

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent) : QWidget(parent) {
    const QPalette& pal = palette();
    m_barColour = HighlightColour(pal);
    m_backColour = BtnShadowColour(pal);
    m_textColour = BtnTextColour(pal);
    m_textOnBarColour = WindowColour(pal);
    // Another thread may call SetPos before the first resize event, so a width is recorded here.
    m_clientWidth = width();
    InstallTextProgressAccessibility();
}

CTextProgressCtrl::~CTextProgressCtrl() = default;

void CTextProgressCtrl::SetRange(int32_t lower, int32_t upper) {
    m_min = lower;
    m_max = upper;
}

void CTextProgressCtrl::GetRange(int32_t& lower, int32_t& upper) const {
    lower = m_min;
    upper = m_max;
}

double CTextProgressCtrl::Fraction() const {
    // Each bound is loaded once, so the divisor comes from the same pair that passed the check
    // even while SetRange runs. As doubles, hi - lo cannot overflow. Range 0 to 200 with position
    // 50 gives 0.25.
    const double lo = m_min.load();
    const double hi = m_max.load();
    if (lo >= hi) {
        return 0.0;
    }
    return std::clamp((double(m_pos.load()) - lo) / (hi - lo), 0.0, 1.0);
}

int32_t CTextProgressCtrl::SetPos(int32_t pos) {
    const bool uiThread = QThread::currentThread() == thread();
    // width() may be asked on the widget's thread only; other threads use the width recorded last.
    if (uiThread) {
        m_clientWidth = width();
    }
    const int32_t old = m_pos.exchange(pos);
    const auto filled = int32_t(m_clientWidth.load() * Fraction());
    // At width 200 and range 0 to 1000, positions 500 and 504 both fill 100 pixels and cause no
    // repaint; 506 fills 101 and does.
    if (m_barWidth.exchange(filled) != filled) {
        RequestRepaint(true);
    }
    return old;
}

void CTextProgressCtrl::setText(const QString& text) {
    std::string utf8 = text.toStdString();
    {
        // The lock must end before RequestRepaint: on the widget's thread that leads to Announce,
        // which calls text() and takes this same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_textLock);
        if (utf8 == m_text) {
            return;
        }
        m_text = std::move(utf8);
    }
    RequestRepaint(false);
}

QString CTextProgressCtrl::text() const {
    std::lock_guard<std::mutex> lock(m_textLock);
    return QString::fromStdString(m_text);
}

int CTextProgressCtrl::GetText(char* buffer, int size) const {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_textLock);
    const size_t count = Utf8Prefix(m_text, size_t(size) - 1);
    std::memcpy(buffer, m_text.data(), count);
    buffer[count] = '\0';
    return int(count);
}

QString CTextProgressCtrl::DisplayText() const { return LabelFor(Fraction()); }

QString CTextProgressCtrl::LabelFor(double fraction) const {
    QString label = text();
    if (label.isEmpty()) {
        // Cut, not rounded: 0.999 gives 99%, so 100% waits for the end of the range.
        label = QString::number(int(fraction * 100.0)) + QLatin1Char('%');
    }
    return label;
}

void CTextProgressCtrl::RequestRepaint(bool now) {
    // The queued call finds its method by name, so RepaintNow and TextChanged must stay
    // Q_INVOKABLE and match these strings.
    if (QThread::currentThread() != thread()) {
        // Only the owner thread may touch the widget: hand the work over.
        QMetaObject::invokeMethod(this, now ? "RepaintNow" : "TextChanged", Qt::QueuedConnection);
        return;
    }
    if (now) {
        RepaintNow();
    } else {
        TextChanged();
    }
}

void CTextProgressCtrl::RepaintNow() {
    if (isVisible()) {
        // repaint() paints before it returns, so the bar moves even while the UI thread is busy
        // and its event loop does not run.
        repaint();
    }
    Announce();
}

void CTextProgressCtrl::TextChanged() {
    Announce();
    // A text that changes faster than anyone reads it (the numbers of a
    // transfer) is painted at most every kTextPaintMs; the latest text is
    // always painted. A position change still repaints at once (SetPos).
    if (m_textPaintPending) {
        return;
    }
    // Before the first paint the timer is invalid, which counts as long enough ago. After a paint
    // 12 ms ago, the next one is put off by 18 ms.
    const qint64 since = m_lastPaint.isValid() ? m_lastPaint.elapsed() : kTextPaintMs;
    if (since >= kTextPaintMs) {
        update();
        return;
    }
    m_textPaintPending = true;
    // With this as its context, the timer call is dropped when the widget is destroyed first.
    QTimer::singleShot(int(kTextPaintMs - since), this, [this] {
        m_textPaintPending = false;
        update();
    });
}

void CTextProgressCtrl::Announce() {
    if (!QAccessible::isActive()) {
        return; // no screen reader listens
    }
    const int percent = int(Fraction() * 100.0);
    QString shape;
    // "12 of 40 files" and "13 of 40 files" leave the same shape, so a running count alone is not
    // announced as a new text.
    for (const QChar c : text()) {
        if (!c.isDigit()) {
            shape += c;
        }
    }
    const bool percentChanged = percent != m_announcedPercent;
    const bool shapeChanged = shape != m_announcedShape;
    m_announcedPercent = percent;
    m_announcedShape = shape;
    if (percentChanged) {
        QAccessibleValueChangeEvent value(this, m_pos.load());
        QAccessible::updateAccessibility(&value);
    }
    // A new percent also renews the description, since the shown text may be the percentage or
    // contain numbers that moved with it.
    if (percentChanged || shapeChanged) {
        QAccessibleEvent description(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&description);
    }
}

void CTextProgressCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_clientWidth = width();
    m_barWidth = -1; // the next SetPos repaints whatever the position
}

void CTextProgressCtrl::paintEvent(QPaintEvent* event) {
    // Position paints restart this clock too, so a text change soon after one also waits.
    m_lastPaint.start();
    if (m_min.load() >= m_max.load()) {
        return; // an empty range draws nothing
    }
    // Taken once, so the fill and the percentage in the label agree even when SetPos runs during
    // the paint.
    const double fraction = Fraction();
    QPainter target(this);
    CMyMemDC dc(target, event->rect());
    QPainter& painter = dc.Painter();

    const QRect client = rect();
    // Width 200 at 0.25 puts split at 50: the fill covers pixels 0 to 49, the rest 50 to 199.
    const int split = client.left() + int(client.width() * fraction);
    QRect left = client;
    left.setRight(split - 1); // QRect's right edge is inclusive
    QRect right = client;
    right.setLeft(split);
    painter.fillRect(left, m_barColour);
    painter.fillRect(right, m_backColour);

    if (!m_showText) {
        return;
    }
    // One line centred over the whole bar, laid out once and drawn twice.
    QStaticText label(LabelFor(fraction));
    label.setTextFormat(Qt::PlainText);
    label.setPerformanceHint(QStaticText::AggressiveCaching);
    painter.save();
    painter.setFont(font());
    // Prepared before it is measured, so that size() belongs to the font the label is drawn with.
    label.prepare(painter.transform(), painter.font());
    const QSizeF size = label.size();
    const QPointF at(client.left() + (client.width() - size.width()) / 2.0,
                     client.top() + (client.height() - size.height()) / 2.0);
    // At 0 this part is empty and is skipped; at the full range the right part is.
    if (!left.isEmpty()) {
        painter.setClipRect(left);
        painter.setPen(m_textOnBarColour);
        painter.drawStaticText(at, label);
    }
    if (!right.isEmpty()) {
        painter.setClipRect(right);
        painter.setPen(m_textColour);
        painter.drawStaticText(at, label);
    }
    painter.restore();
}
