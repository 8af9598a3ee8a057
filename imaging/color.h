#pragma once

#include <array>
#include <cstdint>

namespace zarvex {

// A 24-bit colour as 0x00BBGGRR: red in bits 0-7, green in 8-15, blue in 16-23.
// Bits 24-31 are ignored wherever a colour is read.
using ColorRef = std::uint32_t;

constexpr ColorRef MakeColorRef(int red, int green, int blue)
{
    return static_cast<ColorRef>(red & 0xFF) | (static_cast<ColorRef>(green & 0xFF) << 8) |
           (static_cast<ColorRef>(blue & 0xFF) << 16);
}
constexpr int RedOf(ColorRef c) { return static_cast<int>(c & 0xFF); }
constexpr int GreenOf(ColorRef c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int BlueOf(ColorRef c) { return static_cast<int>((c >> 16) & 0xFF); }

// One colour-table entry, laid out as the BMP colour table stores it.
struct RgbQuad {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;

    friend bool operator==(const RgbQuad&, const RgbQuad&) = default;
};
static_assert(sizeof(RgbQuad) == 4);

// The 256-entry colour table of an 8-bit image.
using ColorTable = std::array<RgbQuad, 256>;

} // namespace zarvex
