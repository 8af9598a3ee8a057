/*
 * Builds the 256-entry colour tables of the three palette modes. Tavo2 and VGA colours are
 * computed from the bits of the index, while the TV colours come from a fixed list laid over a
 * black background. Each builder writes all 256 entries, so whatever the palette held before does
 * not matter. BuildPalette picks the builder for a mode.
 */
#include "palette.h"

#include <array>

namespace zarvex {

namespace {

// The Tavo2 output levels: the steps are uneven and the top of the three-bit table is 254.
constexpr std::array<std::uint8_t, 8> kTavo2ThreeBitLevels = {0, 32, 73, 105, 149, 181, 222, 254};
// Blue has only two bits, so it gets its own four levels; unlike the three-bit table, this one
// reaches 255.
constexpr std::array<std::uint8_t, 4> kTavo2TwoBitLevels = {0, 74, 181, 255};

// A row reads index, red, green, blue, which is not the channel order of RgbQuad, so rows go
// through Quad and are not copied as they stand.
struct TvEntry {
    std::uint8_t index, red, green, blue;
};

// The TV output's colours by index. Indices not listed are black. Three colours stand at two
// indices each (90/106, 216/232, 222/238); the lower index is the one the search picks.
constexpr TvEntry kTvTable[] = {
    {2, 0, 0, 0},         {3, 52, 52, 52},      {4, 114, 114, 114},   {5, 177, 177, 177},
    {6, 240, 245, 250},   {7, 255, 255, 255},   {8, 114, 168, 0},     {10, 10, 0, 125},
    {11, 52, 32, 177},    {12, 114, 88, 240},   {13, 177, 153, 255},  {14, 229, 214, 255},
    {24, 188, 136, 0},    {26, 0, 0, 127},      {27, 32, 46, 167},    {28, 92, 108, 229},
    {29, 146, 172, 255},  {30, 209, 233, 255},  {40, 240, 94, 0},     {42, 0, 16, 94},
    {43, 10, 62, 146},    {44, 62, 124, 198},   {45, 125, 188, 255},  {46, 188, 250, 255},
    {56, 255, 58, 0},     {58, 0, 32, 52},      {59, 0, 78, 104},     {60, 52, 138, 159},
    {61, 114, 203, 229},  {62, 177, 255, 255},  {72, 255, 22, 114},   {74, 0, 42, 10},
    {75, 0, 88, 52},      {76, 42, 146, 114},   {77, 104, 214, 177},  {78, 167, 255, 245},
    {88, 255, 6, 250},    {90, 0, 52, 0},       {91, 0, 94, 10},      {92, 52, 156, 73},
    {93, 114, 219, 136},  {94, 177, 255, 198},  {104, 241, 6, 255},   {106, 0, 52, 0},
    {107, 10, 94, 0},     {108, 62, 156, 32},   {109, 125, 219, 94},  {110, 188, 255, 156},
    {120, 177, 26, 255},  {122, 0, 42, 0},      {123, 32, 93, 0},     {124, 84, 151, 5},
    {125, 146, 218, 62},  {126, 209, 255, 125}, {136, 114, 62, 255},  {138, 10, 32, 0},
    {139, 52, 78, 0},     {140, 114, 137, 0},   {141, 177, 203, 52},  {142, 240, 255, 114},
    {152, 42, 99, 255},   {154, 32, 16, 0},     {155, 76, 62, 0},     {156, 136, 125, 10},
    {157, 201, 188, 71},  {158, 255, 250, 128}, {168, 0, 136, 255},   {170, 52, 0, 0},
    {171, 104, 46, 0},    {172, 156, 110, 32},  {173, 219, 172, 94},  {174, 255, 235, 156},
    {184, 0, 177, 250},   {186, 73, 0, 0},      {187, 114, 32, 10},   {188, 167, 94, 73},
    {189, 237, 156, 136}, {190, 255, 219, 198}, {200, 0, 210, 116},   {202, 73, 0, 10},
    {203, 114, 22, 59},   {204, 177, 78, 114},  {205, 240, 146, 177}, {206, 255, 203, 240},
    {216, 0, 229, 0},     {218, 73, 0, 61},     {219, 114, 16, 104},  {220, 167, 73, 168},
    {221, 240, 136, 229}, {222, 255, 198, 255}, {232, 0, 229, 0},     {234, 52, 0, 94},
    {235, 94, 16, 146},   {236, 156, 73, 198},  {237, 219, 136, 255}, {238, 255, 198, 255},
    {248, 42, 206, 0},    {250, 32, 0, 119},    {251, 71, 22, 167},   {252, 136, 83, 229},
    {253, 198, 145, 255}, {254, 255, 203, 255},
};
// Stops the build if a row is lost or added by accident; a deliberate change to the table must
// change this number too.
static_assert(std::size(kTvTable) == 102);

// Takes the channels as red, green, blue and stores them blue first, with the reserved byte 0.
// Values are cut to eight bits, so callers must stay within 0 to 255.
RgbQuad Quad(int red, int green, int blue)
{
    return {static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green), static_cast<std::uint8_t>(red), 0};
}

} // namespace

void BuildTavo2Palette(Palette& palette)
{
    // Red is the low three bits, green the next three, blue the top two. For n = 200 (binary 11
    // 001 000) red is level 0, green level 1 and blue level 3, which gives the colour 0, 32, 255.
    for (int n = 0; n < 256; ++n)
        palette[n] = Quad(kTavo2ThreeBitLevels[n & 7], kTavo2ThreeBitLevels[(n >> 3) & 7], kTavo2TwoBitLevels[n >> 6]);
}

void BuildVgaPalette(Palette& palette)
{
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < 4; ++g)
            for (int b = 0; b < 4; ++b) {
                // Each channel fills two bits and the lowest two stay 0, so n runs from 0 to 252
                // in steps of 4. For r = 1, g = 2, b = 3, n is 64 + 32 + 12 = 108 and the colour
                // is 64, 128, 192.
                const int n = 64 * r + 16 * g + 4 * b;
                palette[n] = Quad(64 * r, 64 * g, 64 * b);
                // The three indices that differ from n only in the low two bits, 109 to 111 in
                // that example, are black.
                palette[n + 1] = palette[n + 2] = palette[n + 3] = Quad(0, 0, 0);
            }
}

void BuildTvPalette(Palette& palette)
{
    // The fill must come first: the table covers 102 indices, and the other 154 keep the black set
    // here.
    palette.fill(Quad(0, 0, 0));
    for (const TvEntry& e : kTvTable)
        palette[e.index] = Quad(e.red, e.green, e.blue);
}

void BuildPalette(PaletteMode mode, Palette& palette)
{
    // There is no default case, so a value outside the enum falls through without touching the
    // palette.
    switch (mode) {
    case PaletteMode::Tavo2:
        BuildTavo2Palette(palette);
        break;
    case PaletteMode::Vga:
        BuildVgaPalette(palette);
        break;
    case PaletteMode::Tv:
        BuildTvPalette(palette);
        break;
    }
}

} // namespace zarvex
