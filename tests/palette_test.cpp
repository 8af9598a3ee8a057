/*
 * Checks the palette tables that BuildPalette writes for each mode, first entry by entry against
 * literal colours, then by properties of a whole table. The parameterised cases build a palette
 * and compare one entry's three channels. The later tests start from a palette already filled with
 * other values, or count colours, so that an entry the builder skips shows up as a leftover.
 */
#include "conversion/palette.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace zarvex {
namespace {

// The index subscripts the palette directly, so it must stay within 0 to 255.
struct EntryCase {
    PaletteMode mode;
    int index;
    int red, green, blue;
};

class PaletteEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PaletteEntryTest, HoldsTheHardwareColour)
{
    const EntryCase& c = GetParam();
    Palette p{};
    BuildPalette(c.mode, p);
    EXPECT_EQ(p[c.index].red, c.red);
    EXPECT_EQ(p[c.index].green, c.green);
    EXPECT_EQ(p[c.index].blue, c.blue);
}

// The mode's numeric value picks the prefix, so the array must keep the enumerators' order. Mode
// and index together keep the names unique, which GoogleTest requires within a suite.
std::string EntryCaseName(const ::testing::TestParamInfo<EntryCase>& info)
{
    const EntryCase& c = info.param;
    static const char* const palettes[] = {"Tavo2", "Vga", "Tv"};
    return std::string(palettes[static_cast<int>(c.mode)]) + "_Entry" + std::to_string(c.index) + "_IsRed" +
           std::to_string(c.red) + "_Green" + std::to_string(c.green) + "_Blue" + std::to_string(c.blue);
}

// In Tavo2, 165 is binary 10 100 101: blue level 2, green level 4, red level 5, giving 181, 149,
// 181. In VGA, 228 is 11 10 01 00: red 3 * 64, green 2 * 64, blue 1 * 64.
INSTANTIATE_TEST_SUITE_P(
    Entries, PaletteEntryTest,
    ::testing::Values(
        // Tavo2: BBGGGRRR with uneven levels, the top three-bit level 254.
        EntryCase{PaletteMode::Tavo2, 0, 0, 0, 0}, EntryCase{PaletteMode::Tavo2, 7, 254, 0, 0},
        EntryCase{PaletteMode::Tavo2, 56, 0, 254, 0}, EntryCase{PaletteMode::Tavo2, 64, 0, 0, 74},
        EntryCase{PaletteMode::Tavo2, 192, 0, 0, 255}, EntryCase{PaletteMode::Tavo2, 165, 181, 149, 181},
        EntryCase{PaletteMode::Tavo2, 255, 254, 254, 255},
        // VGA: RRGGBB00, levels 64 apart up to 192, every other index black.
        EntryCase{PaletteMode::Vga, 4, 0, 0, 64}, EntryCase{PaletteMode::Vga, 16, 0, 64, 0},
        EntryCase{PaletteMode::Vga, 64, 64, 0, 0}, EntryCase{PaletteMode::Vga, 228, 192, 128, 64},
        EntryCase{PaletteMode::Vga, 252, 192, 192, 192}, EntryCase{PaletteMode::Vga, 1, 0, 0, 0},
        EntryCase{PaletteMode::Vga, 2, 0, 0, 0}, EntryCase{PaletteMode::Vga, 3, 0, 0, 0},
        EntryCase{PaletteMode::Vga, 253, 0, 0, 0}, EntryCase{PaletteMode::Vga, 255, 0, 0, 0},
        // TV: a fixed table; unwritten entries black, entry 6 not a pure grey.
        EntryCase{PaletteMode::Tv, 0, 0, 0, 0}, EntryCase{PaletteMode::Tv, 1, 0, 0, 0},
        EntryCase{PaletteMode::Tv, 2, 0, 0, 0}, EntryCase{PaletteMode::Tv, 9, 0, 0, 0},
        EntryCase{PaletteMode::Tv, 15, 0, 0, 0}, EntryCase{PaletteMode::Tv, 16, 0, 0, 0},
        EntryCase{PaletteMode::Tv, 255, 0, 0, 0}, EntryCase{PaletteMode::Tv, 6, 240, 245, 250},
        EntryCase{PaletteMode::Tv, 7, 255, 255, 255}, EntryCase{PaletteMode::Tv, 56, 255, 58, 0},
        EntryCase{PaletteMode::Tv, 90, 0, 52, 0}, EntryCase{PaletteMode::Tv, 106, 0, 52, 0},
        EntryCase{PaletteMode::Tv, 254, 255, 203, 255}),
    EntryCaseName);

TEST(PaletteTest, ReservedByteIsZeroInEveryEntry)
{
    for (PaletteMode mode : {PaletteMode::Tavo2, PaletteMode::Vga, PaletteMode::Tv}) {
        Palette p;
        // The nonzero fill exposes a builder that sets only the colour channels.
        p.fill(RgbQuad{9, 9, 9, 9});
        BuildPalette(mode, p);
        for (const RgbQuad& e : p)
            EXPECT_EQ(e.reserved, 0);
    }
}

TEST(PaletteTest, DistinctColourCounts)
{
    auto distinct = [](PaletteMode mode) {
        Palette p{};
        BuildPalette(mode, p);
        std::set<std::tuple<int, int, int>> colours;
        for (const RgbQuad& e : p)
            colours.insert({e.red, e.green, e.blue});
        return colours.size();
    };
    EXPECT_EQ(distinct(PaletteMode::Tavo2), 256u);
    EXPECT_EQ(distinct(PaletteMode::Vga), 64u);
    // 155 of the TV entries are black, which leaves 101 others; they hold 98 different colours,
    // and black makes 99.
    EXPECT_EQ(distinct(PaletteMode::Tv), 99u);
}

TEST(PaletteTest, TvOverAnotherPaletteLeavesNothingBehind)
{
    Palette p{};
    // Tavo2 has 256 different colours, so only one entry is black beforehand, and any entry left
    // over from it would lower the count below.
    BuildTavo2Palette(p);
    BuildTvPalette(p);
    int black = 0;
    for (const RgbQuad& e : p)
        black += (e.red == 0 && e.green == 0 && e.blue == 0) ? 1 : 0;
    // The 154 unwritten entries plus the written blacks at 2 (and no others).
    EXPECT_EQ(black, 155);
}

TEST(PaletteTest, UnknownModeLeavesThePaletteAsItWas)
{
    Palette p;
    p.fill(RgbQuad{1, 2, 3, 0});
    // No enumerator has the value 7, so no table may be written, not even black.
    BuildPalette(static_cast<PaletteMode>(7), p);
    for (const RgbQuad& e : p)
        EXPECT_EQ(e, (RgbQuad{1, 2, 3, 0}));
}

} // namespace
} // namespace zarvex
