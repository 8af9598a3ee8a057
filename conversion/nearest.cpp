#include "nearest.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace zarvex {

std::uint8_t FindNearestPaletteIndex(ColorRef c, const Palette& palette)
{
    const int red = RedOf(c);
    const int green = GreenOf(c);
    const int blue = BlueOf(c);
    int bestDistance = INT_MAX;
    std::uint8_t bestIndex = 0;
    for (int n = 0; n < 256; ++n) {
        const RgbQuad& e = palette[static_cast<std::size_t>(n)];
        const int distance = std::abs(red - e.red) + std::abs(green - e.green) + std::abs(blue - e.blue);
        if (distance < bestDistance) {
            bestDistance = distance;
            bestIndex = static_cast<std::uint8_t>(n);
        }
    }
    return bestIndex;
}

PaletteMatcher::PaletteMatcher(const Palette& palette) : palette_(palette)
{

    // An entry whose colour an earlier entry already has can never win: the earlier one is
    // equally near and has the lower index.
    std::vector<Entry> distinct;
    for (int n = 0; n < 256; ++n) {
        const RgbQuad& q = palette[static_cast<std::size_t>(n)];
        const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const Entry& e) {
            return e.red == q.red && e.green == q.green && e.blue == q.blue;
        });
        if (!seen)
            distinct.push_back({q.red, q.green, q.blue, static_cast<std::uint8_t>(n)});
    }
    if (TryBuildGrid(distinct))
        return;
    distinct_ = std::move(distinct);
    coarse_.resize(16 * 16 * 16);
    coarseFilled_.assign(16 * 16 * 16, false);
    fine_.assign(std::size_t{64} * 64 * 64, kUnknownCell);
    recordReady_.assign(kRecordCells / 64, 0);
    tooManyCandidates_.assign(kRecordCells, false);
    records_.reset(new CandidateRecord[kRecordCells]);
    blocks_.resize(256 * 64);
    for (std::size_t n = 0; n < 256; ++n)
        std::fill_n(blocks_.begin() + static_cast<std::ptrdiff_t>(n * 64), 64, static_cast<std::uint8_t>(n));
}

bool PaletteMatcher::TryBuildGrid(const std::vector<Entry>& distinct)
{
    std::array<std::vector<int>, 3> levels;
    for (const Entry& e : distinct) {
        const int channel[3] = {e.red, e.green, e.blue};
        for (int k = 0; k < 3; ++k)
            if (std::find(levels[k].begin(), levels[k].end(), channel[k]) == levels[k].end())
                levels[k].push_back(channel[k]);
    }
    for (auto& l : levels)
        std::sort(l.begin(), l.end());
    const std::size_t nr = levels[0].size(), ng = levels[1].size(), nb = levels[2].size();
    // Distinct colours all taken from the level sets and as many as their product: every
    // combination is present exactly once.
    if (nr * ng * nb != distinct.size())
        return false;
    auto levelOf = [](const std::vector<int>& l, int v) {
        return static_cast<std::size_t>(std::lower_bound(l.begin(), l.end(), v) - l.begin());
    };
    std::vector<int> index(nr * ng * nb, -1);
    for (const Entry& e : distinct)
        index[(levelOf(levels[0], e.red) * ng + levelOf(levels[1], e.green)) * nb + levelOf(levels[2], e.blue)] = e.index;
    // The lowest index among a product of tied levels is at the lowest level of each channel
    // only if the index rises along every channel.
    for (std::size_t r = 0; r < nr; ++r)
        for (std::size_t g = 0; g < ng; ++g)
            for (std::size_t b = 0; b < nb; ++b) {
                const int here = index[(r * ng + g) * nb + b];
                if ((r > 0 && index[((r - 1) * ng + g) * nb + b] >= here) ||
                    (g > 0 && index[(r * ng + g - 1) * nb + b] >= here) ||
                    (b > 0 && index[(r * ng + g) * nb + b - 1] >= here))
                    return false;
            }
    // For each channel value, the nearest level; the lower one when two are equally near.
    auto nearestLevel = [](const std::vector<int>& l, int v) {
        std::size_t best = 0;
        for (std::size_t k = 1; k < l.size(); ++k)
            if (std::abs(v - l[k]) < std::abs(v - l[best]))
                best = k;
        return best;
    };
    for (int v = kLowestAdjusted; v <= kHighestAdjusted; ++v) {
        const int clamped = std::clamp(v, 0, 255);
        const std::size_t r = nearestLevel(levels[0], clamped), g = nearestLevel(levels[1], clamped),
                          b = nearestLevel(levels[2], clamped);
        const std::size_t at = static_cast<std::size_t>(v - kLowestAdjusted);
        redLevel_[at] = static_cast<std::uint32_t>((r * ng * nb) << 16) | static_cast<std::uint32_t>(levels[0][r]);
        greenLevel_[at] = static_cast<std::uint32_t>((g * nb) << 16) | static_cast<std::uint32_t>(levels[1][g]);
        blueLevel_[at] = static_cast<std::uint32_t>(b << 16) | static_cast<std::uint32_t>(levels[2][b]);
    }
    gridIndex_.assign(index.begin(), index.end());
    grid_ = true;
    return true;
}

