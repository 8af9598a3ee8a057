#pragma once

// A deliberately plain second implementation of the conversion, written straight from the rules
// with the full-height error buffers of (W + 1) x H + 1 checked slots and one FindNearestPaletteIndex
// scan per pixel. The optimised engine must agree with it byte for byte.

#include "conversion/conversion_job.h"

#include <cstdint>
#include <vector>

namespace zarvex::testing {

// Source colours row by row, y = 0 the top row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<ColorRef> pixels;
    ColorRef at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A colour key: the pixels whose alpha (row by row, as Picture::pixels) is below 128 get index
// and take no part in error diffusion.
struct ColourKey {
    std::vector<std::uint8_t> alpha;
    std::uint8_t index = 0;
};

// Indices row by row, y = 0 the top row, width bytes a row (no padding).
std::vector<std::uint8_t> ReferenceConversion(const Picture& picture, PaletteMode palette, DitherMode dither,
                                              const ColourKey* key = nullptr);

// Seeded pictures of the kinds that find faults: noise over the whole cube, smooth gradients,
// saturated extremes that drive the sums past 0 and 255, and flat palette colours.
enum class PictureKind { Noise, Gradient, Extremes, PaletteColours };
Picture MakePicture(PictureKind kind, int width, int height, std::uint32_t seed);

// The picture as an Image the engine can take (Format_RGB32), with alpha (row by row) beside it
// when given.
Image ToImage(const Picture& picture, const std::vector<std::uint8_t>& alpha = {});

// The engine's result as indices row by row, width bytes a row.
std::vector<std::uint8_t> IndicesOf(const IndexedImage& image);

} // namespace zarvex::testing
