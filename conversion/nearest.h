#pragma once

#include "palette.h"

#include <cstdint>
#include <memory>
#include <variant>

namespace zarvex {

namespace search {
class GridSearch;
class CellSearch;
class CandidateRecords;
struct GridTables;
struct RecordSearch;
} // namespace search

// The search that error diffusion holds by value in its pixel loop: a grid palette's tables
// (search/grid_tables.h), or else the candidate records (search/candidate_records.h). Each
// answers ClampedNearestEntry(r, g, b) for channels from kLowestAdjusted to kHighestAdjusted.
using DiffusionSearch = std::variant<search::GridTables, search::RecordSearch>;

// The index of the palette entry nearest to colour c: the smallest sum of the three absolute
// channel differences, the lowest index on equal distances. This plain scan over all 256
// entries is the definition; PaletteMatcher gives the same answer faster.
std::uint8_t FindNearestPaletteIndex(ColorRef c, const Palette& palette);

// An exact, fast form of FindNearestPaletteIndex for one palette, built once per conversion: it
// returns what the plain scan returns for every 24-bit colour (a test checks all 2^24). A palette
// whose distinct colours form a full grid of levels with indices rising along each channel is
// searched channel by channel (search/grid_tables.h), through tables that Tavo2's and VGA's
// matchers share, made once per process. The TV palette is searched through the
// records of candidates that the build made (search/prebuilt_records.h), which every matcher
// shares and nothing changes. Any other palette is searched through cells of the colour cube
// (search/cells.h), and by error diffusion through records of candidates
// (search/candidate_records.h), both filled as met. Not to be shared between threads.
class PaletteMatcher {
public:
    explicit PaletteMatcher(const Palette& palette);
    ~PaletteMatcher();
    PaletteMatcher(const PaletteMatcher&) = delete;
    PaletteMatcher& operator=(const PaletteMatcher&) = delete;

    std::uint8_t operator()(ColorRef c);

    // The nearest entry's index for each of width pixels of a row in 0x..RRGGBB form (the top
    // byte is ignored): the conversion's plain mapping.
    void MapRow(const std::uint32_t* source, std::uint8_t* out, int width);

    // The search for error diffusion, which gives the same entries as this matcher for every
    // colour; valid while the matcher lives. A grid palette's tables are shared by every matcher
    // of that palette.
    DiffusionSearch ForDiffusion();

private:
    Palette palette_;
    const search::GridSearch* grid_ = nullptr; // ownGrid_, or the one a fixed palette shares
    std::unique_ptr<search::GridSearch> ownGrid_;
    // With prebuilt records the plain mapping reads them until the cells would have paid for
    // themselves: a colour costs a little more through a record than through the cells, which
    // take half a millisecond to set up and fill.
    static constexpr long long kCellsPayOffPixels = 1 << 19;
    long long recordMappedPixels_ = 0;

    std::unique_ptr<search::CellSearch> cells_;         // when not a grid; with prebuilt records
                                                        // made only for long plain mappings
    std::unique_ptr<search::CandidateRecords> records_; // when not a grid
};

} // namespace zarvex
