#include "setup/wizard_image.h"

#ifdef _WIN32
#include <windows.h>
#include <wincodec.h>

#include "foundation/com_handles.h"

namespace {

// The factory, a stream over data (which must outlive it) and its decoder's first frame.
struct DecodedFrame {
  ComRef<IWICImagingFactory> factory;
  ComRef<IWICStream> stream;
  ComRef<IWICBitmapDecoder> decoder;
  ComRef<IWICBitmapFrameDecode> frame;

  bool open(const uint8_t* data, uint32_t size) {
    return data != nullptr && size != 0 &&
           SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      factory.out())) &&
           SUCCEEDED(factory->CreateStream(stream.typedOut())) &&
           SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(data), size)) &&
           SUCCEEDED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                      decoder.typedOut())) &&
           SUCCEEDED(decoder->GetFrame(0, frame.typedOut()));
  }
};

}  // namespace

#endif

bool hasProportions(uint32_t width, uint32_t height, uint32_t wantedWidth, uint32_t wantedHeight) {
  if (width == 0 || height == 0 || wantedWidth == 0) return false;
  // The height that width gives, rounded to the nearest pixel, is exact = floor(scaled / unit);
  // height may differ from it by one. Compared by products (no 64-bit division, which would
  // bring libgcc's divider into setup.exe): exact <= height + 1 and height - 1 <= exact.
  const uint64_t scaled = static_cast<uint64_t>(width) * wantedHeight * 2 + wantedWidth;
  const uint64_t unit = 2 * static_cast<uint64_t>(wantedWidth);
  return scaled < (static_cast<uint64_t>(height) + 2) * unit && (static_cast<uint64_t>(height) - 1) * unit <= scaled;
}

#ifndef _WIN32
namespace {

uint32_t be32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 | at[3];
}
uint32_t le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// The CRC-32 of PNG chunks (the reflected polynomial 0xEDB88320).
uint32_t pngCrc(const uint8_t* data, uint32_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

}  // namespace

// Outside Windows (the native mksetup) the size comes from the image's own header, checked
// as a decoder checks it before it reads pixels: a PNG's signature, its IHDR chunk (length,
// CRC, a bit depth and colour type PNG allows) and an image data chunk after it; a BMP's
// file header, a known info header, one plane, a bit count and compression BMP allows, and
// pixel data inside the file.
bool imageSize(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height) {
  static const uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (data == nullptr) return false;
  if (size >= 8 + 25 && __builtin_memcmp(data, kPng, 8) == 0) {
    if (be32(data + 8) != 13 || __builtin_memcmp(data + 12, "IHDR", 4) != 0 || pngCrc(data + 12, 17) != be32(data + 29))
      return false;
    const uint32_t w = be32(data + 16), h = be32(data + 20);
    const uint8_t depth = data[24], colour = data[25];
    const bool depthAllowed = (colour == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                              (colour == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                              ((colour == 2 || colour == 4 || colour == 6) && (depth == 8 || depth == 16));
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || !depthAllowed || data[26] != 0 || data[27] != 0 ||
        data[28] > 1)
      return false;
    // The chunks after IHDR, each inside the file, up to the first image data.
    for (uint32_t at = 33; at + 12 <= size;) {
      const uint32_t length = be32(data + at);
      if (length > size - at - 12) return false;
      if (__builtin_memcmp(data + at + 4, "IDAT", 4) == 0) {
        width = w;
        height = h;
        return true;
      }
      at += 12 + length;
    }
    return false;
  }
  if (size >= 14 + 12 && data[0] == 'B' && data[1] == 'M') {
    const uint32_t pixels = le32(data + 10), header = le32(data + 14);
    int64_t w = 0, h = 0;
    uint32_t planes = 0, bits = 0, compression = 0;
    if (header == 12) {
      w = static_cast<int16_t>(data[18] | data[19] << 8);
      h = static_cast<int16_t>(data[20] | data[21] << 8);
      planes = static_cast<uint32_t>(data[22] | data[23] << 8);
      bits = static_cast<uint32_t>(data[24] | data[25] << 8);
    } else if ((header == 40 || header == 52 || header == 56 || header == 108 || header == 124) && size >= 14 + header) {
      w = static_cast<int32_t>(le32(data + 18));
      h = static_cast<int32_t>(le32(data + 22));
      planes = static_cast<uint32_t>(data[26] | data[27] << 8);
      bits = static_cast<uint32_t>(data[28] | data[29] << 8);
      compression = le32(data + 30);
    } else {
      return false;
    }
    if (h < 0) h = -h;
    const bool bitsAllowed = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (w <= 0 || h <= 0 || planes != 1 || !bitsAllowed || compression > 3 || compression == 4 ||
        pixels < 14 + header || pixels >= size)
      return false;
    if (compression == 0) {
      const uint64_t row = ((static_cast<uint64_t>(w) * bits + 31) / 32) * 4;
      if (row * static_cast<uint64_t>(h) > size - pixels) return false;
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    return true;
  }
  return false;
}
#else
bool imageSize(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height) {
  DecodedFrame image;
  UINT w = 0, h = 0;
  if (!image.open(data, size) || FAILED(image.frame->GetSize(&w, &h)) || w == 0 || h == 0) return false;
  width = w;
  height = h;
  return true;
}

#endif

#ifdef _WIN32
bool decodeImage(const uint8_t* data, uint32_t size, uint32_t width, uint32_t height, uint32_t* pixels) {
  DecodedFrame image;
  ComRef<IWICBitmapScaler> scaler;
  ComRef<IWICFormatConverter> converter;
  if (width == 0 || height == 0 || width > 0x4000 || height > 0x4000) return false;
  return image.open(data, size) && SUCCEEDED(image.factory->CreateBitmapScaler(scaler.typedOut())) &&
         SUCCEEDED(scaler->Initialize(image.frame.get(), width, height, WICBitmapInterpolationModeFant)) &&
         SUCCEEDED(image.factory->CreateFormatConverter(converter.typedOut())) &&
         SUCCEEDED(converter->Initialize(scaler.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                         0.0, WICBitmapPaletteTypeCustom)) &&
         SUCCEEDED(converter->CopyPixels(nullptr, width * 4, width * height * 4, reinterpret_cast<BYTE*>(pixels)));
}
#endif
