#include "smooth_scale.h"

#include "imaging/helper_threads.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace zarvex {

namespace {

// Weights are in 1/16384 of a source pixel when shrinking and in 1/256 when enlarging.
constexpr int kAreaOne = 1 << 14;

// The weights of one target pixel's footprint when shrinking, in 1/16384 of a source pixel: its
// first, partly covered source pixel weighs first, each whole one after it perPixel, and the last
// what is left of the unit. Both are at most the unit, so two 16-bit halves keep an axis as small
// as one int a pixel.
struct FootprintWeights {
    std::uint16_t first = 0;
    std::uint16_t perPixel = 0;
};

// Where each target pixel along one side starts in the source, and how it is weighted.
// Enlarging: start is the left (upper) of the two source pixels and secondShare the share of the
// second, 0 to 255 (0 at the edges, where there is no second). Shrinking: start is the first
// source pixel of the footprint, and footprint its weights. Only the list of the side's own
// direction is filled.
struct Axis {
    bool enlarging = false;
    std::vector<int> start;
    std::vector<std::uint32_t> secondShare;
    std::vector<FootprintWeights> footprint;
};

// Positions are in 1/65536 of a source pixel. Qt places the target pixels of an enlarged side at
// 0x8000 x source / target - 0x8000 plus a whole number of steps of (source << 16) / target. It
// works the first term out in 32-bit int arithmetic, which wraps once the source side reaches
// 65536 pixels, and its step rounds down to nothing once the side is enlarged more than 65536
// times. Either way its copy is no longer a resample of the picture: a wrapped start shifts and
// blends every pixel (a side kept at its own size comes out shifted by up to a pixel), and a step
// of nothing gives every pixel the first column's colour. There each position is worked out exactly
// instead, at the centre of its target pixel; below those sizes the positions are Qt's own.
bool QtPlacesEnlargedSide(int source, int target)
{
    return source < (1 << 16) && std::int64_t{target} <= (std::int64_t{source} << 16);
}

// The position of each target pixel along a side in turn.
class Positions {
public:
    Positions(int source, int target, bool enlarging)
        : exact_(enlarging && !QtPlacesEnlargedSide(source, target)), target_(target)
    {
        const std::int64_t whole = std::int64_t{source} << 16;
        step_ = whole / target;
        if (exact_) {
            // (2i + 1) x source x 0x8000 / target - 0x8000, kept as quotient and remainder so that
            // nothing overflows at any size.
            stepRest_ = whole % target;
            quotient_ = (whole >> 1) / target;
            rest_ = (whole >> 1) % target;
            position_ = quotient_ - 0x8000;
        } else {
            position_ = enlarging ? (whole >> 1) / target - 0x8000 : 0;
        }
    }

    std::int64_t operator*() const { return position_; }

