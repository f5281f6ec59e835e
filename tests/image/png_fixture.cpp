/*
 * Builds PNG files in memory from a PngSpec and packed rows, and decodes PNG data back into plain
 * pixels, both with libpng. PngRowBytes sets the row stride that PngPattern fills and WritePng
 * reads, so rows passed to WritePng must be laid out with it. The writer uses libpng's classic
 * interface, where errors jump back to a setjmp point, while SimpleDecode uses the simplified one,
 * which returns a status. Failure shows as an empty string from the first and as false from the
 * second.
 */
#include "tests/image/png_fixture.h"

#include <algorithm>
#include <csetjmp>

namespace {

// libpng calls this repeatedly with successive pieces of the file; the io pointer is the string
// given to png_set_write_fn.
void AppendToString(png_structp png, png_bytep data, size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// Has to exist although it does nothing: given a null flush function, libpng may fall back to its
// stdio one, which would treat the string as a FILE.
void NoFlush(png_structp) {}

} // namespace

size_t PngRowBytes(const PngSpec& spec) {
    int channels = 1;
    switch (spec.colourType) {
    case PNG_COLOR_TYPE_RGB:
        channels = 3;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        channels = 4;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        channels = 2;
        break;
    default:
        channels = 1;
        break;
    }
    // Rounds up to whole bytes: 5 pixels of 1 bit take (5 + 7) / 8 = 1 byte, and 4 RGB pixels of 8
    // bits take (96 + 7) / 8 = 12.
    return (static_cast<size_t>(spec.width) * channels * spec.bitDepth + 7) / 8;
}

std::vector<uint8_t> PngPattern(const PngSpec& spec) {
    size_t rowBytes = PngRowBytes(spec);
    std::vector<uint8_t> rows(rowBytes * spec.height);
    const bool indexed = spec.colourType == PNG_COLOR_TYPE_PALETTE;
    const uint32_t levels = 1u << (spec.bitDepth < 8 ? spec.bitDepth : 8);
    // Used as a divisor below, so an indexed spec needs at least one palette entry.
    const uint32_t paletteSize = indexed ? static_cast<uint32_t>(spec.palette.size()) : levels;
    for (uint32_t y = 0; y < spec.height; ++y) {
        uint8_t* row = &rows[y * rowBytes];
        if (spec.bitDepth >= 8) {
            for (size_t i = 0; i < rowBytes; ++i) {
                // Works on bytes, not samples, so a 16-bit sample gets two separate values. For y
                // = 1, i = 2 the sum is 74 + 101 + 2 = 177; larger sums wrap at 256 when not
                // indexed.
                uint32_t v = static_cast<uint32_t>(i * 37 + y * 101 + (i * y) % 13);
                row[i] = static_cast<uint8_t>(indexed ? v % paletteSize : v);
            }
        } else {
            // Sub-byte samples, most significant first.
            for (uint32_t x = 0; x < spec.width; ++x) {
                // The smaller limit keeps the value within both the sample's bits and the palette.
                uint32_t v = (x * 3 + y * 5 + (x * y) % 7) % std::min(levels, paletteSize);
                uint32_t bit = x * spec.bitDepth;
                // At 2 bits, pixel 1 starts at bit 2 and is shifted by 8 - 2 - 2 = 4. The OR
                // relies on the vector starting out zeroed.
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - spec.bitDepth - bit % 8));
            }
        }
    }
    return rows;
}

std::vector<png_color> PngPalette(int count) {
    std::vector<png_color> palette;
    for (int i = 0; i < count; ++i) {
        // The casts wrap modulo 256: entry 5 has red 272, stored as 16.
        palette.push_back(png_color{static_cast<png_byte>(i * 53 + 7),
                                    static_cast<png_byte>(255 - i * 29),
                                    static_cast<png_byte>(i * 97 + 31)});
    }
    return palette;
}

std::string WritePng(const PngSpec& spec, const std::vector<uint8_t>& rows) {
    std::string file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // info is null when either creation failed, so one test covers both.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return "";
    }
    // Later libpng errors land here with a non-zero value, so this must come before the calls that
    // can fail.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(png, &file, AppendToString, NoFlush);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colourType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty()) {
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    }
    if (!spec.trns.empty()) {
        png_set_tRNS(png, info, spec.trns.data(), static_cast<int>(spec.trns.size()), nullptr);
    }
    if (spec.withPhys) {
        png_set_pHYs(png, info, spec.physX, spec.physY, spec.physUnit);
    }
    // Writes the chunks that precede the image data, so palette, transparency and resolution have
    // to be set by now.
    png_write_info(png, info);
    size_t rowBytes = PngRowBytes(spec);
    std::vector<png_bytep> pointers;
    for (uint32_t y = 0; y < spec.height; ++y) {
        pointers.push_back(const_cast<png_bytep>(&rows[y * rowBytes]));
    }
    // Takes all rows at once and runs the Adam7 passes itself when the file is interlaced.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

bool SimpleDecode(const std::string& file, uint32_t format, std::vector<uint8_t>* pixels,
                  uint32_t* width, uint32_t* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        return false;
    }
    // The format must be set between begin and finish, and before PNG_IMAGE_SIZE, which depends on
    // it.
    image.format = format;
    pixels->assign(PNG_IMAGE_SIZE(image), 0);
    // A row stride of 0 means tightly packed rows, top row first.
    if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *width = image.width;
    *height = image.height;
    return true;
}
