#pragma once
// PNG pictures decoded by the system's imaging component (WIC), which every Windows has.
#include "Raster.h"

#include <string_view>

class PngDecoder {
public:
    // Makes the imaging component's factory for the decoder's lifetime.
    PngDecoder();
    ~PngDecoder();
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    // An empty raster for bytes that are no picture.
    Raster decode(std::string_view png) const;

private:
    void* factory_ = nullptr; // IWICImagingFactory
};
