#pragma once

// The search for any palette, through cells of the colour cube. A cell keeps the entries that can
// be nearest somewhere in it: those whose smallest distance to the cell is at most the smallest
// largest distance of any entry; any other entry is farther than that one everywhere in the cell.
// Kept in index order and scanned with the same strict comparison as the plain scan, they give
// the same index. Coarse cells of 16^3 colours are pruned from the whole palette, fine cells of
// 4^3 from their coarse cell's list; a fine cell left with one entry answers at once, any other
// gets its 64 answers worked out once. Cells are filled when first met, so a picture pays only
// for the colours it has.

#include "entry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvex::search {

class CellSearch {
public:
    explicit CellSearch(std::vector<Entry> distinct);

    // The nearest entry's index, each channel 0..255.
    std::uint8_t Nearest(int r, int g, int b)
    {
        const std::size_t cell = (static_cast<std::size_t>(r >> 2) << 12) | (static_cast<std::size_t>(g >> 2) << 6) |
                                 static_cast<std::size_t>(b >> 2);
        std::uint32_t block = fine_[cell];
        if (block == kUnknownCell) [[unlikely]]
            block = FillFineCell(cell);
        // Every known cell, mixed or not, answers through its block of 64, so the lookup has no
        // branch that depends on the colour.
        return blocks_[block + static_cast<std::uint32_t>(((r & 3) << 4) | ((g & 3) << 2) | (b & 3))];
    }

    // The entries that can be nearest somewhere in the box of size^3 colours from (r, g, b), a
    // box that lies within one coarse cell, in index order.
    void Candidates(int r, int g, int b, int size, std::vector<Entry>& kept);

    const std::vector<Entry>& Distinct() const { return distinct_; }

private:
    static constexpr std::uint32_t kUnknownCell = 0xFFFFFFFFu;

    // The entries of candidates that can be nearest to some colour of the box [lo, lo + size).
    static void Prune(const std::vector<Entry>& candidates, int loR, int loG, int loB, int size, std::vector<Entry>& kept);
    const std::vector<Entry>& CoarseList(std::size_t coarseCell);
    std::uint32_t FillFineCell(std::size_t cell);
    // The 64 answers of the fine cell at (r, g, b) among the kept entries.
    void FillBlock(int r, int g, int b, const std::vector<Entry>& kept, std::uint8_t* answers);

    std::vector<Entry> distinct_;
    std::vector<std::vector<Entry>> coarse_; // 16^3 cells
    std::vector<bool> coarseFilled_;
    std::vector<std::uint32_t> fine_; // 64^3 cells: kUnknownCell, or the offset of the cell's block
    std::vector<Entry> scratch_;      // the entries kept for the fine cell being filled
    std::vector<int> axisDistance_;   // their distances along each axis, 12 an entry
    std::vector<std::uint8_t> blocks_; // 64 answers a block, in (r & 3, g & 3, b & 3) order; block n
                                       // below 256 answers n everywhere, for cells of one entry
};

} // namespace zarvex::search
