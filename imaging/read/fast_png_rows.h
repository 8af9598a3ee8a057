#pragma once

// The fast PNG reader's rows: each unfiltered, then turned into 32-bit pixels (and, for a
// picture with alpha, into its alpha plane) in the form its layout gives.

#include "imaging/image.h"
#include "fast_png_layout.h"

#include <cstddef>
#include <cstdint>

namespace zarvex::fastpng {

// All rows of the picture, inflated: height filtered rows of 1 + rowBytes bytes each, into
// width x height pixels. The filtered rows may lie at the end of the pixels' own buffer: pixel
// row y ends at byte 4 x width x (y + 1) of the buffer, and filtered row y + 1 starts at byte
// (bufferBytes - filteredBytes) + (1 + rowBytes) x (y + 1); with bufferBytes the larger of
// 4 x width x height and filteredBytes, the first is never past the second, so storing row y
// never overwrites a row still to be read. False for a damaged row, and for a palette index past
// the palette's end, which the general reader judges. When alpha is given (a picture with
// alpha), it receives each row's alpha too.
bool StoreAllRows(const Byte* filtered, const PngLayout& layout, std::uint32_t* pixels, AlphaPlane* alpha);

// Unfilters one filtered row in (its filter-type byte first) into cur, prev being the row above
// unfiltered (zeros for the first row), and stores it into px; largest is raised to the largest
// palette index of a palette picture. False for a filter type the format does not define.
bool StoreOneRow(const PngLayout& layout, const Byte* in, Byte* cur, const Byte* prev, std::uint32_t* px, int& largest);

} // namespace zarvex::fastpng
