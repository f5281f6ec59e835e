/*
 * Keeps a bitmap in one allocation and works on it through a second copy of its header, held in
 * m_header. Create fills that copy together with the line width and palette size, and the offsets
 * and bounds used later come from these members, not from the block. Release resets them along
 * with the pointer, so an empty picture reports zero sizes. Draw goes through ToImage, which
 * builds a new top-down QImage on each call, so changes to pixels or palette show at the next
 * Draw.
 */
#include "controls/cexdib.h"

#include <QPainter>
#include <cstring>
#include <limits>

#include "core/alloc.h"

namespace {

// Two to the power of the depth for indexed pictures. The 0 for deeper ones puts their pixels
// directly after the header.
uint16_t PaletteEntriesFor(uint16_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

bool IsSupportedDepth(uint16_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

} // namespace

CCeXDib::CCeXDib() = default;

CCeXDib::~CCeXDib() { Release(); }

void CCeXDib::Release() {
    CoreFree(m_block);
    m_block = nullptr;
    m_header = CeXDibHeader{};
    m_lineWidth = 0;
    m_paletteSize = 0;
}

uint8_t* CCeXDib::Create(int32_t width, int32_t height, uint16_t bitsPerPixel) {
    // Happens before the checks, so a refused call also drops the old picture, and pointers taken
    // from it earlier are dead.
    Release();
    if (width < 0 || height < 0 || !IsSupportedDepth(bitsPerPixel)) {
        return nullptr;
    }
    // Sizes are worked out in 64 bits and refused when the header's 32-bit
    // image size (or an int line width) could not hold them.
    const uint64_t lineWidth = ((uint64_t(width) * bitsPerPixel + 31) / 32) * 4;
    // Cannot wrap: the widest row, 2^31 - 1 pixels at 32 bits, is just under 2^33 bytes, and the
    // height is below 2^31. A width of 5 at 8 bits gives 8-byte rows, so 3 rows take 24 bytes.
    const uint64_t imageSize = lineWidth * uint64_t(height);
    const uint16_t paletteSize = PaletteEntriesFor(bitsPerPixel);
    const uint64_t blockSize = sizeof(CeXDibHeader) + uint64_t(paletteSize) * 4 + imageSize;
    // The line width needs its own test because a height of 0 makes the image size 0, and
    // blockSize then passes however wide the row is.
    if (lineWidth > uint64_t(std::numeric_limits<int32_t>::max()) ||
        blockSize > uint64_t(std::numeric_limits<int32_t>::max())) {
        return nullptr;
    }

    auto* block = static_cast<uint8_t*>(CoreAlloc(size_t(blockSize)));
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, 0, size_t(blockSize));

    // Set only once the allocation has succeeded, so the failure returns above leave the cleared
    // state from Release.
    m_header.size = sizeof(CeXDibHeader);
    m_header.width = width;
    m_header.height = height;
    m_header.planes = 1;
    m_header.bitCount = bitsPerPixel;
    m_header.compression = 0;
    m_header.sizeImage = uint32_t(imageSize);
    m_lineWidth = int32_t(lineWidth);
    m_paletteSize = paletteSize;
    std::memcpy(block, &m_header, sizeof(m_header));
    m_block = block;
    return m_block;
}

uint8_t* CCeXDib::Clone(const CCeXDib& source) {
    // Without this test Create would free the very block that is to be copied.
    if (&source == this) {
        return m_block;
    }
    if (!source.IsValid()) {
        Release();
        return nullptr;
    }
    if (Create(source.Width(), source.Height(), source.BitsPerPixel()) == nullptr) {
        return nullptr;
    }
    // Create was given the same size and depth, so both blocks have the same length and layout.
    std::memcpy(m_block, source.m_block, BlockSize());
    return m_block;
}

size_t CCeXDib::BlockSize() const {
    if (m_block == nullptr) {
        return 0;
    }
    return sizeof(CeXDibHeader) + size_t(m_paletteSize) * 4 + m_header.sizeImage;
}

// At 16, 24 and 32 bits there are no entries and this is the same address as Bits(), so check
// PaletteSize() before writing.
uint8_t* CCeXDib::Palette() { return m_block ? m_block + sizeof(CeXDibHeader) : nullptr; }

const uint8_t* CCeXDib::Palette() const {
    return m_block ? m_block + sizeof(CeXDibHeader) : nullptr;
}

uint8_t* CCeXDib::Bits() {
    // The pixels start at byte 48 for 1 bit, 1064 for 8 bits and 40 for 24 bits.
    return m_block ? m_block + sizeof(CeXDibHeader) + size_t(m_paletteSize) * 4 : nullptr;
}

const uint8_t* CCeXDib::Bits() const {
    return m_block ? m_block + sizeof(CeXDibHeader) + size_t(m_paletteSize) * 4 : nullptr;
}

uint8_t* CCeXDib::Row(int32_t r) {
    if (m_block == nullptr || r < 0 || r >= m_header.height) {
        return nullptr;
    }
    return Bits() + size_t(r) * size_t(m_lineWidth);
}

QRgb CCeXDib::GetPaletteColour(int index) const {
    if (m_block == nullptr || index < 0 || index >= m_paletteSize) {
        return 0;
    }
    const uint8_t* entry = Palette() + size_t(index) * 4;
    // qRgb sets alpha to 255, so a black entry reads as 0xFF000000 and differs from the 0 returned
    // for a bad index.
    return qRgb(entry[2], entry[1], entry[0]);
}

void CCeXDib::SetPaletteColour(int index, QRgb colour) {
    if (m_block == nullptr || index < 0 || index >= m_paletteSize) {
        return;
    }
    uint8_t* entry = Palette() + size_t(index) * 4;
    entry[0] = uint8_t(qBlue(colour));
    entry[1] = uint8_t(qGreen(colour));
    entry[2] = uint8_t(qRed(colour));
    entry[3] = 0;
}

// Indexed pixels stay untouched and change colour through their entries; without a palette the
// loop does nothing. Calls add up, each starting from the last result. At 5 percent towards 255, a
// channel of 100 becomes (9500 + 1275) / 100 = 107.
void CCeXDib::BlendPalette(uint32_t percent, QRgb colour) {
    if (m_block == nullptr) {
        return;
    }
    if (percent > 100) {
        percent = 100;
    }
    const uint32_t keep = 100 - percent;
    const uint32_t blue = uint32_t(qBlue(colour));
    const uint32_t green = uint32_t(qGreen(colour));
    const uint32_t red = uint32_t(qRed(colour));
    uint8_t* entry = Palette();
    for (int i = 0; i < m_paletteSize; ++i, entry += 4) {
        entry[0] = uint8_t((entry[0] * keep + blue * percent) / 100);
        entry[1] = uint8_t((entry[1] * keep + green * percent) / 100);
        entry[2] = uint8_t((entry[2] * keep + red * percent) / 100);
    }
}

QImage CCeXDib::ToImage() const {
    if (m_block == nullptr || m_header.width == 0 || m_header.height == 0) {
        return QImage();
    }
    const int width = m_header.width;
    const int height = m_header.height;
    const uint8_t* bits = Bits();
    QImage image;
    switch (m_header.bitCount) {
    case 1:
    case 4:
    case 8: {
        image = QImage(width, height, QImage::Format_Indexed8);
        if (image.isNull()) {
            return QImage();
        }
        QList<QRgb> table(m_paletteSize);
        for (int i = 0; i < m_paletteSize; ++i) {
            table[i] = GetPaletteColour(i);
        }
        image.setColorTable(table);
        const int bpp = m_header.bitCount;
        // Pixels are unpacked to one byte each. At 4 bits there are 2 per byte and the mask is 15,
        // so x = 3 reads byte 1 with shift 0; at 1 bit, x = 10 reads byte 1 with shift 5.
        const int perByte = 8 / bpp;
        const int mask = (1 << bpp) - 1;
        for (int y = 0; y < height; ++y) {
            const uint8_t* src = bits + size_t(height - 1 - y) * size_t(m_lineWidth);
            uchar* dst = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                // The leftmost pixel sits in the highest bits of its byte.
                const int shift = (perByte - 1 - x % perByte) * bpp;
                dst[x] = uchar((src[x / perByte] >> shift) & mask);
            }
        }
        return image;
    }
    case 16:
        image = QImage(width, height, QImage::Format_RGB555);
        break;
    case 24:
        image = QImage(width, height, QImage::Format_BGR888);
        break;
    case 32:
        image = QImage(width, height, QImage::Format_RGB32);
        break;
    default:
        return QImage();
    }
    if (image.isNull()) {
        return QImage();
    }
    // Copies pixel bytes only, because the stored rows carry padding: 3 pixels at 24 bits are 9
    // bytes of a 12-byte row.
    const size_t rowBytes = size_t(width) * (m_header.bitCount / 8);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = bits + size_t(height - 1 - y) * size_t(m_lineWidth);
        std::memcpy(image.scanLine(y), src, rowBytes);
    }
    if (m_header.bitCount == 32) {
        // The fourth byte of a DIB pixel is unused; RGB32 wants it opaque.
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                // Changes the QImage alone; the block keeps its fourth byte.
                line[x] |= 0xFF000000u;
            }
        }
    }
    return image;
}

void CCeXDib::Draw(QPainter& painter, int x, int y) const {
    if (!painter.isActive()) {
        return;
    }
    const QImage image = ToImage();
    if (image.isNull()) {
        return;
    }
    painter.drawImage(x, y, image);
}
