// CButtonST: a push button that paints itself: flat style (no frame at
// rest), a raised border while the mouse is over it, a sunken border with
// icon and caption shifted by one pixel while pressed, an icon left of the
// caption. The shaded buttons of the main window derive from it.
//
// Use (UI thread only, like every widget):
//     auto* button = new CShadeButtonST(dialog);   // or CButtonST
//     SetControlId(button, 1002);                  // controls/control_id.h
//     button->setGeometry(...);                    // size it first
//     button->SetShade();                          // shaded buttons only
//     button->SetIcon(QPixmap(":/icon.png"), CButtonST::ICON_AUTO_GREY);
//     button->setText("...");
// setDefault(true) makes it the dialog's default button (Enter clicks it);
// setCheckable(true) gives the check-box mode (pressed look while checked).
// Clicks arrive through QAbstractButton::clicked; a double click gives two.
//
// Hover: the hover look starts when the mouse enters (not while the left
// button is held from elsewhere) and ends on leave, also when the mouse
// leaves the whole window at once, on focus loss, when the window is
// deactivated and when the button is disabled. Disabling the focused button
// moves the focus to the next tab stop (or to the parent when none).
//
// Colours come from the widget's palette; see controls/system_colours.h for
// which role stands for which system colour.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <QSize>

#include "controls/bc_menu.h"

class CButtonST : public QPushButton {
    Q_OBJECT
public:
    // Second argument of SetIcon: build a grey copy of the first icon and
    // show it at rest.
    enum RestIcon { ICON_AUTO_GREY = -2 };

    explicit CButtonST(QWidget* parent = nullptr);
    ~CButtonST() override;

    // Sets the icons: hoverIcon while hovered or pressed, restIcon at rest.
    // A null restIcon means hoverIcon in every state. Frees the previous
    // icons first. Returns 0, or 1 (no icon kept) when hoverIcon is null.
    int SetIcon(const QPixmap& hoverIcon, const QPixmap& restIcon = QPixmap());
    // As above with the grey copy of hoverIcon (GreyIcon) as resting icon.
    int SetIcon(const QPixmap& hoverIcon, RestIcon rest);

    // The grey copy of an icon: every pixel that is not pure black becomes
    // g = 0.299 red + 0.587 green + 0.114 blue (truncated) in all three
    // channels; pure black stays black; the alpha channel (the mask) is kept.
    static QPixmap GreyIcon(const QPixmap& icon);

    bool IsHovered() const { return m_hover; }
    bool IsFlatStyle() const { return m_flat; }
    // The icon shown for the given look (null when none is set).
    const QPixmap& IconForLook(bool hoveredOrPressed) const;

    // The popup menu opened by a click when it holds actions (it holds none
    // unless a caller adds some); the chosen action's data() as an int is
    // sent by menuCommand.
    BCMenu& PopupMenu() { return m_popupMenu; }

signals:
    void menuCommand(int command);

protected:
    // Fills the background of the item rectangle: colour [0] while hovered
    // or pressed, else [4] when focused, else [2]. Returns 0.
    virtual int DrawBackground(QPainter& painter, const QRect& rect);
    // The flat border: light top-left and dark bottom-right, the reverse
    // while pressed. Returns 0.
    virtual int DrawBorder(QPainter& painter, const QRect& rect);

    // State of the paint in progress, for DrawBackground/DrawBorder.
    bool m_pressed = false;
    bool m_focused = false;
    bool m_disabled = false;
    bool m_hover = false;

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct IconSlot {
        QPixmap pixmap;
        QSize size; // device-independent size
    };

    void DrawItem(QPainter& painter);
    void DrawIcon(QPainter& painter, const QRect& item, QRect& caption);
    void DrawCaption(QPainter& painter, QRect caption);
    void TrackHover(bool underCursor, Qt::MouseButtons buttons);
    void ClearHover();
    void FreeIcons();
    void ReadColours();
    void OnClicked();

    bool m_flat = true;
    bool m_drawBorder = true;
    bool m_drawFlatFocus = false;
    bool m_alwaysTrack = true;
    bool m_menuShown = false;
    // The focus left this button because it was disabled (Qt moves it to the
    // next tab stop itself, or clears it when there is none).
    bool m_focusLostByDisable = false;
    // [0] background hovered or pressed, [1] its text, [2] background at
    // rest, [3] its text, [4] background focused, [5] its text.
    QColor m_colours[6];
    IconSlot m_icons[2]; // [0] hover and press, [1] rest
    BCMenu m_popupMenu;
};
