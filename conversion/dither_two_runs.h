#pragma once

// Two runs that meet: how both row loops of error diffusion, the portable one for grid palettes
// and the vector one for candidate records, keep the processor busy on a long row.
//
// Each pixel waits on the choice of the one before it, and a choice is so short that a single run
// through the row leaves most of the processor idle. A second run, side by side with the first in
// the same loop, starts kTwoRunsOverlap pixels before the row's second half with no share from the
// pixel before it. What a pixel hands to the next is decided by its chosen entry alone (the error
// is taken from the source colour, not from the adjusted one), so from the first pixel where the
// second run chooses what the first chose there, everything it chooses is exact. Until they meet,
// the first run goes on and overwrites what the second wrote. In a photograph they mostly meet
// within the overlap.

#include <cstdint>

namespace zarvex {

// Long enough for the second run to meet the first within it in most rows of a photograph (five in
// six of the benchmark's); a longer one barely adds to that.
inline constexpr int kTwoRunsOverlap = 32;

// The fewest pixels that are run in two runs: in a shorter interior the overlap would be most of
// the second run's work.
inline constexpr int kFewestPixelsForTwoRuns = 2 * kTwoRunsOverlap + 16;

// How the two runs ended.
struct TwoRunsEnd {
    // Whether the second run met the first: then its choices from there on stand, and the share
    // it carries past the last pixel is the row's. Otherwise the first run went on to the end.
    bool met;
    // The pixel after the first run's last one (n when it went on to the end).
    int firstRunEnd;
};

// Runs the n pixels (at least kFewestPixelsForTwoRuns) of a row's interior, numbered 0 to n - 1 in
// the scan direction, in two runs that meet. Each run carries its own share from pixel to pixel;
// Runs gives their steps, each told whether another pixel follows in the interior:
//   StartSecond(i)             the second run begins at pixel i, with no share from before it;
//   First(i, hasNext)          the first run's step at pixel i, its index and error stored;
//   Second(i, hasNext)         the second run's step, its index and error stored;
//   SecondGuess(i, index)      the second run's step within the overlap, its index to index alone;
//   Chosen(i)                  the index stored for pixel i.
template <class Runs>
TwoRunsEnd RunTwoRunsThatMeet(Runs& runs, int n)
{
    constexpr int overlap = kTwoRunsOverlap;
    const int half = (n + overlap) / 2;
    const int secondBegin = half - overlap;
    runs.StartSecond(secondBegin);
    std::uint8_t guess[overlap];
    for (int j = 0; j < overlap; ++j) {
        runs.First(j, true);
        runs.SecondGuess(secondBegin + j, guess[j]);
    }
    for (int j = overlap; j < half; ++j) {
        runs.First(j, true);
        runs.Second(secondBegin + j, secondBegin + j + 1 < n);
    }
    if (secondBegin + half < n) // n + overlap odd: the second run has one pixel more
        runs.Second(n - 1, false);
    bool met = false;
    for (int j = 0; j < overlap && !met; ++j)
        met = guess[j] == runs.Chosen(secondBegin + j);
    int firstRunEnd = half;
    for (int i = half; i < n && !met; ++i) {
        const std::uint8_t second = runs.Chosen(i);
        runs.First(i, i + 1 < n);
        met = runs.Chosen(i) == second;
        firstRunEnd = i + 1;
    }
    return {met, firstRunEnd};
}

} // namespace zarvex