    void Next()
    {
        if (!exact_) {
            position_ += step_;
            return;
        }
        quotient_ += step_;
        rest_ += stepRest_;
        if (rest_ >= target_) {
            rest_ -= target_;
            ++quotient_;
        }
        position_ = quotient_ - 0x8000;
    }

private:
    bool exact_;
    std::int64_t target_;
    std::int64_t step_ = 0, stepRest_ = 0, quotient_ = 0, rest_ = 0, position_ = 0;
};

// When shrinking, each whole source pixel of a footprint weighs target x 2^14 / source, rounded
// up. Qt works that out in 32-bit int arithmetic, which wraps once target x 2^14 + source - 1
// reaches 2^31 (a target side of about 131064 pixels): its weights then no longer add up to a
// footprint, or become 0, and its sums run past the end of the picture. Worked out in 64 bits it
// is the same number wherever Qt's does not wrap, and the footprints it gives end inside the
// picture at every size.
int PerPixelShare(int source, int target)
{
    return static_cast<int>((std::int64_t{target} * kAreaOne + source - 1) / source);
}

Axis MakeAxis(int source, int target)
{
    Axis axis;
    axis.enlarging = target >= source;
    axis.start.resize(static_cast<std::size_t>(target));
    if (axis.enlarging)
        axis.secondShare.resize(axis.start.size());
    else
        axis.footprint.resize(axis.start.size());
    const int perPixel = axis.enlarging ? 0 : PerPixelShare(source, target);
    Positions position(source, target, axis.enlarging);
    for (std::size_t i = 0; i < axis.start.size(); ++i, position.Next()) {
        const std::int64_t whole = *position >> 16;
        axis.start[i] = static_cast<int>(std::max<std::int64_t>(0, whole));
        if (axis.enlarging) {
            axis.secondShare[i] = (whole < 0 || whole >= source - 1) ? 0 : static_cast<std::uint32_t>((*position >> 8) & 0xFF);
        } else {
            const int first = static_cast<int>(((0x10000 - (*position & 0xFFFF)) * perPixel) >> 16);
            axis.footprint[i] = {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(perPixel)};
        }
    }
    return axis;
}

// Three channel sums, two 32-bit lanes to a word: blue and red in rb, green in g; alpha is not
// kept, the result is opaque. No lane can carry into the next: a footprint's weights add up to
// the unit, so a channel's sum stays below 255 x 2^14, and with the four bits dropped before
// the second direction's weights below 2^32; a mix's two products together stay below
// 2^22 x 256.
struct Sums {
    static constexpr std::uint64_t kLow24 = 0x00FFFFFF00FFFFFFull;
    std::uint64_t rb = 0, g = 0;

