// Drawing adapter of the image library: paints an image's picture through a
// QPainter. Qt lives here only; the library itself has none.
#pragma once

#include "image/ximage.h"

class QPainter;

// Draws the whole picture stretched over (0, 0, width, height) of the
// painter's device, nearest-neighbour, as its colour values (the alpha plane
// is not applied; source pixels replace what was there). Nothing happens for
// a null image, an image without a picture, a null or inactive painter, or a
// width or height of 0 or less. UI thread only.
void QV_Ximage_Draw(const QV_Ximage* image, QPainter* painter, int width, int height);

// The picture as a QImage (Format_RGB32, top row first); a null QImage when
// the image has no picture.
class QImage;
QImage QV_Ximage_ToQImage(const QV_Ximage* image);
