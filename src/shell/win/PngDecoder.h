#pragma once
// PNG pictures decoded by the system's imaging library (GDI+), which every Windows has.
#include "Raster.h"

#include <string_view>

class PngDecoder {
public:
    // Starts the imaging library for the decoder's lifetime.
    PngDecoder();
    ~PngDecoder();
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    // An empty raster for bytes that are no picture.
    Raster decode(std::string_view png) const;

private:
    unsigned long long token_ = 0;
};
