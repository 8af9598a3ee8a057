#pragma once

#include "conversion_job.h"

#include <cstdint>
#include <memory>

namespace zarvex {

class PaletteMatcher;

// Serpentine error diffusion over job.indexedImage, its colours taken again from
// job.scaledImage and matched against job.palette: rows 0 to H - 3 are rewritten, row 0 right
// to left; the last two rows keep the plain mapping. False when the working memory could not be
// had, in which case no pixel byte was written.
[[nodiscard]] bool DitherFloydSteinberg(ConversionJob& job);
[[nodiscard]] bool DitherSierra24A(ConversionJob& job);

// Whether error diffusion may use its vector row loop for palettes that are not grids, on a
// processor that has AVX2 (the default). Both loops give the same bytes; tests switch the vector
// one off to check the portable one on the same machine.
void AllowVectorDiffusion(bool allowed);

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

// The pass on a workspace obtained beforehand, with the conversion's own matcher. The caller
// must have made both images at the settings' size.
void RunDitherPass(ConversionJob& job, DitherMode mode, PaletteMatcher& matcher, DitherWorkspace& workspace);

} // namespace zarvex
