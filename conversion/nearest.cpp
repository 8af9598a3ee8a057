#include "nearest.h"

#include "search/candidate_records.h"
#include "search/cells.h"
#include "search/grid_tables.h"
#include "search/prebuilt_records.h"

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

namespace {

// The grid search of a fixed palette, made once per process on first use and never changed, so
// that every conversion's matcher, on any thread, reads the same tables.
struct FixedGrid {
    explicit FixedGrid(PaletteMode mode)
    {
        BuildPalette(mode, palette);
        grid = search::GridSearch::TryBuild(search::DistinctEntries(palette));
    }
    Palette palette{};
    std::unique_ptr<search::GridSearch> grid;
};

template <PaletteMode mode>
const FixedGrid& FixedGridOf()
{
    static const FixedGrid fixed(mode);
    return fixed;
}

const search::GridSearch* SharedGridFor(const Palette& palette)
{
    for (const FixedGrid* fixed : {&FixedGridOf<PaletteMode::Tavo2>(), &FixedGridOf<PaletteMode::Vga>()})
        if (fixed->palette == palette)
            return fixed->grid.get();
    return nullptr;
}

} // namespace

PaletteMatcher::PaletteMatcher(const Palette& palette) : palette_(palette)
{
    if (const search::CandidateRecord* prebuilt = search::PrebuiltRecordsFor(palette_)) {
        records_ = std::make_unique<search::CandidateRecords>(prebuilt, palette_);
        return;
    }
    grid_ = SharedGridFor(palette_);
    if (grid_)
        return;
    std::vector<search::Entry> distinct = search::DistinctEntries(palette_);
    ownGrid_ = search::GridSearch::TryBuild(distinct);
    grid_ = ownGrid_.get();
    if (grid_)
        return;
    cells_ = std::make_unique<search::CellSearch>(std::move(distinct));
    records_ = std::make_unique<search::CandidateRecords>(*cells_, palette_);
}

PaletteMatcher::~PaletteMatcher() = default;

DiffusionSearch PaletteMatcher::ForDiffusion()
{
    if (grid_)
        return grid_->Tables();
    return records_->Search();
}

std::uint8_t PaletteMatcher::operator()(ColorRef c)
{
    if (grid_)
        return grid_->Tables().Nearest(RedOf(c), GreenOf(c), BlueOf(c));
    if (!cells_)
        return records_->Search().ClampedNearestEntry(RedOf(c), GreenOf(c), BlueOf(c)).index;
    return cells_->Nearest(RedOf(c), GreenOf(c), BlueOf(c));
}

namespace {

// The prebuilt records as a search for the plain mapping: every record is there, so a colour is
// one record read and its eight distances.
struct CompleteRecords {
    search::RecordSearch records;
    std::uint8_t Nearest(int r, int g, int b) const
    {
        const search::CandidateRecord& record = records.records[search::RecordCellOf(r, g, b)];
        return record.index[search::NearestSlot(record, r, g, b)];
    }
};

// Search is GridTables or CompleteRecords, by value, or CellSearch, by reference: either way
// what the loop reads stays in registers.
template <class Search>
void MapRowWith(Search&& search, const std::uint32_t* __restrict source, std::uint8_t* __restrict out, int width)
{
    for (int x = 0; x < width; ++x) {
        const std::uint32_t pixel = source[x];
        out[x] = search.Nearest(static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                                static_cast<int>(pixel & 0xFF));
    }
}

} // namespace

void PaletteMatcher::MapRow(const std::uint32_t* source, std::uint8_t* out, int width)
{
    if (grid_)
        MapRowWith(grid_->Tables(), source, out, width);
    else if (!cells_ && recordMappedPixels_ < kCellsPayOffPixels) {
        recordMappedPixels_ += width;
        MapRowWith(CompleteRecords{records_->Search()}, source, out, width);
    } else {
        if (!cells_)
            cells_ = std::make_unique<search::CellSearch>(search::DistinctEntries(palette_));
        MapRowWith(*cells_, source, out, width);
    }
}

} // namespace zarvex
