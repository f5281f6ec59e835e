// A row cursor over an image's stored pixel rows (row 0 is the bottom row of
// the picture). It holds a reference to its image for as long as it lives.
#pragma once

#include <cstdint>

#include "image/ximage.h"

struct QV_Iterator {
    QV_Ximage* image; // referenced: the count was raised when the cursor was made
    int32_t row;      // current stored row
    uint8_t* rowBits; // that row inside the DIB block; null when there is none
};

// A cursor at row 0 of `image` (which may still be empty); null for a null
// image or without memory.
QV_Iterator* QV_Iterator_New(QV_Ximage* image);

// Null is ignored. Frees the cursor and releases its reference on the image.
void QV_Iterator_Release(QV_Iterator* iterator);

// Moves to stored row `row`; 0 (row pointer null) when the image has no
// picture or the row is outside it.
int QV_Iterator_SetRow(QV_Iterator* iterator, int32_t row);

// One stored row down (towards row 0); 0 when there is none.
int QV_Iterator_PrevRow(QV_Iterator* iterator);
