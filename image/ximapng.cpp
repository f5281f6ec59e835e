/*
 * Decodes a PNG into a bottom-up DIB, with a separate alpha plane where the pixels carry their own
 * alpha. QV_Ximapng_Decode owns the libpng structures and the iterator, sets the return point and
 * cleans up on both ways out; DecodeUnderReturnPoint does the work that may jump. The two share a
 * PngDecodeState, which libpng also hands back to the callbacks. The order is fixed: header,
 * picture creation, palette and transparency, transformations, png_read_update_info, then the
 * rows.
 */
#include "image/ximapng.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "core/alloc.h"
#include "image/iterator.h"

namespace {

// What libpng's callbacks and the error return need. The row buffer may be
// taken after the return point was set, so it is volatile: its value must
// survive the jump back.
struct PngDecodeState {
    QV_Ximage* image;
    ByteStream* stream;
    QV_Iterator* iterator;
    uint8_t* volatile rowBuffer;
};

// The same state is registered twice, once for reading and once for errors, because libpng keeps a
// separate pointer for each.
PngDecodeState* StateOf(png_structp png, bool forErrors) {
    return static_cast<PngDecodeState*>(forErrors ? png_get_error_ptr(png) : png_get_io_ptr(png));
}

void OnPngRead(png_structp png, png_bytep data, size_t length) {
    if (length == 0) {
        return;
    }
    PngDecodeState* state = StateOf(png, false);
    // The range test comes first so that the cast to int32_t cannot change the length. A short
    // read counts as an error, and png_error does not return.
    if (length > INT32_MAX || StreamRead(state->stream, static_cast<int32_t>(length), data) !=
                                  static_cast<int32_t>(length)) {
        png_error(png, "Read Error");
    }
}

// libpng's message goes to the last error; the jump back then sets the
// final text. Nothing in this function or between it and the return point
// owns anything that would need a destructor.
void OnPngError(png_structp png, png_const_charp message) {
    QV_Ximage_SetLastError(StateOf(png, true)->image, message);
    png_longjmp(png, 1);
}

// Warnings are dropped and decoding goes on; without a handler libpng would print them to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// A row of 2-bit pixels becomes 4-bit pixels in place, from the last pixel
// backwards so that no source pixel is overwritten before it is read.
void ExpandTwoToFourBits(uint8_t* row, uint32_t width) {
    for (uint32_t i = width; i > 0; --i) {
        uint32_t x = i - 1;
        // The leftmost pixel sits in the highest bits. For width 4 the byte 0x1B holds 0, 1, 2, 3
        // and becomes 0x01 0x23.
        uint8_t value = static_cast<uint8_t>((row[x / 4] >> (6 - 2 * (x % 4))) & 0x03);
        uint8_t& target = row[x / 2];
        // Only one nibble changes. At x = 1 the high nibble of byte 0 must stay, since it still
        // holds the source bits of pixel 0.
        target = (x % 2 == 0) ? static_cast<uint8_t>((value << 4) | (target & 0x0F))
                              : static_cast<uint8_t>((target & 0xF0) | value);
    }
}

// Everything libpng may fail in, run under the return point that
// QV_Ximapng_Decode sets. Returns 1, or 0 when the picture could not be made
// (its own error text stays).
int DecodeUnderReturnPoint(png_structp png, png_infop info, PngDecodeState* state) {
    QV_Ximage* image = state->image;
    png_set_read_fn(png, state, OnPngRead);
    png_set_error_fn(png, state, OnPngError, OnPngWarning);
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    // Bits per pixel as stored in the file, before any transformation: 16-bit RGB gives 48, 8-bit
    // grey with alpha gives 16. The choices below rely on this value, not on what libpng delivers
    // later.
    const int pixelDepth = png_get_channels(png, info) * bitDepth;

    // Anything but 8-bit RGBA is composed against a background: the file's
    // own, or light grey.
    if (pixelDepth != 32) {
        png_color_16p fileBackground = nullptr;
        if (png_get_bKGD(png, info, &fileBackground) != 0) {
            // A bKGD colour is given in the file's own format, so libpng is told to expand it (the
            // 1) and to treat it as having the file's gamma.
            png_set_background(png, fileBackground, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
        } else {
            png_color_16 grey{0, 192, 192, 192, 192};
            png_set_background(png, &grey, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
        }
    }
    if (bitDepth == 16) {
        png_set_strip_16(png);
    }

    // Depth 16 is either 16-bit grey, stripped to 8 bits, or 8-bit grey whose alpha the background
    // absorbs; both leave one byte per pixel. Depths 24, 32, 48 and 64 all become 24.
    uint32_t dibBits = pixelDepth > 16    ? 24
                       : pixelDepth == 16 ? 8
                                          : static_cast<uint32_t>(pixelDepth);
    if (QV_Ximage_Create(image, width, height, dibBits) == nullptr) {
        return 0;
    }

    png_uint_32 resX = 0;
    png_uint_32 resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) != 0) {
        if (unit == PNG_RESOLUTION_METER) {
            // Pixels per metre times 0.0254 gives pixels per inch, rounded to nearest: 2835 gives
            // 72.009, stored as 72.
            QV_Ximage_SetXDPI(image, static_cast<int32_t>(std::floor(resX * 254.0 / 10000 + 0.5)));
            QV_Ximage_SetYDPI(image, static_cast<int32_t>(std::floor(resY * 254.0 / 10000 + 0.5)));
        } else {
            QV_Ximage_SetXDPI(image, static_cast<int32_t>(resX));
            QV_Ximage_SetYDPI(image, static_cast<int32_t>(resY));
        }
    }

    png_colorp pngPalette = nullptr;
    int pngColours = 0;
    if (png_get_PLTE(png, info, &pngPalette, &pngColours) != 0) {
        QV_RgbTriple colours[256];
        int count = std::min(pngColours, 256);
        for (int i = 0; i < count; ++i) {
            colours[i] = QV_RgbTriple{pngPalette[i].red, pngPalette[i].green, pngPalette[i].blue};
        }
        QV_Ximage_SetPalette(image, static_cast<uint32_t>(count), colours);
    } else if (bitDepth == 2) {
        for (uint32_t i = 0; i < 4; ++i) {
            // Spreads the four grey levels over the full range: 0, 85, 170, 255.
            auto grey = static_cast<uint8_t>(85 * i);
            QV_Ximage_SetPaletteColor(image, i, grey, grey, grey);
        }
    } else {
        QV_Ximage_SetGrayPalette(image);
    }

    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColour = nullptr;
    QV_RgbQuad* palette = QV_Ximage_Palette(image);
    if (png_get_tRNS(png, info, &transAlpha, &transCount, &transColour) != 0 &&
        transAlpha != nullptr && palette != nullptr && transCount > 0) {
        uint32_t entries = image->header.clrUsed;
        uint32_t given = std::min(static_cast<uint32_t>(transCount), entries);
        for (uint32_t i = 0; i < given; ++i) {
            palette[i].alpha = transAlpha[i];
        }
        // A single, fully transparent entry needs no palette alpha: index 0 is simply marked as
        // the background.
        if (transCount == 1 && palette[0].alpha == 0) {
            image->info.backgroundIndex = 0;
        } else {
            image->info.paletteAlpha = 1;
            // A tRNS chunk may be shorter than the palette, and the entries it leaves out are
            // opaque. With 3 values for 16 colours, entries 3 to 15 get 255.
            for (uint32_t i = given; i < entries; ++i) {
                palette[i].alpha = 255;
            }
        }
    }

    // These pictures are delivered as 4 bytes per pixel, which the row loop splits into 3 colour
    // bytes for the DIB and 1 for the alpha plane.
    if (colourType == PNG_COLOR_TYPE_RGB_ALPHA ||
        (colourType == PNG_COLOR_TYPE_GRAY_ALPHA && pixelDepth == 32)) {
        if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            png_set_gray_to_rgb(png);
            png_set_expand(png);
        }
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        if (!QV_Ximage_AlphaCreate(image)) {
            png_error(png, "no memory for the alpha plane");
        }
    }
    // A DIB stores blue first, PNG red first. Grey expanded to RGB has three equal channels and
    // needs no swap.
    if ((colourType & PNG_COLOR_MASK_COLOR) != 0) {
        png_set_bgr(png);
    }

