// PNG output of the artwork generator: 8-bit RGBA (colour type 6), no time
// or text chunks, so the same drawing always gives the same bytes.
#pragma once

#include <string>
#include <vector>

// Writes `rgba` (width x height pixels, rows top-down) to `path`. Returns an
// empty string on success, else what went wrong.
std::string WritePngRgba(const std::string& path, int width, int height,
                         const std::vector<unsigned char>& rgba);
