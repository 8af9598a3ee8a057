#pragma once

#include "imaging/color.h"

#include <cstdint>

namespace zarvex {

// The hardware palette: 256 entries (blue, green, red, reserved), the colour table of the
// converted image. The index of an entry is the pixel value the hardware shows in its colour.
using Palette = ColorTable;

enum class PaletteMode : std::int32_t {
    Tavo2 = 0, // 256 colours, index bits BBGGGRRR, uneven levels
    Vga = 1,   // 64 colours, index bits RRGGBB00, levels 0, 64, 128, 192; the rest black
    Tv = 2,    // a fixed table of 102 entries (99 distinct colours); the rest black
};

// Fills palette for mode; a value outside the three modes leaves it as it was.
void BuildPalette(PaletteMode mode, Palette& palette);
void BuildTavo2Palette(Palette& palette);
void BuildVgaPalette(Palette& palette);
void BuildTvPalette(Palette& palette);

} // namespace zarvex
