#include "dither.h"

#include "nearest.h"

#include <algorithm>
#include <new>

namespace zarvex {

namespace {

// One share of a pixel's error: to the pixel rowsDown rows below and `along` pixels further in
// the scan direction (negative: behind). Its slot offset is rowsDown * W + along * direction, a
// linear offset, so a share that leaves a row at its end lands in another pixel's slot rather
// than being dropped. Only a neighbour ahead in the row is guarded by the row's end.
struct Tap {
    int rowsDown;
    int along;
    int weight;
    bool onlyIfAheadExists;
};

struct Kernel {
    int shift; // the divisor is 1 << shift
    int tapCount;
    Tap taps[4];
};

constexpr Kernel kFloydSteinberg = {4, 4, {{0, 1, 7, true}, {1, 1, 1, true}, {1, 0, 5, false}, {1, -1, 3, false}}};
constexpr Kernel kSierra24A = {2, 3, {{0, 1, 2, true}, {1, 0, 1, false}, {1, -1, 1, false}, {}}};

constexpr int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

template <const Kernel& K>
void Pass(ConversionJob& job, PaletteMatcher& matcher, DitherWorkspace& workspace)
{
    const int width = job.settings.width;
    const int height = job.settings.height;
    if (width < 1 || height < 3)
        return;
    const std::int64_t w = width;
    const std::int64_t ringSize = 3 * w;
    DitherWorkspace::Sums* ring = workspace.Ring();
    std::fill(ring, ring + ringSize, DitherWorkspace::Sums{0, 0, 0, 0});
    const Palette& palette = job.palette;

    int direction = -1; // row 0 runs right to left
    for (int y = 0; y <= height - 3; ++y) {
        const std::uint32_t* source = job.scaledImage.Row(y);
        std::uint8_t* out = job.indexedImage.RowBytes(y);
        const std::int64_t rowBase = (y % 3) * w; // ring position of slot y * W
        int x = direction < 0 ? width - 1 : 0;
        for (int n = 0; n < width; ++n, x += direction) {
            const std::uint32_t pixel = source[x];
            const int r = static_cast<int>((pixel >> 16) & 0xFF);
            const int g = static_cast<int>((pixel >> 8) & 0xFF);
            const int b = static_cast<int>(pixel & 0xFF);
            DitherWorkspace::Sums& own = ring[rowBase + x];
            // The sums are divided by an arithmetic shift, which rounds toward minus infinity.
            const std::uint8_t t = matcher.Nearest(Clamp255(r + (own.red >> K.shift)),
                                                   Clamp255(g + (own.green >> K.shift)),
                                                   Clamp255(b + (own.blue >> K.shift)));
            // The error is taken from the source colour, not from the adjusted one.
            const RgbQuad& chosen = palette[t];
            const int er = r - chosen.red;
            const int eg = g - chosen.green;
            const int eb = b - chosen.blue;
            own = {er, eg, eb, 0};
            const bool aheadExists = direction < 0 ? x > 0 : x < width - 1;
            for (int k = 0; k < K.tapCount; ++k) {
                const Tap& tap = K.taps[k];
                if (tap.onlyIfAheadExists && !aheadExists)
                    continue;
                std::int64_t slot = rowBase + x + tap.rowsDown * w + tap.along * direction;
                if (slot >= ringSize)
                    slot -= ringSize;
                DitherWorkspace::Sums& s = ring[slot];
                s.red += tap.weight * er;
                s.green += tap.weight * eg;
                s.blue += tap.weight * eb;
            }
            out[x] = t;
        }
        // Row y's slots are never reached again; cleared, they serve as the slots of row y + 3.
        std::fill(ring + rowBase, ring + rowBase + w, DitherWorkspace::Sums{0, 0, 0, 0});
        direction = -direction;
    }
}

bool RunStandalone(ConversionJob& job, DitherMode mode)
{
    DitherWorkspace workspace;
    if (!workspace.Allocate(job.settings.width))
        return false;
    PaletteMatcher matcher(job.palette);
    RunDitherPass(job, mode, matcher, workspace);
    return true;
}

} // namespace

bool DitherWorkspace::Allocate(int width)
{
    ring_.reset();
    width_ = 0;
    if (width < 1)
        return true;
    ring_.reset(new (std::nothrow) Sums[static_cast<std::size_t>(3 * static_cast<std::int64_t>(width))]);
    if (!ring_)
        return false;
    width_ = width;
    return true;
}

void RunDitherPass(ConversionJob& job, DitherMode mode, PaletteMatcher& matcher, DitherWorkspace& workspace)
{
    if (job.scaledImage.IsNull() || job.indexedImage.IsNull() || workspace.Width() != job.settings.width)
        return;
    if (mode == DitherMode::FloydSteinberg)
        Pass<kFloydSteinberg>(job, matcher, workspace);
    else if (mode == DitherMode::Sierra24A)
        Pass<kSierra24A>(job, matcher, workspace);
}

bool DitherFloydSteinberg(ConversionJob& job) { return RunStandalone(job, DitherMode::FloydSteinberg); }
bool DitherSierra24A(ConversionJob& job) { return RunStandalone(job, DitherMode::Sierra24A); }

} // namespace zarvex