void PaletteMatcher::Prune(const std::vector<Entry>& candidates, int loR, int loG, int loB, int size,
                           std::vector<Entry>& kept)
{
    const int hiR = loR + size - 1, hiG = loG + size - 1, hiB = loB + size - 1;
    auto nearAxis = [](int v, int lo, int hi) { return v < lo ? lo - v : (v > hi ? v - hi : 0); };
    auto farAxis = [](int v, int lo, int hi) { return std::max(std::abs(v - lo), std::abs(v - hi)); };
    int bound = INT_MAX;
    for (const Entry& e : candidates)
        bound = std::min(bound, farAxis(e.red, loR, hiR) + farAxis(e.green, loG, hiG) + farAxis(e.blue, loB, hiB));
    kept.clear();
    for (const Entry& e : candidates)
        if (nearAxis(e.red, loR, hiR) + nearAxis(e.green, loG, hiG) + nearAxis(e.blue, loB, hiB) <= bound)
            kept.push_back(e);
}

const std::vector<PaletteMatcher::Entry>& PaletteMatcher::CoarseList(std::size_t coarseCell)
{
    if (!coarseFilled_[coarseCell]) {
        const int r = static_cast<int>(coarseCell >> 8) * 16;
        const int g = static_cast<int>((coarseCell >> 4) & 15) * 16;
        const int b = static_cast<int>(coarseCell & 15) * 16;
        Prune(distinct_, r, g, b, 16, coarse_[coarseCell]);
        coarseFilled_[coarseCell] = true;
    }
    return coarse_[coarseCell];
}

std::uint32_t PaletteMatcher::FillFineCell(std::size_t cell)
{
    const int r = static_cast<int>(cell >> 12) * 4;
    const int g = static_cast<int>((cell >> 6) & 63) * 4;
    const int b = static_cast<int>(cell & 63) * 4;
    const std::size_t coarseCell = (static_cast<std::size_t>(r >> 4) << 8) | (static_cast<std::size_t>(g >> 4) << 4) |
                                   static_cast<std::size_t>(b >> 4);
    std::vector<Entry>& kept = scratch_; // reused: a picture fills thousands of cells
    Prune(CoarseList(coarseCell), r, g, b, 4, kept);
    std::uint32_t block;
    if (kept.size() == 1) {
        block = static_cast<std::uint32_t>(kept.front().index) * 64;
    } else {
        // Each entry's distance along each axis to the four values of the cell, so that a
        // colour's distance is three table reads; entries in index order, strict comparison.
        block = static_cast<std::uint32_t>(blocks_.size());
        blocks_.resize(blocks_.size() + 64);
        std::uint8_t* answers = blocks_.data() + block;
        axisDistance_.resize(kept.size() * 12);
        for (std::size_t k = 0; k < kept.size(); ++k)
            for (int t = 0; t < 4; ++t) {
                axisDistance_[k * 12 + static_cast<std::size_t>(t)] = std::abs(r + t - kept[k].red);
                axisDistance_[k * 12 + 4 + static_cast<std::size_t>(t)] = std::abs(g + t - kept[k].green);
                axisDistance_[k * 12 + 8 + static_cast<std::size_t>(t)] = std::abs(b + t - kept[k].blue);
            }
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
    fine_[cell] = block;
    return block;
}

bool PaletteMatcher::FillRecord(std::size_t cell)
{
    if (tooManyCandidates_[cell])
        return false;
    const int r = static_cast<int>(cell >> 10) * 8;
    const int g = static_cast<int>((cell >> 5) & 31) * 8;
    const int b = static_cast<int>(cell & 31) * 8;
    const std::size_t coarseCell = (static_cast<std::size_t>(r >> 4) << 8) | (static_cast<std::size_t>(g >> 4) << 4) |
                                   static_cast<std::size_t>(b >> 4);
    std::vector<Entry>& kept = scratch_;
    Prune(CoarseList(coarseCell), r, g, b, 8, kept);
    std::vector<Entry> winners;
    if (kept.size() > 8) {
        // The pruning keeps every entry that might be nearest somewhere in the cell, and so
        // more than are. Those that are, found colour by colour through the fine cells (which
        // the search caches anyway), often fit after all.
        std::array<bool, 256> wins{};
        for (int dr = 0; dr < 8; ++dr)
            for (int dg = 0; dg < 8; ++dg)
                for (int db = 0; db < 8; ++db)
                    wins[CellIndex(r + dr, g + dg, b + db)] = true;
        for (const Entry& e : distinct_)
            if (wins[e.index])
                winners.push_back(e);
        if (winners.size() > 8) {
            tooManyCandidates_[cell] = true;
            return false;
        }
    }
    const std::vector<Entry>& entries = winners.empty() ? kept : winners;
    CandidateRecord& record = records_[cell];
    for (std::size_t slot = 0; slot < 8; ++slot) {
        const Entry& e = entries[slot < entries.size() ? slot : 0];
        record.red[slot] = static_cast<std::uint8_t>(e.red);
        record.green[slot] = static_cast<std::uint8_t>(e.green);
        record.blue[slot] = static_cast<std::uint8_t>(e.blue);
        record.index[slot] = e.index;
    }
    recordReady_[cell >> 6] |= std::uint64_t{1} << (cell & 63);
    return true;
}

} // namespace zarvex
