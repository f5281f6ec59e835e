/*
 * Keeps a pixmap with its size in whole logical pixels and repeats it across a painter.
 */
#include "controls/background_util.h"

#include <QPainter>

void CBackgroundUtil::SetPattern(const QPixmap& pattern) {
    m_patternBitmap = pattern;
    const QSizeF size = pattern.deviceIndependentSize();
    m_patternWidth = int32_t(size.width());
    m_patternHeight = int32_t(size.height());
}

bool CBackgroundUtil::TilePattern(QPainter& painter, const QRect& rect) const {
    // A step of zero would keep the loops below from ending; a pattern under one logical pixel
    // wide truncates to zero.
    if (m_patternBitmap.isNull() || m_patternWidth <= 0 || m_patternHeight <= 0) {
        return false;
    }
    for (int y = 0; y < rect.height(); y += m_patternHeight) {
        for (int x = 0; x < rect.width(); x += m_patternWidth) {
            painter.drawPixmap(x, y, m_patternBitmap);
        }
    }
    return true;
}
