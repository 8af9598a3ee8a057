#pragma once

#include "palette.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zarvex {

// The index of the palette entry nearest to colour c: the smallest sum of the three absolute
// channel differences, the lowest index on equal distances. This plain scan over all 256
// entries is the definition; PaletteMatcher gives the same answer faster.
std::uint8_t FindNearestPaletteIndex(ColorRef c, const Palette& palette);

// An exact, fast form of FindNearestPaletteIndex for one palette, built once per conversion.
// It returns what the plain scan returns for every 24-bit colour (a test checks all 2^24):
//  - a palette whose distinct colours form a full grid of per-channel levels, with indices
//    rising along each channel (Tavo2, VGA), is searched channel by channel: with a distance
//    that is a plain sum over channels, the nearest grid point is the nearest level in each
//    channel, and the lowest level on a tie gives the lowest index;
//  - any other palette (TV) is searched through the cells of the colour cube: each cell keeps
//    the entries that can be nearest somewhere in it (those whose smallest distance to the cell
//    is at most the smallest largest distance of any entry), in index order, so scanning them
//    with the same strict comparison gives the same index. Cells are filled when first met:
//    coarse cells of 16^3 colours from the whole palette, fine cells of 4^3 from their coarse
//    cell's list; most fine cells end with a single entry.
class PaletteMatcher {
public:
    explicit PaletteMatcher(const Palette& palette);

    std::uint8_t Nearest(int red, int green, int blue)
    {
        if (grid_)
            return gridIndex_[redOffset_[red] + greenOffset_[green] + blueOffset_[blue]];
        const std::size_t cell =
            (static_cast<std::size_t>(red >> 2) << 12) | (static_cast<std::size_t>(green >> 2) << 6) |
            static_cast<std::size_t>(blue >> 2);
        std::int32_t state = fine_[cell];
        if (state < 0)
            state = FillFineCell(cell);
        if (state < 256)
            return static_cast<std::uint8_t>(state);
        return ScanList(static_cast<std::size_t>(state - 256), red, green, blue);
    }
    std::uint8_t operator()(ColorRef c) { return Nearest(RedOf(c), GreenOf(c), BlueOf(c)); }

    const Palette& GetPalette() const { return palette_; }

private:
    struct Entry {
        std::int16_t red, green, blue;
        std::uint8_t index;
    };

    bool TryBuildGrid(const std::vector<Entry>& distinct);
    std::int32_t FillFineCell(std::size_t cell);
    const std::vector<Entry>& CoarseList(std::size_t coarseCell);
    std::uint8_t ScanList(std::size_t offset, int red, int green, int blue) const;
    // The entries of candidates that can be nearest to some colour of the box [lo, lo + size).
    static std::vector<Entry> Prune(const std::vector<Entry>& candidates, int loR, int loG, int loB, int size);

    Palette palette_;
    bool grid_ = false;
    // Grid search: per-channel offsets into gridIndex_, which holds each grid point's index.
    std::array<std::uint16_t, 256> redOffset_{}, greenOffset_{}, blueOffset_{};
    std::vector<std::uint8_t> gridIndex_;
    // Cell search.
    std::vector<Entry> distinct_;
    std::vector<std::vector<Entry>> coarse_;  // 16^3 cells; empty until met
    std::vector<bool> coarseFilled_;
    std::vector<std::int32_t> fine_;          // 64^3 cells: -1 unknown, 0-255 the index, else 256 + offset
    std::vector<std::uint16_t> lists_;        // at each offset: count, then that many indices
};

} // namespace zarvex
