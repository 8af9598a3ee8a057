#pragma once

#include "raster.h"

#include <cstdint>

namespace zarvex {

// A pixel whose alpha is below this counts as transparent for a colour key.
inline constexpr int kOpaqueAlphaFrom = 128;

constexpr bool IsTransparentAlpha(std::uint8_t alpha) { return alpha < kOpaqueAlphaFrom; }

// The alpha of each pixel of a picture, one byte a pixel, kept beside the picture's colours
// only when a conversion asks for it (a colour key): the decoded picture itself is always made
// opaque. An empty plane stands for a picture that is opaque everywhere, so that an opaque
// picture costs no plane at all. Copies share the bytes.
class AlphaPlane {
public:
    AlphaPlane() = default;

    // A width x height plane, every byte 255 (opaque). Empty when the memory cannot be had.
    static AlphaPlane Opaque(int width, int height);

    bool IsNull() const { return plane_.IsNull(); }
    int Width() const { return plane_.Width(); }
    int Height() const { return plane_.Height(); }
    const std::uint8_t* Row(int y) const { return plane_.Row(y); }
    // For the decoder that made the plane, before it hands it on.
    std::uint8_t* Row(int y) { return plane_.MutableRow(y); }

    // Whether any pixel is transparent (alpha below kOpaqueAlphaFrom).
    bool AnyTransparent() const;
    // Whether every pixel's alpha is 255, so that the plane says nothing the empty one does not.
    bool AllOpaque() const;

    // The plane resampled to width x height with the very filter, and so the very arithmetic,
    // that scales the picture's colours: each alpha is put into the three colour channels of a
    // 32-bit picture, which the smooth scaler resamples, and read back from one of them. Empty
    // when the memory cannot be had (or this plane is empty).
    [[nodiscard]] AlphaPlane ScaledCopy(int width, int height) const;

private:
    explicit AlphaPlane(Raster plane) : plane_(std::move(plane)) {}
    Raster plane_; // a byte a pixel, rows rounded up to 4 bytes
};

} // namespace zarvex
