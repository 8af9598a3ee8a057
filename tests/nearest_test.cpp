#include "conversion/nearest.h"
#include "conversion/search/candidate_records.h"
#include "conversion/search/cells.h"
#include "conversion/search/grid_tables.h"
#include "conversion/search/prebuilt_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <variant>

namespace zarvex {
namespace {

Palette Built(PaletteMode mode)
{
    Palette p{};
    BuildPalette(mode, p);
    return p;
}

struct NearestCase {
    PaletteMode mode;
    int red, green, blue;
    int expected;
};

class NearestEntryTest : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestEntryTest, PlainScanAndMatcherAgreeWithTheExpectedIndex)
{
    const NearestCase& c = GetParam();
    const Palette p = Built(c.mode);
    const ColorRef colour = MakeColorRef(c.red, c.green, c.blue);
    EXPECT_EQ(FindNearestPaletteIndex(colour, p), c.expected);
    // Bits 24-31 play no part.
    EXPECT_EQ(FindNearestPaletteIndex(colour | 0xFF000000u, p), c.expected);
    PaletteMatcher matcher(p);
    EXPECT_EQ(matcher(colour), c.expected);
    EXPECT_EQ(matcher(colour | 0x5A000000u), c.expected);
}

std::string NearestCaseName(const ::testing::TestParamInfo<NearestCase>& info)
{
    const NearestCase& c = info.param;
    static const char* const palettes[] = {"Tavo2", "Vga", "Tv"};
    return std::string(palettes[static_cast<int>(c.mode)]) + "_Red" + std::to_string(c.red) + "_Green" +
           std::to_string(c.green) + "_Blue" + std::to_string(c.blue) + "_IsEntry" + std::to_string(c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Colours, NearestEntryTest,
    ::testing::Values(
        // Black is index 0 everywhere; in TV that is an unwritten entry, not the black at 2.
        NearestCase{PaletteMode::Tavo2, 0, 0, 0, 0}, NearestCase{PaletteMode::Vga, 0, 0, 0, 0},
        NearestCase{PaletteMode::Tv, 0, 0, 0, 0}, NearestCase{PaletteMode::Tv, 1, 0, 0, 0},
        // White.
        NearestCase{PaletteMode::Tavo2, 255, 255, 255, 255}, NearestCase{PaletteMode::Vga, 255, 255, 255, 252},
        NearestCase{PaletteMode::Tv, 255, 255, 255, 7},
        // Pure red.
        NearestCase{PaletteMode::Tavo2, 255, 0, 0, 7}, NearestCase{PaletteMode::Vga, 255, 0, 0, 192},
        NearestCase{PaletteMode::Tv, 255, 0, 0, 56},
        // Equal distances to different colours: the lower index.
        NearestCase{PaletteMode::Vga, 32, 0, 0, 0}, NearestCase{PaletteMode::Vga, 96, 0, 0, 64},
        NearestCase{PaletteMode::Vga, 33, 0, 0, 64},
        // Colours repeated in the TV table: the lower index.
        NearestCase{PaletteMode::Tv, 0, 229, 0, 216}, NearestCase{PaletteMode::Tv, 0, 52, 0, 90},
        NearestCase{PaletteMode::Tv, 255, 198, 255, 222},
        // Tavo2 midpoints between uneven levels: red 16 is 16 from 0 and 32.
        NearestCase{PaletteMode::Tavo2, 16, 0, 0, 0}, NearestCase{PaletteMode::Tavo2, 17, 0, 0, 1},
        NearestCase{PaletteMode::Tavo2, 0, 0, 37, 0}, NearestCase{PaletteMode::Tavo2, 0, 0, 38, 64}),
    NearestCaseName);

// The matcher must be exact for any palette, not only the three built in: a palette whose
// colours form a grid but whose indices do not rise along it, random colours, one colour
// everywhere, and a grid with a few entries disturbed.
TEST(PaletteMatcherTest, AgreesWithThePlainScanOnOtherPalettes)
{
    std::mt19937 rng(1234);
    std::vector<Palette> palettes;
    Palette shuffledGrid = Built(PaletteMode::Tavo2);
    std::shuffle(shuffledGrid.begin(), shuffledGrid.end(), rng);
    palettes.push_back(shuffledGrid);
    Palette random{};
    for (RgbQuad& e : random)
        e = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), 0};
    palettes.push_back(random);
    Palette flat;
    flat.fill(RgbQuad{10, 200, 30, 0});
    palettes.push_back(flat);
    Palette disturbed = Built(PaletteMode::Vga);
    disturbed[77] = {5, 6, 7, 0};
    disturbed[200] = {250, 250, 250, 0};
    palettes.push_back(disturbed);

