#pragma once

#include "imaging/image.h"
#include "imaging/indexed_image.h"
#include "imaging/decoding.h"

#include <cstdint>
#include <memory>

namespace zarvex {

class PaletteMatcher;

// The error sums of one pass. The slot of pixel (x, y) is y * W + x, and a pass only ever reaches
// slots from its own row to the first slot of the row after next, so three rows of slots, reused
// in turn, hold every sum a pass reads: its memory does not grow with the height.
class DitherWorkspace {
public:
    // False when the memory cannot be had.
    [[nodiscard]] bool Allocate(int width);

    struct Sums {
        std::int32_t red, green, blue;
    };
    Sums* Ring() { return ring_.get(); }
    // One row of pixel errors, reached from -1 to W.
    Sums* Errors() { return errors_.get() + 1; }
    std::int64_t Width() const { return width_; }

private:
    std::unique_ptr<Sums[]> ring_;
    std::unique_ptr<Sums[]> errors_;
    std::int64_t width_ = 0;
};

struct DitherOptions {
    // Whether a palette that is not a grid may be dithered with the vector row loop, on a
    // processor that has AVX2 and BMI2 (the default). Both loops give the same bytes; tests turn
    // the vector one off to check the portable one on the same machine.
    bool vectorRowLoop = true;
    // When set, the source's rows are still being written: a row is dithered once it is.
    const RowsReady* sourceRows = nullptr;
    // When set, the source's rows are not held at all but handed on by a decoder through this
    // ring, of the images' size: each is taken once, in order, and scaled is not read.
    RowRing* streamedRows = nullptr;
    // When set, a colour key: each pixel whose alpha there is below kOpaqueAlphaFrom gets index
    // key, neither receives error (what the kernel sends it is dropped) nor passes any on. The
    // plane has the images' size. Such a pass takes the portable row loop.
    const AlphaPlane* keyedAlpha = nullptr;
    std::uint8_t key = 0;
    // A grid palette's pass (Tavo2, VGA) runs its three channels on helper threads where the
    // rows are wide and the cores are free; this runs it so for any size, with threads of its
    // own when no helper is free. Both give the same bytes: tests check the threads on small
    // pictures.
    bool forceChannelThreads = false;
};

// Serpentine error diffusion over indexed, its colours taken again from scaled and matched with
// matcher, the conversion's own: rows 0 to H - 3 are rewritten, row 0 right to left; the last
// two rows keep the plain mapping. Both images must be of one size, and the workspace allocated
// for their width; otherwise nothing is written. False when the source's rows stopped coming
// before the pass was done (options.sourceRows, options.streamedRows).
[[nodiscard]] bool DitherFloydSteinberg(const ScaledImage& scaled, IndexedImage& indexed, PaletteMatcher& matcher,
                                        DitherWorkspace& workspace, DitherOptions options = {});
[[nodiscard]] bool DitherSierra24A(const ScaledImage& scaled, IndexedImage& indexed, PaletteMatcher& matcher,
                                   DitherWorkspace& workspace, DitherOptions options = {});

} // namespace zarvex
