/*
 * Creates, fills, copies and frees images whose header, palette and pixel rows share one heap
 * block. A load wraps the bytes in a stream, drops the old picture and lets the format id choose
 * the decoder. QV_Ximage_Create makes the block and sets the header and info.imageBits to match.
 * QV_Ximage_Destroy empties an image but keeps the object, while QV_Ximage_Release frees the
 * object with its last reference. Whether there is a picture is told by `dib`, not by the header,
 * which keeps its old sizes after a destroy.
 */
#include "image/ximage.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "core/alloc.h"
#include "image/ximapng.h"

namespace {

constexpr int32_t kDefaultDpi = 96;
constexpr uint64_t kMaxDibBytes = 0x7FFFFFFF; // sizes travel as int32 and DWORD

// Destroy leaves clrUsed in the header, so without a block the count must be forced to 0.
uint32_t PaletteEntries(const QV_Ximage* image) {
    return image->dib != nullptr ? image->header.clrUsed : 0;
}

// Pixels per metre for a resolution, rounded; kept inside the header's range.
int32_t PelsPerMeter(int32_t dpi) {
    // 96 dpi gives 3779.53, rounded to 3780. Working in double keeps the product from overflowing
    // an int.
    double pels = std::floor(dpi * 10000.0 / 254.0 + 0.5);
    return pels > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(pels);
}

// Clears imageBits and lastError too, so it suits only an image that has no picture yet.
void ResetInfo(QV_XimageInfo* info) {
    std::memset(info, 0, sizeof *info);
    info->backgroundIndex = -1;
    info->jpegQuality = 90;
    info->xDpi = kDefaultDpi;
    info->yDpi = kDefaultDpi;
    info->alphaMax = 255;
    info->enabled = 1;
}

} // namespace

void QV_Ximage_SetLastError(QV_Ximage* image, const char* text) {
    if (image == nullptr) {
        return;
    }
    size_t length = text != nullptr ? std::strlen(text) : 0;
    // A text of 300 characters keeps its first 255. A null text counts as empty and clears the
    // error.
    if (length > QV_LAST_ERROR_SIZE - 1) {
        length = QV_LAST_ERROR_SIZE - 1;
    }
    if (length > 0) {
        std::memcpy(image->info.lastError, text, length);
    }
    image->info.lastError[length] = '\0';
}

QV_Ximage* QV_Ximage_New(int32_t formatId) {
    auto* image = static_cast<QV_Ximage*>(CoreAlloc(sizeof(QV_Ximage)));
    if (image == nullptr) {
        return nullptr;
    }
    // Zeroed pointers let Release and Destroy run on an image that never got a picture. The first
    // reference belongs to the caller.
    std::memset(image, 0, sizeof *image);
    image->refCount = 1;
    image->formatId = formatId;
    image->header.size = sizeof(QV_BitmapInfoHeader);
    image->header.planes = 1;
    image->header.xPelsPerMeter = PelsPerMeter(kDefaultDpi);
    image->header.yPelsPerMeter = PelsPerMeter(kDefaultDpi);
    ResetInfo(&image->info);
    return image;
}

void QV_Ximage_Release(QV_Ximage* image) {
    if (image == nullptr) {
        return;
    }
    if (--image->refCount > 0) {
        return;
    }
    // Each frame is an image with its own count, so it is released rather than freed; empty slots
    // are ignored by the call.
    for (int32_t i = 0; i < image->frameSlots; ++i) {
        QV_Ximage_Release(image->frames[i]);
    }
    CoreFree(image->frames);
    image->frames = nullptr;
    image->frameSlots = 0;
    QV_Ximage_Destroy(image);
    CoreFree(image);
}

void QV_Ximage_Destroy(QV_Ximage* image) {
    if (image == nullptr) {
        return;
    }
    CoreFree(image->dib);
    CoreFree(image->alpha);
    CoreFree(image->selection);
    // Cleared because Destroy runs repeatedly on one image, for instance in a load and again in
    // Create, and must not free a block twice. Frames and lastError are left alone.
    image->dib = nullptr;
    image->alpha = nullptr;
    image->selection = nullptr;
    image->info.imageBits = nullptr;
    QV_Ximage_SetXDPI(image, kDefaultDpi);
    QV_Ximage_SetYDPI(image, kDefaultDpi);
}

