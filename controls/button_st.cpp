/*
 * Implements a push button that paints itself entirely, with hover lighting, up to two icons and
 * an optional popup menu. Mouse, focus and window events feed one hover flag, and a change of it
 * schedules a repaint. Each paint first takes a snapshot of the pressed, focused and disabled
 * states, then draws background, edge, icon, caption and focus frame in that order, the later
 * steps reading the snapshot. A click takes the focus and, for a button that is not checkable and
 * has a menu, runs the menu and emits the chosen action's number.
 */
#include "controls/button_st.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

#include "controls/system_colours.h"

CButtonST::CButtonST(QWidget* parent) : QPushButton(parent) {
    // Without tracking, Qt sends move events only while a mouse button is held, and hovering would
    // miss them.
    setMouseTracking(true);
    ReadColours();
    // Connected before anyone else can connect, so the button's own click
    // work runs before the parent's handler.
    connect(this, &QAbstractButton::clicked, this, &CButtonST::OnClicked);
}

CButtonST::~CButtonST() = default;

// Fills three background and text pairs: entries 0 and 1 serve the hovered or pressed look, 2 and
// 3 the resting look, and 4 is the focused background. It runs again on a palette change and
// overwrites all six.
void CButtonST::ReadColours() {
    const QPalette& pal = palette();
    for (int i = 0; i < 6; i += 2) {
        m_colours[i] = BtnFaceColour(pal);
        m_colours[i + 1] = BtnTextColour(pal);
    }
}

void CButtonST::FreeIcons() {
    m_icons[0] = IconSlot{};
    m_icons[1] = IconSlot{};
}

// Replaces both icons. A null hover icon leaves the button without any, even if a rest icon was
// given, and returns 1; otherwise the result is 0. Sizes are kept in logical pixels, so a
// high-density pixmap is laid out at its visible size.
int CButtonST::SetIcon(const QPixmap& hoverIcon, const QPixmap& restIcon) {
    FreeIcons();
    if (hoverIcon.isNull()) {
        update();
        return 1;
    }
    m_icons[0] = IconSlot{hoverIcon, hoverIcon.deviceIndependentSize().toSize()};
    if (!restIcon.isNull()) {
        m_icons[1] = IconSlot{restIcon, restIcon.deviceIndependentSize().toSize()};
    }
    update();
    return 0;
}

int CButtonST::SetIcon(const QPixmap& hoverIcon, RestIcon) {
    return SetIcon(hoverIcon, GreyIcon(hoverIcon));
}

QPixmap CButtonST::GreyIcon(const QPixmap& icon) {
    if (icon.isNull()) {
        return QPixmap();
    }
    // This format gives 32-bit pixels with colour not multiplied by alpha, so each can be read as
    // a QRgb and weighted directly.
    QImage image = icon.toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) {
        return QPixmap();
    }
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int red = qRed(pixel);
            const int green = qGreen(pixel);
            const int blue = qBlue(pixel);
            if (red == 0 && green == 0 && blue == 0) {
                continue;
            }
            // For example, red 200, green 100, blue 50 gives 59.8 + 58.7 + 5.7 = 124.2, stored as
            // 124 in all three channels; alpha is kept.
            const int grey = int(0.299 * red + 0.587 * green + 0.114 * blue);
            line[x] = qRgba(grey, grey, grey, qAlpha(pixel));
        }
    }
    QPixmap grey = QPixmap::fromImage(image);
    // Keeps the grey copy's logical size equal to the original's.
    grey.setDevicePixelRatio(icon.devicePixelRatio());
    return grey;
}

// Falls back to the hover icon when there is no rest icon, so the result may be a null pixmap if
// neither is set.
const QPixmap& CButtonST::IconForLook(bool hoveredOrPressed) const {
    if (!m_icons[1].pixmap.isNull() && !hoveredOrPressed) {
        return m_icons[1].pixmap;
    }
    return m_icons[0].pixmap;
}

// ---- hover tracking ----

void CButtonST::TrackHover(bool underCursor, Qt::MouseButtons buttons) {
    if (!m_flat) {
        return;
    }
    // A drag that started elsewhere does not light the button up.
    if ((buttons & Qt::LeftButton) && !m_hover) {
        return;
    }
    // Unless tracking is forced, a button in an inactive window stays unlit and loses any light it
    // had.
    const bool tracking = m_alwaysTrack || isActiveWindow();
    if (underCursor && tracking) {
        if (!m_hover) {
            m_hover = true;
            update();
        }
    } else if (m_hover) {
        m_hover = false;
        update();
    }
}

