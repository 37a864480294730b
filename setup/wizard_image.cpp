#include "setup/wizard_image.h"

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

bool hasProportions(uint32_t width, uint32_t height, uint32_t wantedWidth, uint32_t wantedHeight) {
  if (width == 0 || height == 0 || wantedWidth == 0) return false;
  // The height that width gives, rounded to the nearest pixel, is exact = floor(scaled / unit);
  // height may differ from it by one. Compared by products (no 64-bit division, which would
  // bring libgcc's divider into setup.exe): exact <= height + 1 and height - 1 <= exact.
  const uint64_t scaled = static_cast<uint64_t>(width) * wantedHeight * 2 + wantedWidth;
  const uint64_t unit = 2 * static_cast<uint64_t>(wantedWidth);
  return scaled < (static_cast<uint64_t>(height) + 2) * unit && (static_cast<uint64_t>(height) - 1) * unit <= scaled;
}

bool imageSize(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height) {
  DecodedFrame image;
  UINT w = 0, h = 0;
  if (!image.open(data, size) || FAILED(image.frame->GetSize(&w, &h)) || w == 0 || h == 0) return false;
  width = w;
  height = h;
  return true;
}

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