    int passes = 1;
    image->info.codecOption[QV_FORMAT_PNG] = 0;
    if (interlace != PNG_INTERLACE_NONE) {
        passes = png_set_interlace_handling(png);
        image->info.codecOption[QV_FORMAT_PNG] = 1;
    }

    // The buffer is what the pixel depth asks for, but never less than the
    // row libpng will actually deliver after the transformations (nor 4
    // bytes per pixel when an alpha plane is filled from it).
    png_read_update_info(png, info);
    size_t bufferSize = static_cast<size_t>((pixelDepth + 7) / 8) * width + 10;
    bufferSize = std::max(bufferSize, static_cast<size_t>(png_get_rowbytes(png, info)));
    if (image->alpha != nullptr) {
        bufferSize = std::max(bufferSize, static_cast<size_t>(width) * 4);
    }
    auto* buffer = static_cast<uint8_t*>(CoreAlloc(bufferSize));
    // Stored before anything else can fail, so that the caller can free the buffer after a jump.
    state->rowBuffer = buffer;
    if (buffer == nullptr) {
        png_error(png, "no memory for the row buffer");
    }
    std::memset(buffer, 0, bufferSize);

    const size_t lineWidth = image->info.effWidth;
    // Bounded by both sizes, so the copies neither read past the buffer nor write past a DIB row.
    const size_t rowCopy = std::min(lineWidth, bufferSize);
    const auto rows = static_cast<int32_t>(height);
    QV_Iterator* cursor = state->iterator;
    for (int pass = 0; pass < passes; ++pass) {
        // The top row of the picture is the last row of the DIB, so each pass starts at rows - 1
        // and moves down to 0.
        QV_Iterator_SetRow(cursor, rows - 1);
        for (int32_t y = 0; y < rows; ++y) {
            if (image->alpha != nullptr) {
                const int32_t target = rows - 1 - y;
                uint8_t* dibRow = image->info.imageBits + static_cast<size_t>(target) * lineWidth;
                uint8_t* alphaRow = image->alpha + static_cast<size_t>(target) * width;
                // In a later pass libpng fills in only that pass's pixels and leaves the others as
                // they are in the buffer. One buffer serves all rows, so what earlier passes
                // produced for this row has to be put back first.
                if (pass > 0) {
                    for (png_uint_32 x = 0; x < width; ++x) {
                        buffer[4 * x] = dibRow[3 * x];
                        buffer[4 * x + 1] = dibRow[3 * x + 1];
                        buffer[4 * x + 2] = dibRow[3 * x + 2];
                        buffer[4 * x + 3] = alphaRow[x];
                    }
                }
                png_read_row(png, buffer, nullptr);
                for (png_uint_32 x = 0; x < width; ++x) {
                    dibRow[3 * x] = buffer[4 * x];
                    dibRow[3 * x + 1] = buffer[4 * x + 1];
                    dibRow[3 * x + 2] = buffer[4 * x + 2];
                    alphaRow[x] = buffer[4 * x + 3];
                }
            } else {
                if (pass > 0) {
                    std::memcpy(buffer, cursor->rowBits, rowCopy);
                }
                png_read_row(png, buffer, nullptr);
                // Widening waits for the last pass because libpng combines passes on 2-bit rows;
                // until then the picture holds the rows still packed.
                if (pass == passes - 1 && bitDepth == 2) {
                    ExpandTwoToFourBits(buffer, width);
                }
                std::memcpy(cursor->rowBits, buffer, rowCopy);
                QV_Iterator_PrevRow(cursor);
            }
        }
    }

