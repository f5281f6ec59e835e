// The image object: a device-independent bitmap (40-byte header, palette,
// bottom-up pixel rows in one block) with an optional 8-bit alpha plane,
// decoded from a byte stream by the decoder its format id selects.
//
// Results: 1 done, 0 failed with a text in info.lastError. Every heap block
// goes through CoreAlloc/CoreFree. An image belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "core/byte_stream.h"

// Format ids. Only PNG has a decoder here; the others are known ids whose
// decoders are not included (loading them fails with a last error).
enum {
    QV_FORMAT_BMP = 1,
    QV_FORMAT_JPEG = 2,
    QV_FORMAT_PNG = 3,
    QV_FORMAT_GIF = 4,
    QV_FORMAT_ICO = 6,
    QV_FORMAT_FRAME = -1, // further frames of a multi-image decoder
};

enum { QV_FORMAT_SLOTS = 7 }; // codec option words, indexed by format id 0..6

#pragma pack(push, 1)
// The Windows bitmap-info header, as it starts the DIB block.
struct QV_BitmapInfoHeader {
    uint32_t size; // 40
    int32_t width;
    int32_t height;       // positive: rows stored bottom-up
    uint16_t planes;      // 1
    uint16_t bitCount;    // 1, 4, 8 or 24
    uint32_t compression; // 0
    uint32_t sizeImage;   // line width x height
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;      // palette entries
    uint32_t clrImportant; // 0
};
static_assert(sizeof(QV_BitmapInfoHeader) == 40);

// One palette entry of the DIB block.
struct QV_RgbQuad {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
};
static_assert(sizeof(QV_RgbQuad) == 4);

// A colour as the palette setters take it.
struct QV_RgbTriple {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};
static_assert(sizeof(QV_RgbTriple) == 3);
#pragma pack(pop)

struct QV_Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

enum { QV_LAST_ERROR_SIZE = 256 };

// Decoding state and settings of an image.
struct QV_XimageInfo {
    uint32_t effWidth;                    // line width in bytes, rows padded to 4
    uint8_t* imageBits;                   // first pixel row inside the DIB block, or null
    char lastError[QV_LAST_ERROR_SIZE];   // at most 255 characters and a terminator
    int32_t escape;                       // 0; set to ask a running decoder to stop
    int32_t backgroundIndex;              // palette index of the background, -1 none
    QV_RgbQuad backgroundColour;          // 0
    int32_t jpegQuality;                  // 90
    int32_t frameCount;                   // frames in the source
    int32_t xDpi;                         // 96 at creation
    int32_t yDpi;                         // 96 at creation
    QV_Rect selectionBox;                 // empty
    uint8_t alphaMax;                     // 255
    int32_t paletteAlpha;                 // 1 when palette entries carry alpha
    int32_t enabled;                      // 1
    int32_t codecOption[QV_FORMAT_SLOTS]; // PNG: 1 when the picture was interlaced
};

struct QV_Ximage {
    int32_t refCount; // 1 at creation; freed when a release brings it to 0
    int32_t formatId; // QV_FORMAT_*
    QV_BitmapInfoHeader header;
    QV_XimageInfo info;
    uint8_t* selection; // width x height mask, owned; null (not used here)
    uint8_t* dib;       // header copy, palette, pixel rows; owned; null when empty
    uint8_t* alpha;     // width x height, rows bottom-up; owned; null when none
    QV_Ximage** frames; // further frames, owned (each released), null when none
    int32_t frameSlots; // entries in `frames`
};

// A new empty image of `formatId` with the creation defaults; null without memory.
QV_Ximage* QV_Ximage_New(int32_t formatId);

// Null is ignored. Lowers the reference count; at 0 releases the frames and
// the picture and frees the object.
void QV_Ximage_Release(QV_Ximage* image);

// Decodes `size` bytes at `data` (borrowed, only read) with the decoder of
// the image's format id. A failed load leaves the image without a picture.
// Last errors: "qv_openrmemory error" when no stream can be made over the
// bytes (null data, more than 2 GiB, no memory), else the decoder's.
int QV_Ximage_LoadMemory(QV_Ximage* image, const uint8_t* data, uint32_t size);

// The decoder of the image's format id reads from `stream`. Unknown ids:
// "Unknow type". BMP, JPEG, GIF and ICO: "<name> decoder not included".
int QV_Ximage_Decode(QV_Ximage* image, ByteStream* stream);

// Drops the picture and makes an empty one of width x height at 1, 4, 8 or
// 24 bits per pixel (bpp rounded up to one of those; above 8 gives 24) with
// a zeroed palette. Returns the DIB block, or null: width or height 0 (no
// error text), or "Create can't allocate memory" when the block would pass
// 2 GiB or memory runs out.
uint8_t* QV_Ximage_Create(QV_Ximage* image, uint32_t width, uint32_t height, uint32_t bpp);

// Frees the DIB block, the alpha plane and the selection; DPI back to 96.
void QV_Ximage_Destroy(QV_Ximage* image);

// Gives a picture an alpha plane of width x height bytes, all 255, unless it
// has one. 0 when there is no picture or no memory.
int QV_Ximage_AlphaCreate(QV_Ximage* image);

// Palette setters; they change only entries the DIB has (none for 24 bits).
// SetPalette copies min(n, entries) colours with alpha 0.
void QV_Ximage_SetPalette(QV_Ximage* image, uint32_t n, const QV_RgbTriple* colours);
// Entry i of n becomes grey i * (255 / (n - 1)).
void QV_Ximage_SetGrayPalette(QV_Ximage* image);
void QV_Ximage_SetPaletteColor(QV_Ximage* image, uint32_t index, uint8_t red, uint8_t green,
                               uint8_t blue);
// The palette inside the DIB block (null without a picture or palette).
QV_RgbQuad* QV_Ximage_Palette(QV_Ximage* image);

// Resolution in dots per inch; 0 or less means 96. The header's pixels per
// metre follow (rounded).
void QV_Ximage_SetXDPI(QV_Ximage* image, int32_t dpi);
void QV_Ximage_SetYDPI(QV_Ximage* image, int32_t dpi);

// Makes `target` an independent copy of `source`: settings, a new DIB of the
// same size and depth, then all pixels or only the palette, then optionally
// the selection and the alpha plane. 0 (target left empty) without memory.
int QV_Ximage_Copy(QV_Ximage* target, const QV_Ximage* source, int copyPixels, int copySelection,
                   int copyAlpha);

// Sets the last-error text, cut at 255 characters.
void QV_Ximage_SetLastError(QV_Ximage* image, const char* text);
