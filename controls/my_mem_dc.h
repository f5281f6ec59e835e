// CMyMemDC: flicker-free painting. It lives on the stack inside one paint
// handler, right after the target painter:
//
//     QPainter target(this);
//     CMyMemDC dc(target, event->rect());
//     dc->fillRect(...);   // widget coordinates, as on the target
//
// While buffered, drawing goes into an off-screen image that covers only the
// given area (the paint event's clip rectangle), in the target's own
// coordinates and at its resolution; the destructor copies that area back to
// the target in one block, and nothing outside it. The image starts
// transparent and is drawn over the target, so a pixel the caller leaves
// untouched keeps what the target showed (callers paint their whole area, as
// the progress bar does, and then see a plain copy). A target that is a
// printer is drawn on directly instead. UI thread only (the thread that owns
// the target).
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

class CMyMemDC {
public:
    CMyMemDC(QPainter& target, const QRect& area);
    ~CMyMemDC();
    CMyMemDC(const CMyMemDC&) = delete;
    CMyMemDC& operator=(const CMyMemDC&) = delete;

    // The painter to draw with: the off-screen one, or the target when not
    // buffered (printing) or when the area is empty.
    QPainter& Painter() { return m_buffered ? m_painter : *m_targetDC; }
    QPainter* operator->() { return &Painter(); }

    bool IsBuffered() const { return m_buffered; }
    const QRect& Area() const { return m_area; }

private:
    QImage m_offscreenBitmap;
    QPainter m_painter;
    QPainter* m_targetDC;
    QRect m_area;
    bool m_buffered = false;
};
