#include "controls/my_mem_dc.h"

#include <QPaintDevice>

CMyMemDC::CMyMemDC(QPainter& target, const QRect& area) : m_targetDC(&target), m_area(area) {
    QPaintDevice* device = target.device();
    const bool printing = device != nullptr && device->devType() == QInternal::Printer;
    if (printing || !target.isActive() || area.isEmpty()) {
        return;
    }
    const qreal ratio = device->devicePixelRatio();
    m_offscreenBitmap = QImage(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    if (m_offscreenBitmap.isNull()) {
        return; // too large for memory: draw straight to the target
    }
    m_offscreenBitmap.setDevicePixelRatio(ratio);
    // The target's resolution, so that fonts sized in points come out as large
    // as on the target (an image is 96 dpi by default).
    m_offscreenBitmap.setDotsPerMeterX(qRound(device->logicalDpiX() / 0.0254));
    m_offscreenBitmap.setDotsPerMeterY(qRound(device->logicalDpiY() / 0.0254));
    m_offscreenBitmap.fill(Qt::transparent);
    m_painter.begin(&m_offscreenBitmap);
    // Same coordinates as on the target: the image's corner is the area's.
    m_painter.translate(-area.topLeft());
    m_painter.setFont(target.font());
    m_painter.setPen(target.pen());
    m_painter.setBrush(target.brush());
    m_buffered = true;
}

CMyMemDC::~CMyMemDC() {
    if (!m_buffered) {
        return;
    }
    m_painter.end();
    m_targetDC->drawImage(m_area.topLeft(), m_offscreenBitmap);
}
