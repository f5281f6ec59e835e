// Fuzz target: PNG decoding from memory. Every input must either decode into
// a consistent picture or fail with no picture, and give back every block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/alloc.h"
#include "image/ximage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int32_t before = g_liveBlockCount.load();
    QV_Ximage* image = QV_Ximage_New(QV_FORMAT_PNG);
    if (image == nullptr) {
        return 0;
    }
    if (QV_Ximage_LoadMemory(image, data, static_cast<uint32_t>(size)) == 1) {
        const QV_BitmapInfoHeader& h = image->header;
        if (image->dib == nullptr || h.width <= 0 || h.height <= 0 ||
            h.sizeImage != image->info.effWidth * static_cast<uint32_t>(h.height)) {
            std::abort();
        }
        // Reading every byte lets the sanitizer check the block's extent.
        unsigned sum = 0;
        size_t total = sizeof h + 4u * h.clrUsed + h.sizeImage;
        for (size_t i = 0; i < total; ++i) {
            sum += image->dib[i];
        }
        if (image->alpha != nullptr) {
            size_t plane = static_cast<size_t>(h.width) * static_cast<size_t>(h.height);
            for (size_t i = 0; i < plane; ++i) {
                sum += image->alpha[i];
            }
        }
        if (sum == 0xFFFFFFFFu) {
            image->info.escape = 1; // keeps the sum from being optimised away
        }
    } else if (image->dib != nullptr || image->alpha != nullptr) {
        std::abort();
    }
    QV_Ximage_Release(image);
    if (g_liveBlockCount.load() != before) {
        std::abort();
    }
    return 0;
}