void CButtonST::ClearHover() {
    if (m_flat && m_hover) {
        m_hover = false;
        update();
    }
}

void CButtonST::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    TrackHover(true, QGuiApplication::mouseButtons());
}

void CButtonST::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    ClearHover();
}

void CButtonST::mouseMoveEvent(QMouseEvent* event) {
    QPushButton::mouseMoveEvent(event);
    TrackHover(rect().contains(event->position().toPoint()), event->buttons());
}

void CButtonST::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is a second press: two clicks in all.
    mousePressEvent(event);
}

void CButtonST::focusOutEvent(QFocusEvent* event) {
    QPushButton::focusOutEvent(event);
    // While being disabled, the button already reads as disabled when its focus goes. The flag
    // lets changeEvent tell this from an ordinary loss of focus.
    m_focusLostByDisable = !isEnabled();
    ClearHover();
}

void CButtonST::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    switch (event->type()) {
    case QEvent::ActivationChange:
        if (!isActiveWindow()) {
            ClearHover();
        }
        break;
    case QEvent::EnabledChange:
        if (!isEnabled()) {
            // Qt has already passed the focus to the next tab stop; where
            // there was none, the parent takes it.
            if (m_focusLostByDisable && window()->focusWidget() == nullptr &&
                parentWidget() != nullptr) {
                parentWidget()->setFocus(Qt::TabFocusReason);
            }
            // Cleared so that a later disabling without focus does not move the focus to the
            // parent.
            m_focusLostByDisable = false;
            ClearHover();
        }
        break;
    case QEvent::PaletteChange:
        ReadColours();
        break;
    default:
        break;
    }
}

void CButtonST::OnClicked() {
    setFocus(Qt::MouseFocusReason);
    if (isCheckable() || m_popupMenu.isEmpty()) {
        return; // check-box mode: QAbstractButton toggles the state itself
    }
    m_menuShown = true;
    // Painted at once, not queued, so the pressed look is on screen before the menu's own event
    // loop starts. The flag set above holds that look while the menu is open.
    repaint();
    QAction* chosen = m_popupMenu.exec(mapToGlobal(rect().bottomLeft()));
    m_menuShown = false;
    update();
    // A dismissed menu returns null and emits nothing. An action whose data does not convert to a
    // number emits 0.
    if (chosen != nullptr) {
        emit menuCommand(chosen->data().toInt());
    }
}

// ---- painting ----

void CButtonST::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawItem(painter);
}

// Hovered or pressed wins over focused, and focused over resting.
int CButtonST::DrawBackground(QPainter& painter, const QRect& rect) {
    QColor colour = m_colours[2];
    if (m_hover || m_pressed) {
        colour = m_colours[0];
    } else if (m_focused) {
        colour = m_colours[4];
    }
    painter.fillRect(rect, colour);
    return 0;
}

namespace {

// A rectangle's edge in two colours: top and left lines in topLeft, right
// and bottom lines (the corners included) in bottomRight.
void Draw3dRect(QPainter& painter, const QRect& r, const QColor& topLeft,
                const QColor& bottomRight) {
    const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
    // The first two lines stop one pixel short: in a 10 by 10 rectangle the top line covers x 0 to
    // 8, and the right line takes all of column 9.
    painter.fillRect(x, y, w - 1, 1, topLeft);
    painter.fillRect(x, y, 1, h - 1, topLeft);
    painter.fillRect(x + w - 1, y, 1, h, bottomRight);
    painter.fillRect(x, y + h - 1, w, 1, bottomRight);
}

} // namespace

int CButtonST::DrawBorder(QPainter& painter, const QRect& rect) {
    const QPalette& pal = palette();
    // Swapping the two colours makes the edge look sunken instead of raised.
    if (m_pressed) {
        Draw3dRect(painter, rect, BtnShadowColour(pal), BtnHighlightColour(pal));
    } else {
        Draw3dRect(painter, rect, BtnHighlightColour(pal), BtnShadowColour(pal));
    }
    return 0;
}

