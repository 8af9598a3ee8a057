#include "grid_tables.h"

#include <algorithm>
#include <cstdlib>

namespace zarvex::search {

namespace {

using Levels = std::array<std::vector<int>, 3>; // red, green, blue, each rising

Levels LevelsOf(const std::vector<Entry>& distinct)
{
    Levels levels;
    for (const Entry& e : distinct) {
        const int channel[3] = {e.red, e.green, e.blue};
        for (int k = 0; k < 3; ++k)
            if (std::find(levels[k].begin(), levels[k].end(), channel[k]) == levels[k].end())
                levels[k].push_back(channel[k]);
    }
    for (auto& l : levels)
        std::sort(l.begin(), l.end());
    return levels;
}

std::size_t LevelOf(const std::vector<int>& l, int v)
{
    return static_cast<std::size_t>(std::lower_bound(l.begin(), l.end(), v) - l.begin());
}

// The index of each grid point, red major, or nothing when the entries are not every
// combination of the levels exactly once, or when the index does not rise along every channel:
// only then is the lowest index among a product of tied levels at the lowest level of each.
std::vector<int> GridIndex(const std::vector<Entry>& distinct, const Levels& levels)
{
    const std::size_t nr = levels[0].size(), ng = levels[1].size(), nb = levels[2].size();
    // Distinct colours all taken from the level sets and as many as their product.
    if (nr * ng * nb != distinct.size())
        return {};
    std::vector<int> index(nr * ng * nb, -1);
    for (const Entry& e : distinct)
        index[(LevelOf(levels[0], e.red) * ng + LevelOf(levels[1], e.green)) * nb + LevelOf(levels[2], e.blue)] = e.index;
    for (std::size_t r = 0; r < nr; ++r)
        for (std::size_t g = 0; g < ng; ++g)
            for (std::size_t b = 0; b < nb; ++b) {
                const int here = index[(r * ng + g) * nb + b];
                if ((r > 0 && index[((r - 1) * ng + g) * nb + b] >= here) ||
                    (g > 0 && index[(r * ng + g - 1) * nb + b] >= here) ||
                    (b > 0 && index[(r * ng + g) * nb + b - 1] >= here))
                    return {};
            }
    return index;
}

// The nearest level to v; the lower one when two are equally near.
std::size_t NearestLevel(const std::vector<int>& l, int v)
{
    std::size_t best = 0;
    for (std::size_t k = 1; k < l.size(); ++k)
        if (std::abs(v - l[k]) < std::abs(v - l[best]))
            best = k;
    return best;
}

} // namespace

std::unique_ptr<GridSearch> GridSearch::TryBuild(const std::vector<Entry>& distinct)
{
    const Levels levels = LevelsOf(distinct);
    const std::vector<int> index = GridIndex(distinct, levels);
    if (index.empty())
        return nullptr;
    auto grid = std::make_unique<GridSearch>();
    const std::size_t ng = levels[1].size(), nb = levels[2].size();
    for (int v = kLowestAdjusted; v <= kHighestAdjusted; ++v) {
        const int clamped = Clamped(v);
        const std::size_t r = NearestLevel(levels[0], clamped), g = NearestLevel(levels[1], clamped),
                          b = NearestLevel(levels[2], clamped);
        const std::size_t at = static_cast<std::size_t>(v - kLowestAdjusted);
        grid->levels_[at] = static_cast<std::uint32_t>((r * ng * nb) << 16) | static_cast<std::uint32_t>(levels[0][r]);
        grid->levels_[kTableSize + at] = static_cast<std::uint32_t>((g * nb) << 16) | static_cast<std::uint32_t>(levels[1][g]);
        grid->levels_[2 * kTableSize + at] = static_cast<std::uint32_t>(b << 16) | static_cast<std::uint32_t>(levels[2][b]);
    }
    grid->index_.assign(index.begin(), index.end());
    return grid;
}

} // namespace zarvex::search
