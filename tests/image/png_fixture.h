// PNG files for the image tests, written and read back with libpng itself.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

struct PngSpec {
    uint32_t width = 4;
    uint32_t height = 3;
    int bitDepth = 8;
    int colourType = PNG_COLOR_TYPE_RGB;
    bool interlaced = false;
    bool withPhys = false;
    uint32_t physX = 0;
    uint32_t physY = 0;
    int physUnit = PNG_RESOLUTION_METER;
    std::vector<png_color> palette; // colour type 3
    std::vector<uint8_t> trns;      // palette alpha values, written when not empty
};

// Bytes per stored row of `spec` (packed as in the file, before filtering).
size_t PngRowBytes(const PngSpec& spec);

// A deterministic pattern of rows (top row first) for `spec`; palette
// indices stay below the palette's size.
std::vector<uint8_t> PngPattern(const PngSpec& spec);

// A palette of `count` distinct colours.
std::vector<png_color> PngPalette(int count);

// The PNG file of `rows` (PngRowBytes each, top row first); empty on error.
std::string WritePng(const PngSpec& spec, const std::vector<uint8_t>& rows);

// Decodes a PNG file with libpng's simplified API into `format`
// (PNG_FORMAT_BGR, PNG_FORMAT_BGRA ...), rows top-down, no padding.
bool SimpleDecode(const std::string& file, uint32_t format, std::vector<uint8_t>* pixels,
                  uint32_t* width, uint32_t* height);
