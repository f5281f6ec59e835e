// PNG decoder of the image library, on libpng 1.6.
#pragma once

#include "core/byte_stream.h"
#include "image/ximage.h"

// Decodes one PNG picture from `stream` into `image`: a DIB of 1, 4, 8 or 24
// bits per pixel (RGBA pictures also get an alpha plane), resolution from
// pHYs (96 DPI without it), palette and transparency, every interlace pass.
// Returns 1, or 0 with the last error "QV_Ximapng_Decode::QV_Iterator_New
// error", "Failed to create PNG structure", "Failed to initialize PNG info
// structure", "etjmp error" (any libpng error: bad signature, truncated or
// corrupt data) or "Create can't allocate memory". Nothing is left allocated
// after a failure apart from the picture, which QV_Ximage_LoadMemory drops.
int QV_Ximapng_Decode(QV_Ximage* image, ByteStream* stream);
