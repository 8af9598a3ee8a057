#pragma once

// Error diffusion's vector row loop for palettes searched through candidate records, built for
// x86-64 only (ZARVEX_WIDE_ROW_LOOP is then defined) and run only on processors with AVX2 and
// BMI2. It gives the bytes of the portable row loop in dither.cpp, which the tests check it
// against.

#include "dither.h"
#include "dither_kernels.h"
#include "search/candidate_records.h"

#include <cstdint>

namespace zarvex {

#if defined(ZARVEX_WIDE_ROW_LOOP)

// Whether this processor can run the vector row loop.
bool WideRowLoopAvailable();

// One row's data, as the portable row loop holds it.
struct WideRow {
    const search::RecordSearch& lookup;
    const std::uint32_t* source;
    std::uint8_t* out;
    const DitherWorkspace::Sums* own; // the row's sums
    DitherWorkspace::Sums* errors;    // each interior pixel's error is stored here
};

// The interior pixels begin to end (exclusive) of a row in the scan direction (+1 or -1), with
// kernel kFloydSteinberg or kSierra24A: chooses and stores each pixel's index and error, and
// returns the share of the last one's error to the pixel after it.
Channels RunWideRow(const Kernel& kernel, int direction, const WideRow& row, int begin, int end);

// The vector loop's search of a record for one colour, each channel 0..255, for the tests that
// check it against NearestSlotPortable: the slot it picks and the colour it picks out. Only where
// WideRowLoopAvailable().
struct WideSlot {
    int slot, red, green, blue;
};
WideSlot SearchRecordWide(const search::CandidateRecord& record, int r, int g, int b);

#endif

} // namespace zarvex
