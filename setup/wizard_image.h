// The vendor's wizard images (the panel of the first and last page, the header image), BMP
// or PNG, read through the platform's imaging component (WIC): their size, for mksetup to
// check, and their pixels at any size, for the wizard to draw at the window's DPI. COM must
// be initialised on the calling thread. Runtime-free: no std::.
#pragma once
#include <stdint.h>

// The two images' sizes at 96 dpi; an image must have the same proportions (any size).
constexpr uint32_t kPanelImageWidth = 164, kPanelImageHeight = 314;
constexpr uint32_t kHeaderImageWidth = 150, kHeaderImageHeight = 57;

// Whether width x height has the proportions of wantedWidth x wantedHeight: the height is
// the width scaled to them, give or take one pixel of rounding.
bool hasProportions(uint32_t width, uint32_t height, uint32_t wantedWidth, uint32_t wantedHeight);

// The size in pixels of the first frame of the image in data; false when WIC decodes no
// image from it.
bool imageSize(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height);

// Decodes the image in data scaled to width x height (high-quality resampling) into pixels,
// width * height 32-bit values, top row first, each 0xAARRGGBB premultiplied by its alpha.
// False, with pixels unspecified, when the image cannot be decoded.
bool decodeImage(const uint8_t* data, uint32_t size, uint32_t width, uint32_t height, uint32_t* pixels);