    for (const Palette& p : palettes) {
        PaletteMatcher matcher(p);
        for (int k = 0; k < 200000; ++k) {
            const ColorRef c = rng() & 0xFFFFFF;
            ASSERT_EQ(matcher(c), FindNearestPaletteIndex(c, p)) << std::hex << c;
        }
    }
    // Error diffusion's searches, over the adjusted range: a channel beyond 0..255 counts as the
    // nearest end. The candidate records serve any palette; the random palette has cells with
    // more than eight candidates.
    for (const PaletteMode mode : {PaletteMode::Tavo2, PaletteMode::Vga, PaletteMode::Tv})
        palettes.push_back(Built(mode));
    for (const Palette& p : palettes) {
        const std::vector<search::Entry> distinct = search::DistinctEntries(p);
        const std::unique_ptr<search::GridSearch> grid = search::GridSearch::TryBuild(distinct);
        search::CellSearch cells(distinct);
        search::CandidateRecords records(cells, p);
        const search::RecordSearch candidates = records.Search();
        std::uniform_int_distribution<int> adjusted(kLowestAdjusted, kHighestAdjusted);
        for (int k = 0; k < 200000; ++k) {
            const int r = adjusted(rng), g = adjusted(rng), b = adjusted(rng);
            const ColorRef c = MakeColorRef(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
            const std::uint8_t expected = FindNearestPaletteIndex(c, p);
            std::vector<NearestEntry> answers{candidates.ClampedNearestEntry(r, g, b)};
            if (grid)
                answers.push_back(grid->Tables().ClampedNearestEntry(r, g, b));
            for (const NearestEntry& found : answers) {
                ASSERT_EQ(found.index, expected) << r << " " << g << " " << b;
                ASSERT_EQ(found.red, p[expected].red);
                ASSERT_EQ(found.green, p[expected].green);
                ASSERT_EQ(found.blue, p[expected].blue);
            }
        }
    }
}

// The plain mapping of a row, as the conversion runs it, over rows of odd lengths: each byte is
// the plain scan's answer for its pixel, whatever the pixel's top byte, and nothing past the row
// is written.
TEST(PaletteMatcherTest, MapsARow)
{
    std::mt19937 rng(99);
    for (const PaletteMode mode : {PaletteMode::Tavo2, PaletteMode::Vga, PaletteMode::Tv}) {
        const Palette p = Built(mode);
        PaletteMatcher matcher(p);
        for (const int width : {1, 5, 161}) {
            std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
            for (std::uint32_t& pixel : row)
                pixel = static_cast<std::uint32_t>(rng());
            std::vector<std::uint8_t> out(row.size() + 1, 0xEE);
            matcher.MapRow(row.data(), out.data(), width);
            for (int x = 0; x < width; ++x) {
                const std::uint32_t pixel = row[static_cast<std::size_t>(x)];
                const ColorRef c = MakeColorRef(static_cast<int>(pixel >> 16), static_cast<int>(pixel >> 8), static_cast<int>(pixel));
                EXPECT_EQ(out[static_cast<std::size_t>(x)], FindNearestPaletteIndex(c, p)) << x;
            }
            EXPECT_EQ(out.back(), 0xEE);
        }
    }
}

// The table the build made must be, record for record, what the search fills at run time: a
// table made from an older search, or written out in the wrong order, shows here.
TEST(PrebuiltRecordsTest, AreTheRecordsTheSearchFillsAtRunTime)
{
    const Palette tv = Built(PaletteMode::Tv);
    const search::CandidateRecord* prebuilt = search::PrebuiltRecordsFor(tv);
    ASSERT_NE(prebuilt, nullptr);
    search::CellSearch cells(search::DistinctEntries(tv));
    search::CandidateRecords records(cells, tv);
    std::size_t different = 0, first = 0;
    for (std::size_t cell = 0; cell < search::CandidateRecords::kCells; ++cell) {
        ASSERT_TRUE(records.Fill(cell)) << cell;
        if (std::memcmp(&records.Record(cell), &prebuilt[cell], sizeof(search::CandidateRecord)) != 0 && different++ == 0)
            first = cell;
    }
    EXPECT_EQ(different, 0u) << "first at cell " << first;
}

// Only the palette they were made for is searched through them: a palette that differs from it
// in one entry gets a search of its own and its own answers.
TEST(PrebuiltRecordsTest, ServeOnlyThePaletteTheyWereMadeFor)
{
    EXPECT_EQ(search::PrebuiltRecordsFor(Built(PaletteMode::Tavo2)), nullptr);
    EXPECT_EQ(search::PrebuiltRecordsFor(Built(PaletteMode::Vga)), nullptr);
    Palette almostTv = Built(PaletteMode::Tv);
    almostTv[100] = {10, 10, 200, 0}; // an unwritten (black) index becomes a red the table lacks
    EXPECT_EQ(search::PrebuiltRecordsFor(almostTv), nullptr);

    PaletteMatcher matcher(almostTv);
    EXPECT_EQ(matcher(MakeColorRef(200, 10, 10)), 100);
    std::vector<std::uint32_t> row = {0x00C80A0Au, 0x00C00808u, 0x00000000u};
    std::vector<std::uint8_t> out(row.size());
    matcher.MapRow(row.data(), out.data(), static_cast<int>(row.size()));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{100, 100, 0}));
    const DiffusionSearch diffusion = matcher.ForDiffusion();
    ASSERT_TRUE(std::holds_alternative<search::RecordSearch>(diffusion));
    const NearestEntry diffused = std::get<search::RecordSearch>(diffusion).ClampedNearestEntry(210, -30, -40);
    EXPECT_EQ(diffused.index, FindNearestPaletteIndex(MakeColorRef(210, 0, 0), almostTv));
    EXPECT_EQ(diffused.index, 100);
}