    void Add(std::uint32_t pixel, std::uint32_t weight)
    {
        rb += ((pixel & 0xFFu) | (std::uint64_t{pixel & 0xFF0000u} << 16)) * weight;
        g += ((pixel >> 8) & 0xFFu) * std::uint64_t{weight};
    }
    void Add(const Sums& s, std::uint32_t weight)
    {
        rb += s.rb * weight;
        g += s.g * weight;
    }
    Sums Shifted(int n) const
    {
        const std::uint64_t lanes = (0xFFFFFFFFull >> n) * 0x100000001ull;
        return {(rb >> n) & lanes, g >> n};
    }
    // The mix of this and other, other weighted by share / 256.
    Sums Mixed(const Sums& other, std::uint32_t share) const
    {
        return {((rb * (256 - share) + other.rb * share) >> 8) & kLow24, (g * (256 - share) + other.g * share) >> 8};
    }
    std::uint32_t Pixel(int shift) const
    {
        const auto channel = [shift](std::uint64_t v) {
            return static_cast<std::uint32_t>(std::min<std::uint64_t>((v & 0xFFFFFFFFu) >> shift, 255));
        };
        return 0xFF000000u | (channel(rb >> 32) << 16) | (channel(g) << 8) | channel(rb);
    }
};

// The weighted sum over one footprint of items step apart, from p: add(sums, item, weight) adds
// one item, the first by its first weight, the whole ones after it by perPixel, the last by what
// is left of the unit. The items are pixels along a line, or the rows of a footprint that is
// summed in both directions. Always inlined, so that each caller's loop is compiled with its own
// step and adding, as the loops written out in each were.
template <class AddItem>
[[gnu::always_inline]] inline Sums SumFootprint(const std::uint32_t* p, std::ptrdiff_t step, FootprintWeights weights,
                                             AddItem add)
{
    Sums s;
    add(s, p, weights.first);
    std::uint32_t left = kAreaOne - weights.first;
    for (; left > weights.perPixel; left -= weights.perPixel) {
        p += step;
        add(s, p, weights.perPixel);
    }
    p += step;
    add(s, p, left);
    return s;
}

// The weighted sum of the pixels of one footprint along a line of pixels step apart.
Sums Footprint(const std::uint32_t* p, std::ptrdiff_t step, FootprintWeights weights)
{
    return SumFootprint(p, step, weights, [](Sums& s, const std::uint32_t* pixel, std::uint32_t weight) {
        s.Add(*pixel, weight);
    });
}

// The weighted sum of a footprint in both directions, for shrinking both ways: the footprint of
// each of its rows (stride pixels apart) summed across with four bits dropped, then the rows
// summed down.
Sums AreaFootprint(const std::uint32_t* p, std::ptrdiff_t stride, FootprintWeights across, FootprintWeights down)
{
    return SumFootprint(p, stride, down, [across](Sums& s, const std::uint32_t* row, std::uint32_t weight) {
        s.Add(Footprint(row, 1, across).Shifted(4), weight);
    });
}

// For enlarging: a pixel's four bytes in the four 16-bit lanes of a word, blue lowest. A mix of
// two such words weighted to 256 keeps every lane below 65536, so no lane carries into the next.
constexpr std::uint64_t kByteLanes = 0x00FF00FF00FF00FFull;

std::uint64_t Spread(std::uint32_t pixel)
{
    std::uint64_t v = pixel;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    return (v | (v << 8)) & kByteLanes;
}

std::uint32_t Gather(std::uint64_t lanes)
{
    lanes = (lanes | (lanes >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<std::uint32_t>(lanes | (lanes >> 16));
}

// (a x (256 - share) + b x share) / 256 in every lane, rounded down.
std::uint64_t MixLanes(std::uint64_t a, std::uint64_t b, std::uint32_t share)
{
    return ((a * (256 - share) + b * share) >> 8) & kByteLanes;
}

// The bilinear mix of two pixels, per channel, with the second weighted by share / 256.
std::uint32_t MixPixels(std::uint32_t a, std::uint32_t b, std::uint32_t share)
{
    return Gather(MixLanes(Spread(a), Spread(b), share)) | 0xFF000000u;
}

struct Job {
    const Raster* source;
    const Raster* target;
    const Axis* x;
    const Axis* y;
};

const std::uint32_t* SourceRow(const Job& job, int row)
{
    return reinterpret_cast<const std::uint32_t*>(job.source->Row(row));
}

// A target row where both directions enlarge: bilinear, the vertical mix first (as Qt's vector
// code does it). The vertical mixes of the two source columns a target pixel falls between are
// kept for the next target pixels between the same two.
void EnlargeRow(const Job& job, const std::uint32_t* row, std::ptrdiff_t stride, std::uint32_t belowShare,
                std::uint32_t* out)
{
    int mixedAt = -1;
    std::uint64_t left = 0, right = 0;
    const int width = job.target->Width();
    for (int tx = 0; tx < width; ++tx) {
        const int sx = job.x->start[static_cast<std::size_t>(tx)];
        const std::uint32_t rightShare = job.x->secondShare[static_cast<std::size_t>(tx)];
        const std::uint32_t* p = row + sx;
        if (belowShare > 0 && rightShare > 0) {
            if (sx != mixedAt) {
                left = MixLanes(Spread(p[0]), Spread(p[stride]), belowShare);
                right = MixLanes(Spread(p[1]), Spread(p[stride + 1]), belowShare);
                mixedAt = sx;
            }
            out[tx] = Gather(MixLanes(left, right, rightShare)) | 0xFF000000u;
        } else if (belowShare > 0) {
            out[tx] = MixPixels(p[0], p[stride], belowShare);
        } else if (rightShare > 0) {
            out[tx] = MixPixels(p[0], p[1], rightShare);
        } else {
            out[tx] = p[0];
        }
    }
}

// A target row that enlarges across and shrinks down: each source column's footprint summed
// down, then mixed across. The sums of the two columns are kept for the next target pixels
// between the same two.
void EnlargeAcrossShrinkDownRow(const Job& job, const std::uint32_t* row, std::ptrdiff_t stride, FootprintWeights down,
                                std::uint32_t* out)
{
    int summedAt = -1;
    Sums first, second;
    const int width = job.target->Width();
    for (int tx = 0; tx < width; ++tx) {
        const int sx = job.x->start[static_cast<std::size_t>(tx)];
        const std::uint32_t rightShare = job.x->secondShare[static_cast<std::size_t>(tx)];
        const std::uint32_t* p = row + sx;
        if (sx != summedAt) {
            first = Footprint(p, stride, down);
            // The second column is summed only where a pixel mixes it in (never at the right edge).
            second = rightShare > 0 ? Footprint(p + 1, stride, down) : Sums{};
            summedAt = rightShare > 0 ? sx : -1;
        }
        out[tx] = (rightShare > 0 ? first.Mixed(second, rightShare) : first).Pixel(14);
    }
}

// A target row that shrinks across and enlarges down, on its own: the footprints across of the
// two source rows it falls between, mixed down. ShrinkAcrossEnlargeDownRows keeps the footprints
// of a source row for the next target rows instead, where it has the memory.
void ShrinkAcrossEnlargeDownRow(const Job& job, const std::uint32_t* row, std::ptrdiff_t stride,
                                std::uint32_t belowShare, std::uint32_t* out)
{
    const int width = job.target->Width();
    for (int tx = 0; tx < width; ++tx) {
        const FootprintWeights across = job.x->footprint[static_cast<std::size_t>(tx)];
        const std::uint32_t* p = row + job.x->start[static_cast<std::size_t>(tx)];
        Sums h = Footprint(p, 1, across);
        if (belowShare > 0)
            h = h.Mixed(Footprint(p + stride, 1, across), belowShare);
        out[tx] = h.Pixel(14);
    }
}

// A target row that shrinks both ways: each pixel the area of its footprint.
void ShrinkRow(const Job& job, const std::uint32_t* row, std::ptrdiff_t stride, FootprintWeights down,
               std::uint32_t* out)
{
    const int width = job.target->Width();
    for (int tx = 0; tx < width; ++tx) {
        const std::uint32_t* p = row + job.x->start[static_cast<std::size_t>(tx)];
        out[tx] = AreaFootprint(p, stride, job.x->footprint[static_cast<std::size_t>(tx)], down).Pixel(24);
    }
}

// One target row: each direction enlarged bilinearly or shrunk by area, in the order of sums and
// shifts that gives Qt's bytes.
void ScaleRow(const Job& job, int ty)
{
    const std::ptrdiff_t stride = job.source->Stride() / 4;
    const auto at = static_cast<std::size_t>(ty);
    const std::uint32_t* row = SourceRow(job, job.y->start[at]);
    auto* out = reinterpret_cast<std::uint32_t*>(job.target->MutableRow(ty));
    if (job.x->enlarging && job.y->enlarging)
        EnlargeRow(job, row, stride, job.y->secondShare[at], out);
    else if (job.x->enlarging)
        EnlargeAcrossShrinkDownRow(job, row, stride, job.y->footprint[at], out);
    else if (job.y->enlarging)
        ShrinkAcrossEnlargeDownRow(job, row, stride, job.y->secondShare[at], out);
    else
        ShrinkRow(job, row, stride, job.y->footprint[at], out);
}

// Target rows that shrink across and enlarge down. Each mixes the footprints of two source rows,
// and neighbouring target rows mostly fall between the same two, so a source row's footprints
// are summed once and kept while target rows still use them: the work grows with the source,
// not with the source's width times the target's height. The bytes are ScaleRow's. The columns
// are taken a chunk at a time, so that what is kept is a few tens of kilobytes whatever the
// width (kept for whole rows, a band of a 67-million-pixel-wide copy would keep 2 GB).
void ShrinkAcrossEnlargeDownRows(const Job& job, int first, int end)
{
    constexpr int kChunk = 1024;
    const int width = job.target->Width();
    std::vector<Sums> upper(static_cast<std::size_t>(std::min(width, kChunk))), lower(upper.size());
    for (int left = 0; left < width; left += kChunk) {
        const int right = std::min(width, left + kChunk);
        const auto sum = [&job, left, right](int sy, std::vector<Sums>& into) {
            const std::uint32_t* row = SourceRow(job, sy);
            for (int tx = left; tx < right; ++tx) {
                const auto at = static_cast<std::size_t>(tx);
                into[static_cast<std::size_t>(tx - left)] = Footprint(row + job.x->start[at], 1, job.x->footprint[at]);
            }
        };
        int upperRow = -1, lowerRow = -1;
        for (int ty = first; ty < end; ++ty) {
            const int sy = job.y->start[static_cast<std::size_t>(ty)];
            const std::uint32_t belowShare = job.y->secondShare[static_cast<std::size_t>(ty)];
            if (sy != upperRow && sy == lowerRow) {
                std::swap(upper, lower);
                std::swap(upperRow, lowerRow);
            } else if (sy != upperRow) {
                sum(sy, upper);
                upperRow = sy;
            }
            if (belowShare > 0 && lowerRow != sy + 1) {
                sum(sy + 1, lower);
                lowerRow = sy + 1;
            }
            auto* out = reinterpret_cast<std::uint32_t*>(job.target->MutableRow(ty)) + left;
            for (std::size_t tx = 0; tx < static_cast<std::size_t>(right - left); ++tx)
                out[tx] = (belowShare > 0 ? upper[tx].Mixed(lower[tx], belowShare) : upper[tx]).Pixel(14);
        }
    }
}

void ScaleRows(const Job& job, int first, int end)
{
    if (!job.x->enlarging && job.y->enlarging) {
        try {
            ShrinkAcrossEnlargeDownRows(job, first, end);
            return;
        } catch (const std::bad_alloc&) { // no room to keep footprints: each row sums its own below
        }
    }
    for (int y = first; y < end; ++y)
        ScaleRow(job, y);
}

// Bands of rows for helper threads: one a megapixel of source (about a millisecond of work,
// against some 50 microseconds to start a thread), as many as there are cores. A band without a
// helper (none free, or a thread that cannot be started) is left to the caller, so the copy is
// always finished, in the same bytes.
void ScaleAllRows(const Job& job)
{
    const int height = job.target->Height();
    const std::int64_t pieces = std::int64_t{job.source->Width()} * job.source->Height() >> 20;
    const int cores = ProcessorCores();
    const int bands = static_cast<int>(std::min<std::int64_t>({pieces, height, cores}));
    if (bands <= 1) {
        ScaleRows(job, 0, height);
        return;
    }
    // Both lists get their room first: once a helper runs, nothing here may throw.
    std::vector<std::thread> helpers;
    std::vector<std::pair<int, int>> leftOver;
    helpers.reserve(static_cast<std::size_t>(bands));
    leftOver.reserve(static_cast<std::size_t>(bands));
    const int claimed = ClaimHelpers(bands - 1, cores);
    int first = 0;
    for (int i = 0; i < bands; ++i) {
        const int end = first + (height - first) / (bands - i);
        if (i >= claimed) {
            leftOver.emplace_back(first, end); // the caller's own band, and those without a helper
        } else {
            try {
                helpers.emplace_back(ScaleRows, std::cref(job), first, end);
            } catch (const std::exception&) { // no thread (system_error) or no memory for one: the caller does it
                leftOver.emplace_back(first, end);
            }
        }
        first = end;
    }
    for (const auto& [begin, end] : leftOver)
        ScaleRows(job, begin, end);
    for (std::thread& t : helpers)
        t.join();
    ReleaseHelpers(claimed);
}

} // namespace

Raster SmoothScaleRgb32(const Raster& source, int width, int height)
{
    if (source.IsNull() || source.BytesPerPixel() != 4 || width <= 0 || height <= 0)
        return {};
    Raster target = Raster::Uninitialised(width, height, 4);
    if (target.IsNull())
        return {};
    try {
        const Axis x = MakeAxis(source.Width(), width);
        const Axis y = MakeAxis(source.Height(), height);
        ScaleAllRows(Job{&source, &target, &x, &y});
    } catch (const std::bad_alloc&) {
        return {};
    }
    return target;
}

} // namespace zarvex