void CButtonST::DrawItem(QPainter& painter) {
    const bool checkBox = isCheckable();
    // A checkable button looks pressed for as long as it is checked; another only while held down
    // or showing its menu. These flags must be set before the drawing calls below, which read
    // them.
    m_pressed = checkBox ? (isDown() || isChecked()) : (isDown() || m_menuShown);
    m_focused = hasFocus();
    m_disabled = !isEnabled();
    const QPalette& pal = palette();

    QRect item = rect();
    if (!m_flat && (m_focused || isDefault())) {
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        // A one-pixel pen draws one pixel beyond the rectangle's width and height, hence the
        // reduction. The item then shrinks so that later drawing stays inside the black outline.
        painter.drawRect(item.adjusted(0, 0, -1, -1));
        item.adjust(1, 1, -1, -1);
    }

    DrawBackground(painter, item);

    if (m_pressed) {
        if (!m_flat) {
            painter.setPen(BtnShadowColour(pal));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(item.adjusted(0, 0, -1, -1));
        } else if (m_drawBorder) {
            DrawBorder(painter, item);
        }
    } else if (!m_flat) {
        Draw3dRect(painter, item, BtnHighlightColour(pal), DarkShadow3DColour(pal));
        Draw3dRect(painter, item.adjusted(1, 1, -1, -1), Light3DColour(pal), BtnShadowColour(pal));
    } else if (m_hover && m_drawBorder) {
        DrawBorder(painter, item);
    }

    // DrawIcon moves the left edge of this rectangle past the icon, so it must run before
    // DrawCaption.
    QRect caption = item;
    DrawIcon(painter, item, caption);
    DrawCaption(painter, caption);

    if (m_focused && (!m_flat || m_drawFlatFocus)) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = item.adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void CButtonST::DrawIcon(QPainter& painter, const QRect& item, QRect& caption) {
    if (m_icons[0].pixmap.isNull()) {
        return;
    }
    const bool checkBox = isCheckable();
    // Hovering does not change a checkable button's icon; only being down or checked does.
    const bool lit = checkBox ? m_pressed : (m_pressed || m_hover);
    const bool rest = !m_icons[1].pixmap.isNull() && !lit;
    const IconSlot& icon = rest ? m_icons[1] : m_icons[0];

    QPoint at;
    if (!text().isEmpty()) {
        at.setX(item.left() + 3);
        // With the item at x 0 and a 16-pixel icon, the icon covers 3 to 18 and the caption area
        // starts at 19. Without text the icon is centred instead.
        caption.setLeft(caption.left() + icon.size.width() + 3);
    } else {
        at.setX(item.left() + (item.width() - icon.size.width()) / 2);
    }
    at.setY(item.top() + (item.height() - icon.size.height()) / 2);
    // Icon and caption both move by one pixel to look pushed in. Checkable buttons stay put, since
    // their pressed state lasts while checked.
    if (m_pressed && !checkBox) {
        at += QPoint(1, 1);
    }

    if (m_disabled) {
        QStyleOptionButton option;
        option.initFrom(this);
        painter.drawPixmap(at, style()->generatedIconPixmap(QIcon::Disabled, icon.pixmap, &option));
    } else {
        painter.drawPixmap(at, icon.pixmap);
    }
}

void CButtonST::DrawCaption(QPainter& painter, QRect caption) {
    const QString label = text();
    if (label.isEmpty()) {
        return;
    }
    if (m_pressed && !isCheckable()) {
        caption.translate(1, 1);
    }
    const int flags = Qt::AlignHCenter | Qt::TextWordWrap;
    // Measure the wrapped block, then centre it inside the caption area.
    const QSize block = painter.fontMetrics().boundingRect(caption, flags, label).size();
    QRect centred(caption.topLeft(), block);
    centred.translate((caption.width() - block.width()) / 2,
                      (caption.height() - block.height()) / 2);

    const QPalette& pal = palette();
    if (m_disabled) {
        // The light copy goes first, one pixel down and right, so the dark text lies over it and
        // looks engraved.
        painter.setPen(BtnHighlightColour(pal));
        painter.drawText(centred.translated(1, 1), flags, label);
        painter.setPen(BtnShadowColour(pal));
        painter.drawText(centred, flags, label);
        return;
    }
    // A button that is merely focused keeps the resting text colour, although its background
    // changes.
    painter.setPen((m_hover || m_pressed) ? m_colours[1] : m_colours[3]);
    painter.drawText(centred, flags, label);
}
