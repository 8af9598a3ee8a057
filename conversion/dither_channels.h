#pragma once

// Error diffusion for a grid palette (Tavo2, VGA) with its three channels on three threads.
//
// A grid palette's nearest entry is the nearest level in each channel (search/grid_tables.h),
// and a pixel's error is taken from its source colour, so each channel's sums, choices and errors
// depend on that channel alone: the pass is three passes of one channel each, which meet only in
// the index, the sum of the three channels' offsets into the grid's index table. Each channel's
// pass runs on a thread of its own, through every row without waiting for the others; the calling
// thread hands them the rows and writes each row's indices once all three have chosen them. A
// channel's step is a few instructions, so each channel's row runs in four runs side by side.

#include "dither_kernels.h"
#include "imaging/indexed_image.h"
#include "search/grid_tables.h"

#include <cstdint>

namespace zarvex {

// Where the pass takes the source's rows: row y, asked for in order from 0, or null when the
// rows stopped coming before it. Each row stays as it is until the pass ends when rowsStay is
// set; otherwise only until the next row is asked for (a decoder's ring), and the pass copies it.
struct ChannelSourceRows {
    const std::uint32_t* (*row)(const void* context, int y);
    const void* context;
    bool rowsStay;
};

enum class ChannelPassEnd {
    Done,
    SourceStopped, // the rows stopped coming: the pass ended there
    NotRun,        // no threads or no memory for it: nothing was written, nothing was asked for
};

// The widest rows the pass takes: wider ones take the pass on one thread, whose memory does not
// grow with the rows held between the threads.
inline constexpr int kWidestRowsByChannel = 1 << 16;

// Whether rows of this width take the pass by channel: wide enough for its threads to pay.
bool TakesPassByChannel(int width);

// Rows 0 to H - 3 of indexed, dithered with kernel (kFloydSteinberg or kSierra24A) as the one
// thread pass does, from the rows of source. Runs when the process's count of helper threads
// grants three on the given cores, or always when forced (tests); never for rows wider than
// kWidestRowsByChannel or a picture of fewer than three rows.
ChannelPassEnd DitherGridByChannel(const Kernel& kernel, const search::GridTables& grid, ChannelSourceRows source,
                                   IndexedImage& indexed, int cores, bool forced);

} // namespace zarvex
