// Every 24-bit colour, for each hardware palette and each search method: what the conversion
// uses per pixel, each search method on its own (on every palette it can serve, not only the one
// the conversion gives it), and the portable and vector forms of the candidate-record search,
// each gives what the plain scan gives.

#include "conversion/dither_wide.h"
#include "conversion/nearest.h"
#include "conversion/search/candidate_records.h"
#include "conversion/search/cells.h"
#include "conversion/search/grid_tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

namespace zarvex {
namespace {

// The 65536 colours of one red value, numbered gb = green | blue << 8, as ColorRef red | gb << 8.
constexpr int kPerRed = 65536;
constexpr int GreenOfSlice(int gb) { return gb & 0xFF; }
constexpr int BlueOfSlice(int gb) { return gb >> 8; }

// One thread's search by one method: the entries it finds for the colours of one red value. A
// method that cannot serve the palette (or this processor) makes none.
using SliceSearch = std::function<void(int red, std::vector<NearestEntry>& found)>;
using MethodFactory = std::function<SliceSearch(const Palette&)>;

NearestEntry EntryOf(const Palette& p, std::uint8_t index) { return {index, p[index].red, p[index].green, p[index].blue}; }

// The search methods by cells and candidate records, built on their own for any palette.
struct CellsAndRecords {
    explicit CellsAndRecords(const Palette& p) : palette(p), cells(search::DistinctEntries(p)), records(cells, palette) {}
    // The record of the colour's cell, filled if it can be; null where the cell has too many
    // candidates and the search goes through the cells.
    const search::CandidateRecord* RecordOf(int r, int g, int b)
    {
        const std::size_t cell = search::RecordCellOf(r, g, b);
        const search::RecordSearch lookup = records.Search();
        if (!lookup.HasRecord(cell) && !records.Fill(cell))
            return nullptr;
        return &lookup.records[cell];
    }
    // The entry in slot of the colour's record, or the cells' answer where it has none.
    template <class Slot>
    NearestEntry ThroughRecord(int r, int g, int b, Slot slotOf)
    {
        const search::CandidateRecord* record = RecordOf(r, g, b);
        if (record == nullptr)
            return EntryOf(palette, cells.Nearest(r, g, b));
        const int slot = slotOf(*record);
        return {record->index[slot], record->red[slot], record->green[slot], record->blue[slot]};
    }
    Palette palette;
    search::CellSearch cells;
    search::CandidateRecords records;
};

struct Method {
    const char* name;
    MethodFactory make; // a null search: not for this palette or processor
};

SliceSearch EachColour(std::function<NearestEntry(int r, int g, int b)> find)
{
    return [find](int red, std::vector<NearestEntry>& found) {
        for (int gb = 0; gb < kPerRed; ++gb)
            found[static_cast<std::size_t>(gb)] = find(red, GreenOfSlice(gb), BlueOfSlice(gb));
    };
}

const std::vector<Method>& Methods()
{
    static const std::vector<Method> methods = {
        {"PaletteMatcher per colour",
         [](const Palette& p) {
             auto matcher = std::make_shared<PaletteMatcher>(p);
             return EachColour([matcher, p](int r, int g, int b) { return EntryOf(p, (*matcher)(MakeColorRef(r, g, b))); });
         }},
        {"PaletteMatcher::MapRow",
         [](const Palette& p) -> SliceSearch {
             auto matcher = std::make_shared<PaletteMatcher>(p);
             return [matcher, p](int red, std::vector<NearestEntry>& found) {
                 std::vector<std::uint32_t> row(kPerRed);
                 for (int gb = 0; gb < kPerRed; ++gb)
                     row[static_cast<std::size_t>(gb)] =
                         static_cast<std::uint32_t>(red << 16 | GreenOfSlice(gb) << 8 | BlueOfSlice(gb));
                 std::vector<std::uint8_t> indices(kPerRed);
                 matcher->MapRow(row.data(), indices.data(), kPerRed);
                 for (int gb = 0; gb < kPerRed; ++gb)
                     found[static_cast<std::size_t>(gb)] = EntryOf(p, indices[static_cast<std::size_t>(gb)]);
             };
         }},
        {"PaletteMatcher's search for error diffusion",
         [](const Palette& p) -> SliceSearch {
             auto matcher = std::make_shared<PaletteMatcher>(p);
             return EachColour([matcher, diffusion = matcher->ForDiffusion()](int r, int g, int b) {
                 return std::visit([&](const auto& search) { return search.ClampedNearestEntry(r, g, b); }, diffusion);
             });
         }},
        {"grid tables",
         [](const Palette& p) -> SliceSearch {
             std::shared_ptr<const search::GridSearch> grid = search::GridSearch::TryBuild(search::DistinctEntries(p));
             if (!grid)
                 return nullptr;
             return EachColour([grid](int r, int g, int b) { return grid->Tables().ClampedNearestEntry(r, g, b); });
         }},
        {"cells",
         [](const Palette& p) {
             auto cells = std::make_shared<search::CellSearch>(search::DistinctEntries(p));
             return EachColour([cells, p](int r, int g, int b) { return EntryOf(p, cells->Nearest(r, g, b)); });
         }},
        {"candidate records",
         [](const Palette& p) {
             auto s = std::make_shared<CellsAndRecords>(p);
             return EachColour([s](int r, int g, int b) { return s->records.Search().ClampedNearestEntry(r, g, b); });
         }},
        {"candidate records, portable slot search",
         [](const Palette& p) {
             auto s = std::make_shared<CellsAndRecords>(p);
             return EachColour([s](int r, int g, int b) {
                 return s->ThroughRecord(r, g, b, [&](const search::CandidateRecord& record) {
                     return search::NearestSlotPortable(record, r, g, b);
                 });
             });
         }},
        {"candidate records, the vector row loop's slot search",
         [](const Palette& p) -> SliceSearch {
#if defined(ZARVEX_WIDE_ROW_LOOP)
             if (!WideRowLoopAvailable())
                 return nullptr;
             auto s = std::make_shared<CellsAndRecords>(p);
             return EachColour([s](int r, int g, int b) {
                 const search::CandidateRecord* record = s->RecordOf(r, g, b);
                 if (record == nullptr)
                     return EntryOf(s->palette, s->cells.Nearest(r, g, b));
                 // The colour it picks out must be the one of the slot it picks.
                 const WideSlot wide = SearchRecordWide(*record, r, g, b);
                 const int slot = wide.slot;
                 if (wide.red != record->red[slot] || wide.green != record->green[slot] || wide.blue != record->blue[slot])
                     return NearestEntry{record->index[slot], -1, -1, -1};
                 return NearestEntry{record->index[slot], record->red[slot], record->green[slot], record->blue[slot]};
             });
#else
             (void)p;
             return nullptr;
#endif
         }},
    };
    return methods;
}

class ExhaustiveTest : public ::testing::TestWithParam<PaletteMode> {};

TEST_P(ExhaustiveTest, EverySearchMethodEqualsThePlainScanForEveryColour)
{
    Palette palette{};
    BuildPalette(GetParam(), palette);
    const std::vector<Method>& methods = Methods();
    const std::size_t count = methods.size();
    // Per method: whether it serves this palette here, its mismatches and the first of them.
    std::vector<std::atomic<bool>> serves(count);
    std::vector<std::atomic<long long>> mismatches(count);
    std::vector<std::atomic<std::uint32_t>> firstMismatch(count);
    for (std::size_t m = 0; m < count; ++m)
        firstMismatch[m] = 0xFFFFFFFF;
    // One search per method and thread: the searches fill their cells as they meet them and are
    // not shared.
    const unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::vector<SliceSearch> searches;
            for (const Method& method : methods)
                searches.push_back(method.make(palette));
            std::vector<std::uint8_t> expected(kPerRed);
            std::vector<NearestEntry> found(kPerRed);
            for (int red = static_cast<int>(t); red < 256; red += static_cast<int>(threads)) {
                for (int gb = 0; gb < kPerRed; ++gb)
                    expected[static_cast<std::size_t>(gb)] =
                        FindNearestPaletteIndex(static_cast<ColorRef>(red) | (static_cast<ColorRef>(gb) << 8), palette);
                for (std::size_t m = 0; m < count; ++m) {
                    if (!searches[m])
                        continue;
                    serves[m] = true;
                    searches[m](red, found);
                    for (int gb = 0; gb < kPerRed; ++gb) {
                        const NearestEntry& e = found[static_cast<std::size_t>(gb)];
                        const RgbQuad& want = palette[expected[static_cast<std::size_t>(gb)]];
                        if ((e.index != expected[static_cast<std::size_t>(gb)] || e.red != want.red ||
                             e.green != want.green || e.blue != want.blue) &&
                            mismatches[m]++ == 0)
                            firstMismatch[m] = static_cast<std::uint32_t>(red) | (static_cast<std::uint32_t>(gb) << 8);
                    }
                }
            }
        });
    for (auto& w : workers)
        w.join();
    for (std::size_t m = 0; m < count; ++m) {
        if (!serves[m]) {
            std::cout << "  (" << methods[m].name << ": not for this palette or processor)\n";
            continue;
        }
        EXPECT_EQ(mismatches[m].load(), 0)
            << methods[m].name << ": first at colour 0x" << std::hex << firstMismatch[m].load();
    }
}

std::string PaletteName(const ::testing::TestParamInfo<PaletteMode>& info)
{
    static const char* const names[] = {"Tavo2", "Vga", "Tv"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Palettes, ExhaustiveTest, ::testing::Values(PaletteMode::Tavo2, PaletteMode::Vga, PaletteMode::Tv),
                         PaletteName);

} // namespace
} // namespace zarvex