uint8_t* QV_Ximage_Create(QV_Ximage* image, uint32_t width, uint32_t height, uint32_t bpp) {
    if (image == nullptr) {
        return nullptr;
    }
    QV_Ximage_Destroy(image);
    if (width == 0 || height == 0) {
        return nullptr;
    }
    // 2 bits become 4, 5 become 8 and 16 become 24, which gives palettes of 2, 16, 256 or no
    // entries.
    uint16_t bits = bpp <= 1 ? 1 : bpp <= 4 ? 4 : bpp <= 8 ? 8 : 24;
    uint32_t entries = bits == 24 ? 0 : (1u << bits);
    // Sizes in 64 bits: a picture whose block would not fit the header's
    // 32-bit fields is refused before anything is taken.
    const uint64_t lineWidth = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    const uint64_t headerAndPalette = sizeof(QV_BitmapInfoHeader) + 4ull * entries;
    // `height` is not 0 here, so the division is valid. The limit covers the whole block: at 8
    // bits, 40 header bytes and 1024 palette bytes come off before the rows share the rest.
    if (width > INT32_MAX || height > INT32_MAX ||
        lineWidth > (kMaxDibBytes - headerAndPalette) / height) {
        QV_Ximage_SetLastError(image, "Create can't allocate memory");
        return nullptr;
    }
    const uint64_t pixelBytes = lineWidth * height;
    const uint64_t total = headerAndPalette + pixelBytes;

    // Filled before the allocation, so after a failed one the header describes the refused size
    // while `dib` is null.
    QV_BitmapInfoHeader& h = image->header;
    h.size = sizeof(QV_BitmapInfoHeader);
    h.width = static_cast<int32_t>(width);
    h.height = static_cast<int32_t>(height);
    h.planes = 1;
    h.bitCount = bits;
    h.compression = 0;
    h.sizeImage = static_cast<uint32_t>(pixelBytes);
    h.clrUsed = entries;
    h.clrImportant = 0;
    // Ten pixels at 24 bits take 30 bytes, padded to 32.
    image->info.effWidth = static_cast<uint32_t>(lineWidth);

    auto* block = static_cast<uint8_t*>(CoreAlloc(static_cast<size_t>(total)));
    if (block == nullptr) {
        QV_Ximage_SetLastError(image, "Create can't allocate memory");
        return nullptr;
    }
    // The block gets its own copy of the header as it is now; later changes to image->header, such
    // as a new resolution, do not reach it.
    std::memcpy(block, &h, sizeof h);
    // Only the palette is zeroed. The pixel rows are not set here, so the caller has to fill them.
    std::memset(block + sizeof h, 0, 4u * entries);
    image->dib = block;
    image->info.imageBits = block + sizeof h + 4u * entries;
    return block;
}

int QV_Ximage_AlphaCreate(QV_Ximage* image) {
    if (image == nullptr || image->dib == nullptr) {
        return 0;
    }
    if (image->alpha != nullptr) {
        return 1;
    }
    // One byte per pixel without row padding, so alpha rows are `width` apart, not effWidth: at 3
    // pixels and 8 bits that is 3 against 4.
    uint64_t size = static_cast<uint64_t>(image->header.width) * image->header.height;
    if (size > kMaxDibBytes) {
        return 0;
    }
    image->alpha = static_cast<uint8_t*>(CoreAlloc(static_cast<size_t>(size)));
    if (image->alpha == nullptr) {
        return 0;
    }
    std::memset(image->alpha, 255, static_cast<size_t>(size));
    return 1;
}

QV_RgbQuad* QV_Ximage_Palette(QV_Ximage* image) {
    if (image == nullptr || PaletteEntries(image) == 0) {
        return nullptr;
    }
    // Points into the block, so it is valid only until the next Create or Destroy.
    return reinterpret_cast<QV_RgbQuad*>(image->dib + sizeof(QV_BitmapInfoHeader));
}

void QV_Ximage_SetPalette(QV_Ximage* image, uint32_t n, const QV_RgbTriple* colours) {
    QV_RgbQuad* palette = QV_Ximage_Palette(image);
    if (palette == nullptr || colours == nullptr) {
        return;
    }
    uint32_t count = n < PaletteEntries(image) ? n : PaletteEntries(image);
    for (uint32_t i = 0; i < count; ++i) {
        // The order turns round: triples start with red, palette entries with blue.
        palette[i] = QV_RgbQuad{colours[i].blue, colours[i].green, colours[i].red, 0};
    }
}

void QV_Ximage_SetGrayPalette(QV_Ximage* image) {
    QV_RgbQuad* palette = QV_Ximage_Palette(image);
    if (palette == nullptr) {
        return;
    }
    uint32_t n = PaletteEntries(image);
    // Create makes 2, 16 or 256 entries, so the divisor is not 0. The steps are then 255, 17 and
    // 1, and the last entry comes out as 255 each time.
    uint32_t step = 255 / (n - 1);
    for (uint32_t i = 0; i < n; ++i) {
        auto grey = static_cast<uint8_t>(i * step);
        palette[i] = QV_RgbQuad{grey, grey, grey, 0};
    }
}

void QV_Ximage_SetPaletteColor(QV_Ximage* image, uint32_t index, uint8_t red, uint8_t green,
                               uint8_t blue) {
    QV_RgbQuad* palette = QV_Ximage_Palette(image);
    if (palette == nullptr || index >= PaletteEntries(image)) {
        return;
    }
    palette[index] = QV_RgbQuad{blue, green, red, 0};
}

