/*
 * Walks the stored rows of an image while holding a counted reference on it. Creation and stepping
 * both go through QV_Iterator_SetRow, which turns a row number into a pointer; after the image's
 * picture is replaced or destroyed, it must be called again before rowBits is used.
 */
#include "image/iterator.h"

#include "core/alloc.h"

QV_Iterator* QV_Iterator_New(QV_Ximage* image) {
    if (image == nullptr) {
        return nullptr;
    }
    auto* iterator = static_cast<QV_Iterator*>(CoreAlloc(sizeof(QV_Iterator)));
    if (iterator == nullptr) {
        return nullptr;
    }
    ++image->refCount;
    iterator->image = image;
    QV_Iterator_SetRow(iterator, 0);
    return iterator;
}

void QV_Iterator_Release(QV_Iterator* iterator) {
    if (iterator == nullptr) {
        return;
    }
    QV_Ximage_Release(iterator->image);
    CoreFree(iterator);
}

int QV_Iterator_SetRow(QV_Iterator* iterator, int32_t row) {
    if (iterator == nullptr) {
        return 0;
    }
    const QV_Ximage* image = iterator->image;
    // Stored even when out of range: stepping down from row 0 leaves row at -1 and rowBits null.
    iterator->row = row;
    if (image->info.imageBits == nullptr || row < 0 || row >= image->header.height) {
        iterator->rowBits = nullptr;
        return 0;
    }
    iterator->rowBits = image->info.imageBits + static_cast<size_t>(row) * image->info.effWidth;
    return 1;
}

int QV_Iterator_PrevRow(QV_Iterator* iterator) {
    if (iterator == nullptr) {
        return 0;
    }
    return QV_Iterator_SetRow(iterator, iterator->row - 1);
}
