#include "PngDecoder.h"

#include <windows.h>
// After windows.h, which the imaging headers expect.
#include <gdiplus.h>
#include <shlwapi.h>

#include <cstring>
#include <memory>

PngDecoder::PngDecoder() {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok)
        token_ = token;
}

PngDecoder::~PngDecoder() {
    if (token_)
        Gdiplus::GdiplusShutdown(ULONG_PTR(token_));
}

Raster PngDecoder::decode(std::string_view png) const {
    if (!token_ || png.empty())
        return {};
    IStream* stream =
        SHCreateMemStream(reinterpret_cast<const BYTE*>(png.data()), UINT(png.size()));
    if (!stream)
        return {};
    Raster out;
    {
        Gdiplus::Bitmap bitmap(stream);
        Gdiplus::BitmapData data{};
        const Gdiplus::Rect all(0, 0, INT(bitmap.GetWidth()), INT(bitmap.GetHeight()));
        if (bitmap.GetLastStatus() == Gdiplus::Ok &&
            bitmap.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) ==
                Gdiplus::Ok) {
            out = Raster(all.Width, all.Height);
            for (int y = 0; y < all.Height; ++y)
                std::memcpy(&out.at(0, y), static_cast<const char*>(data.Scan0) + y * data.Stride,
                            size_t(all.Width) * 4);
            bitmap.UnlockBits(&data);
        }
    }
    stream->Release();
    return out;
}
