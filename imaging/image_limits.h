#pragma once

#include <cstdint>
#include <limits>

namespace zarvex {

// The largest picture, in pixels, that is decoded or made: 16384 x 16384. A decoder's claim
// above it is refused before anything is allocated, and no scaled copy or 8-bit image larger
// than this is attempted, so a lying header or an absurd custom size ends in a clean failure
// instead of an allocation the machine cannot satisfy.
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{16384} * 16384;

// The longest side of a PNG that Qt's reader reads: libpng's default bound. The fast PNG reader
// reads the common kinds of PNG beyond it; the rest are refused with this as the reason.
inline constexpr int kLongestSideForQtsPngReader = 1000000;

// True when a w x h image may be made: both sides at least 1 and w x h within kMaxImagePixels.
// Computed in 64 bits, so no pair of 32-bit sides can overflow it.
constexpr bool IsAllowedImageSize(std::int64_t width, std::int64_t height)
{
    return width >= 1 && height >= 1 && width <= kMaxImagePixels && height <= kMaxImagePixels &&
           width * height <= kMaxImagePixels;
}

// True when a scaled copy of w x h may be made: an allowed size whose 32-bit rows Qt can hold
// (it keeps a row's size in bits in an int, so rows of 2^26 pixels and more cannot be made).
constexpr bool IsAllowedScaledSize(std::int64_t width, std::int64_t height)
{
    return IsAllowedImageSize(width, height) && width <= std::numeric_limits<int>::max() / 32;
}

} // namespace zarvex
