#pragma once

// The search for a palette whose distinct colours form a full grid of per-channel levels, with
// indices rising along each channel (Tavo2, VGA). With a distance that is a plain sum over
// channels, the nearest grid point is the nearest level in each channel, and the lowest level on
// a tie gives the lowest index: the search is three table reads.

#include "entry.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zarvex::search {

// The tables of a GridSearch, held by value in the hot loops so that nothing has to be reloaded
// per pixel. Each channel table holds, for a channel value, the nearest level's offset into the
// index table in the upper 16 bits and the level itself in the lower 16. The tables also cover
// the values from kLowestAdjusted to kHighestAdjusted, answering as for 0 below the range and as
// for 255 above it, so error diffusion needs no clamping before it looks a colour up.
struct GridTables {
    static constexpr std::size_t kTableSize = kHighestAdjusted - kLowestAdjusted + 1;

    // The red, green and blue tables one after the other, each indexed by value - kLowestAdjusted:
    // one base register in the hot loops rather than three.
    const std::uint32_t* levels;
    const std::uint8_t* index;

    // The entry nearest to the colour clamped to 0..255, each channel from kLowestAdjusted to
    // kHighestAdjusted. The channel tables give each channel's nearest level directly, so the
    // error that dithering passes on does not wait for the index.
    NearestEntry ClampedNearestEntry(int r, int g, int b) const
    {
        const std::uint32_t lr = Red(r), lg = Green(g), lb = Blue(b);
        return {index[(lr >> 16) + (lg >> 16) + (lb >> 16)], static_cast<int>(lr & 0xFFFF),
                static_cast<int>(lg & 0xFFFF), static_cast<int>(lb & 0xFFFF)};
    }
    // The nearest entry's index, each channel 0..255.
    std::uint8_t Nearest(int r, int g, int b) const { return index[(Red(r) >> 16) + (Green(g) >> 16) + (Blue(b) >> 16)]; }

private:
    // The index is worked out in 32 bits, never negative, so widening it costs nothing.
    std::uint32_t Red(int v) const { return levels[static_cast<std::uint32_t>(v - kLowestAdjusted)]; }
    std::uint32_t Green(int v) const { return levels[kTableSize + static_cast<std::uint32_t>(v - kLowestAdjusted)]; }
    std::uint32_t Blue(int v) const { return levels[2 * kTableSize + static_cast<std::uint32_t>(v - kLowestAdjusted)]; }
};

class GridSearch {
public:
    // The search over distinct entries (see DistinctEntries), or null when they are not a full
    // grid with rising indices.
    [[nodiscard]] static std::unique_ptr<GridSearch> TryBuild(const std::vector<Entry>& distinct);

    GridTables Tables() const { return {levels_.data(), index_.data()}; }

private:
    static constexpr std::size_t kTableSize = GridTables::kTableSize;
    std::array<std::uint32_t, 3 * kTableSize> levels_{}; // red, green, blue
    std::vector<std::uint8_t> index_;
};

} // namespace zarvex::search
