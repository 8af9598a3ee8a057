#pragma once

// The fast PNG reader's picture of a file's header and palette, shared by its chunk walk, its row
// storing and its two decodes (the whole picture, and rows streamed to a ring).

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarvex::fastpng {

using Byte = unsigned char;

// The colour each sample of a grey or palette picture shows.
using Colours = std::array<std::uint32_t, 256>;

// The colour types the fast reader takes.
constexpr Byte kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6;

// What the fast reader needs of the header: the size, the colour type and bits a sample, the
// bytes a pixel that the filters step by (3 for RGB, 4 for RGBA, 2 for grey with alpha, 1 for
// grey and palette pictures, packed or not), and what follows from them; and for grey and
// palette pictures the colour of each sample.
struct PngLayout {
    std::uint32_t width = 0, height = 0;
    Byte colourType = 0, depth = 0;
    int bpp = 0;
    std::size_t rowBytes = 0;      // the bytes of one row's pixels
    std::size_t filteredBytes = 0; // all rows, each with its filter-type byte
    Colours colours{};             // grey levels, or the palette with black past its end
    int paletteEntries = 0;
    // A palette's alpha from its tRNS chunk (255 for the entries it does not list), and whether
    // there was one: only a colour key asks for it.
    std::array<std::uint8_t, 256> entryAlpha{};
    bool hasEntryAlpha = false;
};

} // namespace zarvex::fastpng