void QV_Ximage_SetXDPI(QV_Ximage* image, int32_t dpi) {
    if (image == nullptr) {
        return;
    }
    image->info.xDpi = dpi > 0 ? dpi : kDefaultDpi;
    image->header.xPelsPerMeter = PelsPerMeter(image->info.xDpi);
}

void QV_Ximage_SetYDPI(QV_Ximage* image, int32_t dpi) {
    if (image == nullptr) {
        return;
    }
    image->info.yDpi = dpi > 0 ? dpi : kDefaultDpi;
    image->header.yPelsPerMeter = PelsPerMeter(image->info.yDpi);
}

// The target keeps its own reference count, format id and frames; only settings, header and
// picture data are taken over.
int QV_Ximage_Copy(QV_Ximage* target, const QV_Ximage* source, int copyPixels, int copySelection,
                   int copyAlpha) {
    if (target == nullptr || source == nullptr) {
        return 0;
    }
    if (target == source) {
        return 1;
    }
    QV_Ximage_Destroy(target);
    // If Create fails, its error text survives because the return comes before the source's info
    // is copied over it.
    const QV_BitmapInfoHeader& h = source->header;
    if (source->dib != nullptr &&
        QV_Ximage_Create(target, static_cast<uint32_t>(h.width), static_cast<uint32_t>(h.height),
                         h.bitCount) == nullptr) {
        return 0;
    }
    // Settings and header are the source's (Create reset the resolution);
    // the pixel pointer stays the target's own.
    uint8_t* bits = target->info.imageBits;
    target->info = source->info;
    target->info.imageBits = bits;
    target->header = h;
    // Copying an empty image counts as success: the target has the settings and no picture.
    if (source->dib == nullptr) {
        return 1;
    }
    size_t headerAndPalette = sizeof h + 4u * h.clrUsed;
    // Without copyPixels the target's pixel rows are left unset. An 8-bit picture then copies 1064
    // bytes, header and palette.
    size_t copied = copyPixels ? headerAndPalette + h.sizeImage : headerAndPalette;
    std::memcpy(target->dib, source->dib, copied);

    size_t planeSize = static_cast<size_t>(h.width) * h.height;
    if (copySelection && source->selection != nullptr) {
        target->selection = static_cast<uint8_t*>(CoreAlloc(planeSize));
        if (target->selection == nullptr) {
            // A copy is complete or empty, so the DIB already made goes as well. The error is set
            // here, after the info copy, which would have overwritten it.
            QV_Ximage_Destroy(target);
            QV_Ximage_SetLastError(target, "Copy can't allocate memory");
            return 0;
        }
        std::memcpy(target->selection, source->selection, planeSize);
    }
    if (copyAlpha && source->alpha != nullptr) {
        target->alpha = static_cast<uint8_t*>(CoreAlloc(planeSize));
        if (target->alpha == nullptr) {
            QV_Ximage_Destroy(target);
            QV_Ximage_SetLastError(target, "Copy can't allocate memory");
            return 0;
        }
        std::memcpy(target->alpha, source->alpha, planeSize);
    }
    return 1;
}

int QV_Ximage_Decode(QV_Ximage* image, ByteStream* stream) {
    if (image == nullptr) {
        return 0;
    }
    switch (image->formatId) {
    case QV_FORMAT_PNG:
        return QV_Ximapng_Decode(image, stream);
    // The program only ever shows PNG pictures; these formats are known but
    // their decoders are left out.
    case QV_FORMAT_BMP:
        QV_Ximage_SetLastError(image, "BMP decoder not included");
        return 0;
    case QV_FORMAT_JPEG:
        QV_Ximage_SetLastError(image, "JPEG decoder not included");
        return 0;
    case QV_FORMAT_GIF:
        QV_Ximage_SetLastError(image, "GIF decoder not included");
        return 0;
    case QV_FORMAT_ICO:
        QV_Ximage_SetLastError(image, "ICO decoder not included");
        return 0;
    // QV_FORMAT_FRAME ends here too, as does the unused id 5.
    default:
        QV_Ximage_SetLastError(image, "Unknow type");
        return 0;
    }
}

int QV_Ximage_LoadMemory(QV_Ximage* image, const uint8_t* data, uint32_t size) {
    if (image == nullptr) {
        return 0;
    }
    ByteStream stream;
    // The stream only reads, so the caller's constant bytes are never written.
    if (data == nullptr || size > 0x7FFFFFFF ||
        !OpenMemoryStream(&stream, const_cast<uint8_t*>(data), static_cast<int32_t>(size))) {
        QV_Ximage_SetLastError(image, "qv_openrmemory error");
        return 0;
    }
    // The old picture goes only once the stream is open, so null or oversized input leaves it in
    // place.
    QV_Ximage_Destroy(image);
    int result = QV_Ximage_Decode(image, &stream);
    ReleaseStream(&stream);
    // A decoder may fail after making the DIB, so the partial picture is dropped. Its error text
    // stays, as Destroy does not touch it.
    if (result == 0) {
        QV_Ximage_Destroy(image);
    }
    return result;
}
