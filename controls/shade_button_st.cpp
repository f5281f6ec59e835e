/*
 * Prepares a button's backgrounds as 8-bit pictures and paints the one that fits the hover and
 * press state. SetShade does all the preparation: it writes a shared palette, tints the normal
 * picture, fills it with row shades plus noise, and only then clones it for the other states.
 * DrawBackground just draws the stored pictures, so before the first SetShade they are empty and
 * nothing is painted.
 */
#include "controls/shade_button_st.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>

#include "controls/system_colours.h"

namespace {

// rand() reduced to the 15-bit range the gradient's noise is scaled for
// (0..32767, so that rand / 2047 adds 0 to 16), whatever RAND_MAX is here.
int Rand15() { return std::rand() % 32768; }

// Writes the 256-entry shade palette: shadow to face over entries 0..128,
// then face to highlight over 128..255 (entry 128 takes the second value).
void WriteShadePalette(CCeXDib& dib, QColor lo, QColor mid, QColor hi) {
    // Gives a at i = 0 and b at i = 128.
    auto mix = [](int a, int b, int i) { return (a * (128 - i) + b * i) / 128; };
    for (int i = 0; i <= 128; ++i) {
        dib.SetPaletteColour(i, qRgb(mix(lo.red(), mid.red(), i), mix(lo.green(), mid.green(), i),
                                     mix(lo.blue(), mid.blue(), i)));
    }
    for (int i = 1; i <= 128; ++i) {
        dib.SetPaletteColour(127 + i,
                             qRgb(mix(mid.red(), hi.red(), i), mix(mid.green(), hi.green(), i),
                                  mix(mid.blue(), hi.blue(), i)));
    }
}

} // namespace

CShadeButtonST::CShadeButtonST(QWidget* parent) : CButtonST(parent) {}

CShadeButtonST::~CShadeButtonST() = default;

void CShadeButtonST::SetShade() {
    const int width = this->width();
    const int height = this->height();
    m_shadeRow.Create(std::max(width, 1), 1, 8);
    m_shadeColumn.Create(1, std::max(height, 1), 8);
    m_shadeNormal.Create(width, height, 8);

    const QPalette& pal = palette();
    const QColor hi = BtnHighlightColour(pal);
    const QColor mid = BtnFaceColour(pal);
    const QColor lo = BtnShadowColour(pal);
    WriteShadePalette(m_shadeNormal, lo, mid, hi);
    WriteShadePalette(m_shadeRow, lo, mid, hi);
    WriteShadePalette(m_shadeColumn, lo, mid, hi);

    m_shadeNormal.BlendPalette(5, qRgb(55, 55, 255));

    if (uint8_t* row = m_shadeRow.Row(0)) {
        for (int x = 0; x < m_shadeRow.Width(); ++x) {
            row[x] = (x % 2 == 0) ? 0 : 255;
        }
    }
    for (int r = 0; r < m_shadeColumn.Height(); ++r) {
        if (uint8_t* pixel = m_shadeColumn.Row(r)) {
            pixel[0] = (r % 2 == 0) ? 0 : 255;
        }
    }

    for (int r = 0; r < height; ++r) {
        uint8_t* row = m_shadeNormal.Row(r); // stored row 0 is the bottom
        if (row == nullptr) {
            break;
        }
        // Stays below 239, so with up to 16 of noise the index is at most 254 and fits a byte. For
        // a height of 24 the top row has base 229.
        const int base = (r * 239) / height;
        for (int x = 0; x < width; ++x) {
            row[x] = uint8_t(base + Rand15() / 2047);
        }
    }

    // Cloned after the tint and the noise, so the grain stays the same when the hover picture
    // replaces the normal one.
    m_shadeDisabled.Clone(m_shadeNormal);
    m_shadeOver.Clone(m_shadeNormal);
    m_shadeOver.BlendPalette(20, hi.rgb());
    m_shadeDown.Clone(m_shadeOver);
    update();
}

// m_pressed counts only while hovered; a press without hover shows the normal picture.
int CShadeButtonST::DrawBackground(QPainter& painter, const QRect&) {
    if (!m_hover) {
        m_shadeNormal.Draw(painter, 0, 0);
    } else if (m_pressed) {
        m_shadeOver.Draw(painter, 1, 1);
    } else {
        m_shadeOver.Draw(painter, 0, 0);
    }
    return 0;
}
