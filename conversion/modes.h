#pragma once

#include <cstdint>

namespace zarvex {

// The choices a conversion is made with. Each value is the index of its radio button in the
// editor, counted from 0.

enum class PaletteMode : std::int32_t {
    Tavo2 = 0, // 256 colours, index bits BBGGGRRR, uneven levels
    Vga = 1,   // 64 colours, index bits RRGGBB00, levels 0, 64, 128, 192; the rest black
    Tv = 2,    // a fixed table of 102 entries (99 distinct colours); the rest black
};

enum class DitherMode : std::int32_t {
    None = 0,
    FloydSteinberg = 1,
    Sierra24A = 2,
};

} // namespace zarvex
