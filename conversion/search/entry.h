#pragma once

// What the search methods share: the entries they search, the answer they give error diffusion,
// and the range of colours error diffusion asks about.

#include "conversion/palette.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvex {

// The chosen entry: its index and its colour, which error diffusion needs next.
struct NearestEntry {
    std::uint8_t index;
    int red, green, blue;
};

// The range of channel values that error diffusion can ask about before clamping. A slot of a
// pass receives at most one share per tap of its kernel, over both scan directions: 32 times an
// error of at most 255 in 16ths for Floyd-Steinberg, 8 times in 4ths for Sierra-2-4A, so a sum
// moves a channel by at most 510 either way.
inline constexpr int kLowestAdjusted = -510;
inline constexpr int kHighestAdjusted = 255 + 510;

namespace search {

struct Entry {
    std::int16_t red, green, blue;
    std::uint8_t index;
};

// The palette's entries in index order, each colour once: an entry whose colour an earlier entry
// already has can never win, since the earlier one is equally near and has the lower index.
std::vector<Entry> DistinctEntries(const Palette& palette);

// A channel value from the adjusted range, clamped to 0..255.
constexpr int Clamped(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The coarse cell of 16^3 colours that holds (r, g, b), each 0..255.
constexpr std::size_t CoarseCellOf(int r, int g, int b)
{
    return (static_cast<std::size_t>(r >> 4) << 8) | (static_cast<std::size_t>(g >> 4) << 4) |
           static_cast<std::size_t>(b >> 4);
}

} // namespace search
} // namespace zarvex
