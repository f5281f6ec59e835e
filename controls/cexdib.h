// CCeXDib: one device-independent bitmap held in memory as a single block:
// the 40-byte bitmap-info header, then the palette (4 bytes per entry: blue,
// green, red, 0), then the pixel rows, bottom row first, each row padded to a
// multiple of 4 bytes. The shaded buttons build their pictures with it.
//
// The block comes from CoreAlloc and goes back through CoreFree. A picture
// belongs to one thread at a time (the buttons use theirs on the UI thread).
#pragma once

#include <QImage>
#include <QRgb>
#include <cstddef>
#include <cstdint>

class QPainter;

#pragma pack(push, 1)
// The Windows bitmap-info header at the start of the block.
struct CeXDibHeader {
    uint32_t size;        // 40
    int32_t width;        // pixels
    int32_t height;       // positive: rows stored bottom-up
    uint16_t planes;      // 1
    uint16_t bitCount;    // bits per pixel
    uint32_t compression; // 0, no compression
    uint32_t sizeImage;   // line width x height
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
};
static_assert(sizeof(CeXDibHeader) == 40);
#pragma pack(pop)

class CCeXDib {
public:
    CCeXDib();
    virtual ~CCeXDib();
    CCeXDib(const CCeXDib&) = delete;
    CCeXDib& operator=(const CCeXDib&) = delete;

    // Releases what is held and makes a new picture of width x height pixels
    // (both >= 0) at 1, 4, 8, 16, 24 or 32 bits per pixel, its pixels and
    // palette zero. Returns the new block, or null (the picture then stays
    // empty) for another depth, a negative size, a size whose line width or
    // block would not fit in 32 bits, or a failed allocation.
    uint8_t* Create(int32_t width, int32_t height, uint16_t bitsPerPixel);

    // Makes this picture a copy of source's whole block (header, palette and
    // pixels). An empty source leaves this picture empty. Returns the block.
    uint8_t* Clone(const CCeXDib& source);

    // Mixes every palette entry towards colour: per channel,
    // new = (old x (100 - percent) + channel x percent) / 100, integer division.
    // percent is taken as 100 when above.
    void BlendPalette(uint32_t percent, QRgb colour);

    // Draws the picture at (x, y) at its own size. Nothing is drawn for an
    // empty picture or a painter that is not active.
    void Draw(QPainter& painter, int x, int y) const;

    // The picture as a top-down QImage: Indexed8 with the palette as colour
    // table for 1, 4 and 8 bits, RGB555, BGR888 or RGB32 for 16, 24 and 32.
    // Null when the picture is empty or has no pixels.
    QImage ToImage() const;

    // Palette entry index as a colour (0 when out of range).
    QRgb GetPaletteColour(int index) const;
    // Writes palette entry index (ignored when out of range).
    void SetPaletteColour(int index, QRgb colour);

    bool IsValid() const { return m_block != nullptr; }
    const CeXDibHeader& Header() const { return m_header; }
    int32_t Width() const { return m_header.width; }
    int32_t Height() const { return m_header.height; }
    uint16_t BitsPerPixel() const { return m_header.bitCount; }
    int32_t LineWidth() const { return m_lineWidth; }
    uint16_t PaletteSize() const { return m_paletteSize; }
    uint32_t ImageSize() const { return m_header.sizeImage; }
    size_t BlockSize() const;

    // The whole block, its palette (PaletteSize() entries of 4 bytes) and its
    // pixel rows (stored row 0 is the bottom of the picture); null when empty.
    uint8_t* Block() { return m_block; }
    const uint8_t* Block() const { return m_block; }
    uint8_t* Palette();
    const uint8_t* Palette() const;
    uint8_t* Bits();
    const uint8_t* Bits() const;
    // Start of stored row r (0 = bottom); null when out of range.
    uint8_t* Row(int32_t r);

private:
    void Release();

    uint8_t* m_block = nullptr;
    CeXDibHeader m_header{};
    int32_t m_lineWidth = 0;
    uint16_t m_paletteSize = 0;
};
