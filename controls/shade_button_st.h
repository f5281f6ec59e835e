// CShadeButtonST: the main window's command button, a CButtonST whose
// background is a shaded, slightly noisy vertical gradient: from the shadow
// colour at the bottom to nearly the highlight colour at the top, tinted 5 %
// towards blue; on hover a picture blended 20 % more towards the highlight
// colour; while pressed that picture shifted by one pixel.
//
// Use (UI thread only): size the button, then call SetShade() once; call it
// again after a resize or a palette change, because the pictures are built
// for the size and palette of that moment and drawn at their own size. Then
// SetIcon(...) and setText(...) as for CButtonST.
#pragma once

#include "controls/button_st.h"
#include "controls/cexdib.h"

class CShadeButtonST : public CButtonST {
    Q_OBJECT
public:
    explicit CShadeButtonST(QWidget* parent = nullptr);
    ~CShadeButtonST() override;

    // Builds the shade pictures for the button's current size from its
    // palette (highlight = QPalette::Light, face = QPalette::Button,
    // shadow = QPalette::Dark). The noise comes from the C library's rand().
    void SetShade();

    // The pictures, for tests and for whoever wants to look at them. Drawing
    // uses only ShadeNormal() and ShadeOver().
    const CCeXDib& ShadeNormal() const { return m_shadeNormal; }
    const CCeXDib& ShadeDown() const { return m_shadeDown; }
    const CCeXDib& ShadeDisabled() const { return m_shadeDisabled; }
    const CCeXDib& ShadeOver() const { return m_shadeOver; }
    const CCeXDib& ShadeRow() const { return m_shadeRow; }
    const CCeXDib& ShadeColumn() const { return m_shadeColumn; }

protected:
    // At rest the normal picture at (0, 0); hovered the bright picture at
    // (0, 0), or at (1, 1) while also pressed.
    int DrawBackground(QPainter& painter, const QRect& rect) override;

private:
    CCeXDib m_shadeNormal;
    CCeXDib m_shadeDown;
    CCeXDib m_shadeDisabled;
    CCeXDib m_shadeOver;
    CCeXDib m_shadeRow;
    CCeXDib m_shadeColumn;
};