// The grid tables that a matcher gives error diffusion, by the table they read: null when its
// palette is searched through candidate records.
const std::uint32_t* GridTablesOf(PaletteMatcher& matcher)
{
    const DiffusionSearch diffusion = matcher.ForDiffusion();
    const auto* grid = std::get_if<search::GridTables>(&diffusion);
    return grid != nullptr ? grid->levels : nullptr;
}

// Tavo2's and VGA's matchers share one set of grid tables each; a grid palette that is not one of
// them, here VGA with its second red level moved from 64 to 60, is searched through its own.
TEST(SharedGridTest, FixedGridPalettesShareTheirTablesAndNoOtherPaletteUsesThem)
{
    const Palette vga = Built(PaletteMode::Vga);
    PaletteMatcher first(vga), second(vga);
    ASSERT_NE(GridTablesOf(first), nullptr);
    EXPECT_EQ(GridTablesOf(first), GridTablesOf(second));
    PaletteMatcher tavo2(Built(PaletteMode::Tavo2));
    ASSERT_NE(GridTablesOf(tavo2), nullptr);
    EXPECT_NE(GridTablesOf(tavo2), GridTablesOf(first));

    Palette moved = vga;
    for (RgbQuad& e : moved)
        if (e.red == 64)
            e.red = 60;
    PaletteMatcher own(moved);
    ASSERT_NE(GridTablesOf(own), nullptr);
    EXPECT_NE(GridTablesOf(own), GridTablesOf(first));
    // Red 31 is 29 from 60 and 31 from 0; from VGA's 64 it would be 33.
    EXPECT_EQ(own(MakeColorRef(31, 0, 0)), 64);
    EXPECT_EQ(own(MakeColorRef(31, 0, 0)), FindNearestPaletteIndex(MakeColorRef(31, 0, 0), moved));
    PaletteMatcher vgaMatcher(vga);
    EXPECT_EQ(vgaMatcher(MakeColorRef(31, 0, 0)), 0);
}

} // namespace
} // namespace zarvex
