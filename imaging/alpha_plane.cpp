/*
 * Creates, tests and resamples a plane of one alpha byte per pixel. Both tests scan row by row and
 * stop at the first pixel that settles the answer. Resampling widens each byte to a grey 32-bit
 * pixel, runs the colour scaler and narrows the result into a new plane; a failed allocation on
 * the way yields an empty plane.
 */
#include "image.h"

#include "imaging/scale/smooth_scale.h"

#include <algorithm>
#include <cstring>

namespace zarvex {

AlphaPlane AlphaPlane::Opaque(int width, int height)
{
    Raster plane = Raster::Uninitialised(width, height, 1);
    if (plane.IsNull())
        return {};
    std::memset(plane.MutableBits(), 0xFF, plane.SizeInBytes());
    return AlphaPlane(std::move(plane));
}

bool AlphaPlane::AnyTransparent() const
{
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* row = Row(y);
        // The scan ends at Width() because rows are padded to 4 bytes: at width 5, three bytes of
        // each row belong to no pixel.
        if (std::any_of(row, row + Width(), IsTransparentAlpha))
            return true;
    }
    return false;
}

bool AlphaPlane::AllOpaque() const
{
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* row = Row(y);
        if (!std::all_of(row, row + Width(), [](std::uint8_t a) { return a == 0xFF; }))
            return false;
    }
    return true;
}

AlphaPlane AlphaPlane::ScaledCopy(int width, int height) const
{
    if (IsNull())
        return {};
    if (width == Width() && height == Height())
        return *this;
    Raster grey = Raster::Uninitialised(Width(), Height(), 4);
    if (grey.IsNull())
        return {};
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* in = Row(y);
        auto* out = reinterpret_cast<std::uint32_t*>(grey.MutableRow(y));
        // Alpha 0x80 becomes 0xFF808080; a byte times 0x010101 never carries from one channel into
        // the next.
        for (int x = 0; x < Width(); ++x)
            out[x] = 0xFF000000u | 0x010101u * in[x];
    }
    const Raster scaled = SmoothScaleRgb32(grey, width, height);
    grey = Raster(); // its memory goes before the plane's is asked for
    if (scaled.IsNull())
        return {};
    // Opaque only supplies the memory here: the loop below overwrites every pixel's 255.
    AlphaPlane result = Opaque(width, height);
    if (result.IsNull())
        return {};
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(scaled.Row(y));
        std::uint8_t* out = result.Row(y);
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<std::uint8_t>(in[x]); // the blue channel
    }
    return result;
}

} // namespace zarvex
