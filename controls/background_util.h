// CBackgroundUtil: an optional pattern picture that a window tiles over its
// background. The pattern's pixmap is implicitly shared, so whoever set it
// keeps their own copy; nothing here owns more than a reference.
#pragma once

#include <QPixmap>
#include <QRect>
#include <cstdint>

class QPainter;

class CBackgroundUtil {
public:
    CBackgroundUtil() = default;
    virtual ~CBackgroundUtil() = default;

    // Sets the pattern to tile; a null pixmap removes it.
    void SetPattern(const QPixmap& pattern);
    bool HasPattern() const { return !m_patternBitmap.isNull(); }
    const QPixmap& Pattern() const { return m_patternBitmap; }

    // Tiles the whole pattern from the painter's origin (not from rect's
    // corner) until rect's width and height are covered: tiles at x = 0, w,
    // 2w ... below rect.width() and likewise down. Callers pass the widget's
    // rectangle, whose corner is the origin. Returns false, drawing nothing,
    // when there is no pattern.
    bool TilePattern(QPainter& painter, const QRect& rect) const;

private:
    QPixmap m_patternBitmap;
    int32_t m_patternWidth = 0;  // pattern size in device-independent pixels
    int32_t m_patternHeight = 0; // (the pixmap's size over its pixel ratio)
};
