/*
 * Turns stored bitmap rows into a top-down RGB32 QImage and paints it scaled. QV_Ximage_Draw
 * converts the picture anew on each call through QV_Ximage_ToQImage, which reads 24-bit pixels
 * itself and sends other depths through PalettePixel. The palette is read from the DIB block,
 * directly behind its header.
 */
#include "image/draw_qt.h"

#include <QImage>
#include <QPainter>

namespace {

// Colour of pixel x in one stored row of a palette picture.
QRgb PalettePixel(const uint8_t* row, int x, int bits, const QV_RgbQuad* palette,
                  uint32_t entries) {
    uint32_t index = 0;
    switch (bits) {
    case 1:
        // The leftmost pixel is the highest bit: x = 10 reads row[1] shifted right by 5.
        index = (row[x / 8] >> (7 - x % 8)) & 0x01;
        break;
    case 4:
        // Even pixels sit in the high half of the byte, odd ones in the low half.
        index = (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
        break;
    default:
        index = row[x];
        break;
    }
    // An index without a palette entry gives black instead of reading beyond the palette.
    if (index >= entries) {
        return qRgb(0, 0, 0);
    }
    return qRgb(palette[index].red, palette[index].green, palette[index].blue);
}

} // namespace

QImage QV_Ximage_ToQImage(const QV_Ximage* image) {
    if (image == nullptr || image->dib == nullptr || image->info.imageBits == nullptr) {
        return QImage();
    }
    const QV_BitmapInfoHeader& h = image->header;
    QImage out(h.width, h.height, QImage::Format_RGB32);
    if (out.isNull()) {
        return out;
    }
    const auto* palette =
        reinterpret_cast<const QV_RgbQuad*>(image->dib + sizeof(QV_BitmapInfoHeader));
    for (int y = 0; y < h.height; ++y) {
        // Stored rows run bottom-up.
        const uint8_t* row =
            image->info.imageBits + static_cast<size_t>(h.height - 1 - y) * image->info.effWidth;
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < h.width; ++x) {
            // 24-bit pixels are stored blue, green, red.
            line[x] = h.bitCount == 24 ? qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x])
                                       : PalettePixel(row, x, h.bitCount, palette, h.clrUsed);
        }
    }
    return out;
}

void QV_Ximage_Draw(const QV_Ximage* image, QPainter* painter, int width, int height) {
    if (image == nullptr || image->dib == nullptr || painter == nullptr || !painter->isActive() ||
        width <= 0 || height <= 0) {
        return;
    }
    QImage picture = QV_Ximage_ToQImage(image);
    if (picture.isNull()) {
        return;
    }
    // Saving and restoring gives the caller back its own render hint and composition mode.
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->drawImage(QRect(0, 0, width, height), picture, picture.rect());
    painter->restore();
}
