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

// The weight of the kernel's share to the pixel rowsDown rows below and `along` pixels ahead,
// 0 when it has none.
constexpr int WeightOf(const Kernel& k, int rowsDown, int along)
{
    for (int i = 0; i < k.tapCount; ++i)
        if (k.taps[i].rowsDown == rowsDown && k.taps[i].along == along)
            return k.taps[i].weight;
    return 0;
}

using Sums = DitherWorkspace::Sums;

// A pixel's three channels, worked on together.
struct Channels {
    int red, green, blue;
};

inline void AddShare(Sums& s, int weight, const Channels& e)
{
    s.red += weight * e.red;
    s.green += weight * e.green;
    s.blue += weight * e.blue;
}

// Lookup is the palette search taken apart (PaletteMatcher::GridTables or ::Cells), held by
// value so that the pixel loop keeps it in registers.
template <const Kernel& K, class Lookup>
class RowPass {
public:
    RowPass(Lookup lookup, const std::uint32_t* source, std::uint8_t* out, Sums* const* rows, int width, int direction)
        : lookup_(lookup), source_(source), out_(out), rows_(rows), width_(width), direction_(direction)
    {
    }

    void Run()
    {
        const int first = direction_ < 0 ? width_ - 1 : 0;
        const int last = direction_ < 0 ? 0 : width_ - 1;
        // The first and last pixels of a row are where shares cross the row's ends or are cut
        // off: they take the general path, which follows the linear slot offsets exactly.
        EdgePixel(first);
        if (width_ == 1)
            return;
        Interior(first + direction_, last);
        EdgePixel(last);
    }

private:
    // Adjusts the source colour by the pixel's sums, chooses the nearest entry, stores its index
    // and returns the pixel's error, taken from the source colour, not from the adjusted one.
    // An arithmetic shift divides rounding toward minus infinity; the lookup clamps to 0..255.
    static Channels Choose(const Lookup& lookup, std::uint32_t pixel, int sumRed, int sumGreen, int sumBlue,
                           std::uint8_t& out)
    {
        const int r = static_cast<int>((pixel >> 16) & 0xFF);
        const int g = static_cast<int>((pixel >> 8) & 0xFF);
        const int b = static_cast<int>(pixel & 0xFF);
        const NearestEntry t =
            lookup.FindUnclamped(r + (sumRed >> K.shift), g + (sumGreen >> K.shift), b + (sumBlue >> K.shift));
        out = t.index;
        return {r - t.red, g - t.green, b - t.blue};
    }

    // Between the edges every share stays within its row. The share to the next pixel in the
    // row is carried in registers, and so are the shares to the row below until a slot has all
    // of its three: each slot below is then read and written once, not added to three times in
    // a row through memory. The loop works on local copies, which the index bytes it stores
    // cannot alias.
    void Interior(int begin, int end)
    {
        constexpr int sameRow = WeightOf(K, 0, 1), belowAhead = WeightOf(K, 1, 1), below = WeightOf(K, 1, 0),
                      belowBehind = WeightOf(K, 1, -1);
        const Lookup lookup = lookup_;
        const std::uint32_t* __restrict source = source_;
        std::uint8_t* __restrict out = out_;
        Sums* __restrict own = rows_[0];
        Sums* __restrict next = rows_[1];
        const int d = direction_;
        Channels carried{0, 0, 0};
        Channels behindSlot{0, 0, 0}; // pending for next[x - d], complete after this pixel
        Channels hereSlot{0, 0, 0};   // pending for next[x]
        for (int x = begin; x != end; x += d) {
            const Channels e = Choose(lookup, source[x], own[x].red + carried.red, own[x].green + carried.green,
                                      own[x].blue + carried.blue, out[x]);
            carried = {sameRow * e.red, sameRow * e.green, sameRow * e.blue};
            Sums& done = next[x - d];
            done = {done.red + behindSlot.red + belowBehind * e.red, done.green + behindSlot.green + belowBehind * e.green,
                    done.blue + behindSlot.blue + belowBehind * e.blue};
            behindSlot = {hereSlot.red + below * e.red, hereSlot.green + below * e.green, hereSlot.blue + below * e.blue};
            hereSlot = {belowAhead * e.red, belowAhead * e.green, belowAhead * e.blue};
        }
        AddShare(own[end], 1, carried);
        AddShare(next[end - d], 1, behindSlot);
        AddShare(next[end], 1, hereSlot);
    }

    // The slot at linear offset rowsDown * W + column from the start of row y. A column past
    // either end of a row names a slot of the neighbouring row, as the linear index does.
    Sums& SlotAt(int rowsDown, int column)
    {
        if (column < 0) {
            --rowsDown;
            column += width_;
        } else if (column >= width_) {
            ++rowsDown;
            column -= width_;
        }
        return rows_[rowsDown][column];
    }

    void EdgePixel(int x)
    {
        Sums& own = rows_[0][x];
        const Channels e = Choose(lookup_, source_[x], own.red, own.green, own.blue, out_[x]);
        own = {e.red, e.green, e.blue};
        const bool aheadExists = direction_ < 0 ? x > 0 : x < width_ - 1;
        for (int k = 0; k < K.tapCount; ++k) {
            const Tap& tap = K.taps[k];
            if (tap.onlyIfAheadExists && !aheadExists)
                continue;
            AddShare(SlotAt(tap.rowsDown, x + tap.along * direction_), tap.weight, e);
        }
    }

    Lookup lookup_;
    const std::uint32_t* source_;
    std::uint8_t* out_;
    Sums* const* rows_;
    const int width_;
    const int direction_;
};

template <const Kernel& K, class Lookup>
void Pass(ConversionJob& job, Lookup lookup, DitherWorkspace& workspace)
{
    const int width = job.settings.width;
    const int height = job.settings.height;
    if (width < 1 || height < 3)
        return;
    const std::size_t w = static_cast<std::size_t>(width);
    Sums* ring = workspace.Ring();
    std::fill(ring, ring + 3 * w, Sums{0, 0, 0});

    int direction = -1; // row 0 runs right to left
    for (int y = 0; y <= height - 3; ++y, direction = -direction) {
        Sums* const rows[3] = {ring + static_cast<std::size_t>(y % 3) * w, ring + static_cast<std::size_t>((y + 1) % 3) * w,
                               ring + static_cast<std::size_t>((y + 2) % 3) * w};
        RowPass<K, Lookup>(lookup, job.scaledImage.Row(y), job.indexedImage.RowBytes(y), rows, width, direction).Run();
        // Row y's slots are never reached again; cleared, they serve as the slots of row y + 3.
        std::fill(rows[0], rows[0] + w, Sums{0, 0, 0});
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
    auto run = [&](auto lookup) {
        if (mode == DitherMode::FloydSteinberg)
            Pass<kFloydSteinberg>(job, lookup, workspace);
        else if (mode == DitherMode::Sierra24A)
            Pass<kSierra24A>(job, lookup, workspace);
    };
    if (matcher.IsGrid())
        run(matcher.Grid());
    else
        run(matcher.CellSearch());
}

bool DitherFloydSteinberg(ConversionJob& job) { return RunStandalone(job, DitherMode::FloydSteinberg); }
bool DitherSierra24A(ConversionJob& job) { return RunStandalone(job, DitherMode::Sierra24A); }

} // namespace zarvex
