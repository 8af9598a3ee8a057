#pragma once

#include "modes.h"

#include <optional>
#include <string_view>

namespace zarvex {

// The short names of the palettes and dither modes, as the command line takes them and as
// saved files record them: "tavo2", "vga", "tv"; "none", "floyd-steinberg", "sierra-2-4a".
// An unknown value has the empty name.
const char* PaletteModeName(PaletteMode mode);
const char* DitherModeName(DitherMode mode);

// The mode a name stands for, compared without regard to case.
[[nodiscard]] std::optional<PaletteMode> PaletteModeFromName(std::string_view name);
[[nodiscard]] std::optional<DitherMode> DitherModeFromName(std::string_view name);

} // namespace zarvex
