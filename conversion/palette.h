#pragma once

#include "modes.h"

#include "imaging/color.h"

#include <cstdint>

namespace zarvex {

// The hardware palette: 256 entries (blue, green, red, reserved), the colour table of the
// converted image. The index of an entry is the pixel value the hardware shows in its colour.
using Palette = ColorTable;

// Fills palette for mode; a value outside the three modes leaves it as it was.
void BuildPalette(PaletteMode mode, Palette& palette);
void BuildTavo2Palette(Palette& palette);
void BuildVgaPalette(Palette& palette);
void BuildTvPalette(Palette& palette);

} // namespace zarvex
