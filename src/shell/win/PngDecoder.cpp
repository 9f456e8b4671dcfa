/*
 * Turns PNG bytes in memory into a Raster through a chain of WIC objects: stream, decoder, first
 * frame, format converter, pixel copy. The constructor obtains the factory from which decode
 * starts the chain; without it decode gives an empty raster. A WIC failure at any later link has
 * the same outcome, so callers test the result with empty().
 */
#include "PngDecoder.h"

#include <wincodec.h>
#include <windows.h>

#include <cstring>

namespace {

// Owns one COM reference and gives it back at scope end, so an early return in decode frees
// whatever links were already made.
template <typename T> struct Released {
    T* p = nullptr;
    ~Released() {
        if (p)
            p->Release();
    }
};

} // namespace

PngDecoder::PngDecoder() {
    // The imaging component needs COM in this thread; a thread that has it already keeps it.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IWICImagingFactory* factory = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
        factory_ = factory;
}

PngDecoder::~PngDecoder() {
    if (factory_)
        static_cast<IWICImagingFactory*>(factory_)->Release();
}

Raster PngDecoder::decode(std::string_view png) const {
    auto* factory = static_cast<IWICImagingFactory*>(factory_);
    if (!factory || png.empty() || png.size() > 0x7FFFFFFF)
        return {};
    Released<IWICStream> stream;
    Released<IWICBitmapDecoder> decoder;
    Released<IWICBitmapFrameDecode> frame;
    Released<IWICFormatConverter> converter;
    UINT width = 0, height = 0;
    // The order matters: || stops at the first failure, so each call can rely on the pointers
    // filled before it. The size limit of 0x4000 a side keeps the byte count at 16384 * 16384 * 4
    // = 2^30 at most, which fits the UINT passed to CopyPixels.
    if (FAILED(factory->CreateStream(&stream.p)) ||
        FAILED(stream.p->InitializeFromMemory(
            reinterpret_cast<BYTE*>(const_cast<char*>(png.data())), DWORD(png.size()))) ||
        FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                                &decoder.p)) ||
        FAILED(decoder.p->GetFrame(0, &frame.p)) ||
        FAILED(factory->CreateFormatConverter(&converter.p)) ||
        FAILED(converter.p->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA,
                                       WICBitmapDitherTypeNone, nullptr, 0,
                                       WICBitmapPaletteTypeCustom)) ||
        FAILED(converter.p->GetSize(&width, &height)) || width == 0 || height == 0 ||
        width > 0x4000 || height > 0x4000)
        return {};
    // Straight (not premultiplied) alpha, blue first: the raster's own layout.
    Raster out{int(width), int(height)};
    if (FAILED(converter.p->CopyPixels(nullptr, width * 4, UINT(out.pixels.size() * 4),
                                       reinterpret_cast<BYTE*>(out.pixels.data()))))
        return {};
    return out;
}
