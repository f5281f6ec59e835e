// The province dialog's map picture: a 717 x 593 RGBA PNG file (made by
// tools/make_artwork.sh), carried in the program as constant bytes.
#pragma once

extern const unsigned char kProvinceMapPng[];
extern const unsigned int kProvinceMapPngSize; // bytes in kProvinceMapPng