    // Cleared before png_read_end, which can still jump: otherwise the caller would free the same
    // buffer a second time.
    state->rowBuffer = nullptr;
    CoreFree(buffer);
    png_read_end(png, nullptr);
    return 1;
}

} // namespace

int QV_Ximapng_Decode(QV_Ximage* image, ByteStream* stream) {
    if (image == nullptr) {
        return 0;
    }
    image->info.frameCount = 1;
    // Created before the return point is set and not reassigned later, so the pointer is still
    // valid for release after a jump.
    QV_Iterator* iterator = QV_Iterator_New(image);
    if (iterator == nullptr) {
        QV_Ximage_SetLastError(image, "QV_Ximapng_Decode::QV_Iterator_New error");
        return 0;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        QV_Ximage_SetLastError(image, "Failed to create PNG structure");
        QV_Iterator_Release(iterator);
        return 0;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        QV_Ximage_SetLastError(image, "Failed to initialize PNG info structure");
        QV_Iterator_Release(iterator);
        return 0;
    }

    PngDecodeState state{image, stream, iterator, nullptr};
    // Assigned only when the decoding returns normally, so after a jump it is still 0.
    int result = 0;
    if (setjmp(png_jmpbuf(png)) == 0) {
        result = DecodeUnderReturnPoint(png, info, &state);
    } else {
        QV_Ximage_SetLastError(image, "etjmp error");
    }
    CoreFree(state.rowBuffer);
    png_destroy_read_struct(&png, &info, nullptr);
    QV_Iterator_Release(iterator);
    return result;
}
