/*
 * Fills the tables behind the nearest-entry lookup on demand. A fine cell not met before goes to
 * FillFineCell, which narrows the palette through its coarse cell's list with Prune and, when
 * several entries remain, has FillBlock work out the 64 answers. Coarse lists, blocks and scratch
 * vectors are members changed during lookups without a lock, so threads must not share one object
 * while it searches.
 */
#include "cells.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace zarvex::search {

CellSearch::CellSearch(std::vector<Entry> distinct) : distinct_(std::move(distinct))
{
    coarse_.resize(16 * 16 * 16);
    coarseFilled_.assign(16 * 16 * 16, false);
    fine_.assign(std::size_t{64} * 64 * 64, kUnknownCell);
    blocks_.resize(256 * 64);
    for (std::size_t n = 0; n < 256; ++n)
        std::fill_n(blocks_.begin() + static_cast<std::ptrdiff_t>(n * 64), 64, static_cast<std::uint8_t>(n));
}

// Taking one axis alone and a box of 0..3, an entry at 1 is at most 2 away, so the bound is 2; an
// entry at 5 is 2 away at its closest and stays, one at 6 is 3 away and goes. Equality is let
// through because a tied entry with a lower index may win.
void CellSearch::Prune(const std::vector<Entry>& candidates, int loR, int loG, int loB, int size, std::vector<Entry>& kept)
{
    const int hiR = loR + size - 1, hiG = loG + size - 1, hiB = loB + size - 1;
    auto nearAxis = [](int v, int lo, int hi) { return v < lo ? lo - v : (v > hi ? v - hi : 0); };
    auto farAxis = [](int v, int lo, int hi) { return std::max(std::abs(v - lo), std::abs(v - hi)); };
    int bound = INT_MAX;
    for (const Entry& e : candidates)
        bound = std::min(bound, farAxis(e.red, loR, hiR) + farAxis(e.green, loG, hiG) + farAxis(e.blue, loB, hiB));
    // The candidates are still read after this, so kept must be a different vector.
    kept.clear();
    for (const Entry& e : candidates)
        if (nearAxis(e.red, loR, hiR) + nearAxis(e.green, loG, hiG) + nearAxis(e.blue, loB, hiB) <= bound)
            kept.push_back(e);
}

const std::vector<Entry>& CellSearch::CoarseList(std::size_t coarseCell)
{
    if (!coarseFilled_[coarseCell]) {
        // Undoes CoarseCellOf to get the cell's low corner: cell 0x123 starts at (16, 32, 48).
        const int r = static_cast<int>(coarseCell >> 8) * 16;
        const int g = static_cast<int>((coarseCell >> 4) & 15) * 16;
        const int b = static_cast<int>(coarseCell & 15) * 16;
        Prune(distinct_, r, g, b, 16, coarse_[coarseCell]);
        coarseFilled_[coarseCell] = true;
    }
    return coarse_[coarseCell];
}

void CellSearch::Candidates(int r, int g, int b, int size, std::vector<Entry>& kept)
{
    Prune(CoarseList(CoarseCellOf(r, g, b)), r, g, b, size, kept);
}

std::uint32_t CellSearch::FillFineCell(std::size_t cell)
{
    const int r = static_cast<int>(cell >> 12) * 4;
    const int g = static_cast<int>((cell >> 6) & 63) * 4;
    const int b = static_cast<int>(cell & 63) * 4;
    std::vector<Entry>& kept = scratch_; // reused: a picture fills thousands of cells
    Candidates(r, g, b, 4, kept);
    std::uint32_t block;
    if (kept.size() == 1) {
        block = static_cast<std::uint32_t>(kept.front().index) * 64;
    } else {
        // The offset is taken before the resize and the pointer after it, since growing may move
        // the storage; fine_ holds offsets for the same reason.
        block = static_cast<std::uint32_t>(blocks_.size());
        blocks_.resize(blocks_.size() + 64);
        FillBlock(r, g, b, kept, blocks_.data() + block);
    }
    fine_[cell] = block;
    return block;
}

void CellSearch::FillBlock(int r, int g, int b, const std::vector<Entry>& kept, std::uint8_t* answers)
{
    // Each entry's distance along each axis to the four values of the cell, so that a colour's
    // distance is three table reads; entries in index order, strict comparison.
    axisDistance_.resize(kept.size() * 12);
    for (std::size_t k = 0; k < kept.size(); ++k)
        for (int t = 0; t < 4; ++t) {
            axisDistance_[k * 12 + static_cast<std::size_t>(t)] = std::abs(r + t - kept[k].red);
            axisDistance_[k * 12 + 4 + static_cast<std::size_t>(t)] = std::abs(g + t - kept[k].green);
            axisDistance_[k * 12 + 8 + static_cast<std::size_t>(t)] = std::abs(b + t - kept[k].blue);
        }
    // This nesting matches the offset that Nearest computes: (dr, dg, db) = (1, 2, 3) is written
    // as answer 16 + 8 + 3 = 27.
    for (int dr = 0; dr < 4; ++dr)
        for (int dg = 0; dg < 4; ++dg)
            for (int db = 0; db < 4; ++db) {
                int bestDistance = INT_MAX;
                std::uint8_t bestIndex = 0;
                for (std::size_t k = 0; k < kept.size(); ++k) {
                    const int* axes = axisDistance_.data() + k * 12;
                    const int distance = axes[dr] + axes[4 + dg] + axes[8 + db];
                    if (distance < bestDistance) {
                        bestDistance = distance;
                        bestIndex = kept[k].index;
                    }
                }
                *answers++ = bestIndex;
            }
}

} // namespace zarvex::search
