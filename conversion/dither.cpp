#include "dither.h"

#include "dither_channels.h"
#include "dither_kernels.h"
#include "dither_two_runs.h"
#include "dither_wide.h"
#include "nearest.h"
#include "search/candidate_records.h"
#include "search/grid_tables.h"

#include "imaging/helper_threads.h"

#include <algorithm>
#include <new>
#include <optional>
#include <type_traits>
#include <variant>

namespace zarvex {

namespace {

using Sums = DitherWorkspace::Sums;

inline void AddShare(Sums& s, int weight, const Channels& e)
{
    s.red += weight * e.red;
    s.green += weight * e.green;
    s.blue += weight * e.blue;
}

// Lookup is the palette search taken apart (search::GridTables or search::RecordSearch), held by
// value so that the pixel loop keeps it in registers. Keyed passes carry a row of alpha: its
// transparent pixels get the key and an error of 0, and never read their own sums, so that what
// the kernel sent them is dropped. Only keyed instances test alpha at all.
template <const Kernel& K, class Lookup, bool Keyed = false>
class RowPass {
public:
    RowPass(Lookup lookup, const std::uint32_t* source, std::uint8_t* out, Sums* const* rows, Sums* errors, int width,
            int direction, bool wide, const std::uint8_t* alpha = nullptr, std::uint8_t key = 0)
        : lookup_(lookup), source_(source), out_(out), rows_(rows), errors_(errors), width_(width), direction_(direction),
          wide_(wide), alpha_(alpha), key_(key)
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
        // The scan direction is a constant of each instance of the loops, so that the offsets to
        // the neighbours are fixed displacements.
        if (direction_ < 0) {
            Interior<-1>(first - 1, last);
            EdgePixel(last);
            SpreadBelow<-1>();
        } else {
            Interior<1>(first + 1, last);
            EdgePixel(last);
            SpreadBelow<1>();
        }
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
            lookup.ClampedNearestEntry(r + (sumRed >> K.shift), g + (sumGreen >> K.shift), b + (sumBlue >> K.shift));
        out = t.index;
        return {r - t.red, g - t.green, b - t.blue};
    }

    // Between the edges every share stays within its row. The loop carries the share to the next
    // pixel in the row in registers and only records each pixel's error: the shares to the row
    // below are added afterwards by SpreadBelow, since nothing reads that row before this one
    // is done and the order in which shares are added to a slot does not change its sum. So
    // the loop that waits on each pixel's choice does nothing else.
    template <int d>
    void Interior(int begin, int end)
    {
        if constexpr (!Keyed && std::is_same_v<Lookup, search::GridTables>) {
            if ((end - begin) * d >= kFewestPixelsForTwoRuns) {
                InteriorInTwoRuns<d>(begin, end);
                return;
            }
        }
#if defined(ZARVEX_WIDE_ROW_LOOP)
        if constexpr (!Keyed && std::is_same_v<Lookup, search::RecordSearch>) {
            if (wide_) {
                AddShare(rows_[0][end], 1, RunWideRow(K, d, {lookup_, source_, out_, rows_[0], errors_}, begin, end));
                return;
            }
        }
#endif
        constexpr int sameRow = WeightOf(K, 0, 1);
        const Lookup lookup = lookup_;
        const std::uint32_t* __restrict source = source_;
        std::uint8_t* __restrict out = out_;
        const Sums* __restrict own = rows_[0];
        Sums* __restrict errors = errors_;
        Channels carried{0, 0, 0};
        for (int x = begin; x != end; x += d) {
            if constexpr (Keyed) {
                if (IsTransparentAlpha(alpha_[x])) {
                    out[x] = key_;
                    errors[x] = Sums{0, 0, 0};
                    carried = {0, 0, 0};
                    continue;
                }
            }
            const Channels e = Choose(lookup, source[x], own[x].red + carried.red, own[x].green + carried.green,
                                      own[x].blue + carried.blue, out[x]);
            carried = {sameRow * e.red, sameRow * e.green, sameRow * e.blue};
            errors[x] = {e.red, e.green, e.blue};
        }
        AddShare(rows_[0][end], 1, carried);
    }

    // One pixel of the interior: chooses its entry with share, the share carried from the pixel
    // before, writes its index and its error, and leaves in share its own share to the pixel
    // after it.
    static void Step(const Lookup& lookup, std::uint32_t pixel, const Sums& own, Channels& share, std::uint8_t& out,
                     Sums& error)
    {
        constexpr int sameRow = WeightOf(K, 0, 1);
        const Channels e =
            Choose(lookup, pixel, own.red + share.red, own.green + share.green, own.blue + share.blue, out);
        error = {e.red, e.green, e.blue};
        share = {sameRow * e.red, sameRow * e.green, sameRow * e.blue};
    }

    // The steps of the two runs that meet (dither_two_runs.h) through a long row's interior for a
    // grid palette, whose choice is three table reads: pixel i of the interior is begin + i * d.
    template <int d>
    struct GridRuns {
        const Lookup lookup;
        const std::uint32_t* const source;
        std::uint8_t* const out;
        const Sums* const own;
        Sums* const errors;
        const int begin;
        Channels firstRunShare{0, 0, 0}; // what each run carries to its next pixel
        Channels secondRunShare{0, 0, 0};
        Sums guessedError{}; // the second run's errors within the overlap, never read

        int At(int i) const { return begin + i * d; }
        void StartSecond(int) { secondRunShare = {0, 0, 0}; }
        void First(int i, bool)
        {
            const int x = At(i);
            Step(lookup, source[x], own[x], firstRunShare, out[x], errors[x]);
        }
        void Second(int i, bool)
        {
            const int x = At(i);
            Step(lookup, source[x], own[x], secondRunShare, out[x], errors[x]);
        }
        void SecondGuess(int i, std::uint8_t& index)
        {
            const int x = At(i);
            Step(lookup, source[x], own[x], secondRunShare, index, guessedError);
        }
        std::uint8_t Chosen(int i) const { return out[At(i)]; }
    };

    template <int d>
    void InteriorInTwoRuns(int begin, int end)
    {
        GridRuns<d> runs{lookup_, source_, out_, rows_[0], errors_, begin};
        const TwoRunsEnd ran = RunTwoRunsThatMeet(runs, (end - begin) * d);
        AddShare(rows_[0][end], 1, ran.met ? runs.secondRunShare : runs.firstRunShare);
    }

    // The shares of the interior pixels to the row below, slot by slot. The edge pixels added
    // theirs already, so their errors count as 0 here, as do the two spare slots either side.
    template <int d>
    void SpreadBelow()
    {
        constexpr int belowAhead = WeightOf(K, 1, 1), below = WeightOf(K, 1, 0), belowBehind = WeightOf(K, 1, -1);
        Sums* __restrict errors = errors_;
        // Defensive: the edge slots hold 0 already. The workspace allocates them cleared, the row
        // loops store only the interior pixels' errors, and the vector loop's wider store puts
        // only a 0 into the slot after the last one. Cleared once more, at two stores a row, so
        // that a change to either loop cannot hand an edge pixel's error on a second time.
        errors[0] = errors[width_ - 1] = Sums{0, 0, 0};
        Sums* __restrict next = rows_[1];
        Sums* __restrict done = rows_[0];
        for (int c = 0; c < width_; ++c) {
            // Row y's slots are never reached again; cleared, they serve as the slots of row y + 3.
            done[c] = Sums{0, 0, 0};
            // Slot c gets belowAhead from the pixel behind it, below from its own column and
            // belowBehind from the pixel ahead of it, in this row's scan direction.
            const Sums& fromBehind = errors[c - d];
            const Sums& fromHere = errors[c];
            const Sums& fromAhead = errors[c + d];
            next[c].red += belowAhead * fromBehind.red + below * fromHere.red + belowBehind * fromAhead.red;
            next[c].green += belowAhead * fromBehind.green + below * fromHere.green + belowBehind * fromAhead.green;
            next[c].blue += belowAhead * fromBehind.blue + below * fromHere.blue + belowBehind * fromAhead.blue;
        }
    }

    void EdgePixel(int x)
    {
        Sums& own = rows_[0][x];
        if constexpr (Keyed) {
            if (IsTransparentAlpha(alpha_[x])) {
                out_[x] = key_;
                own = Sums{0, 0, 0};
                return;
            }
        }
        const Channels e = Choose(lookup_, source_[x], own.red, own.green, own.blue, out_[x]);
        own = {e.red, e.green, e.blue};
        ForEachEdgeShare(K, x, direction_, width_,
                         [&](int rowsDown, int column, int weight) { AddShare(rows_[rowsDown][column], weight, e); });
    }

    Lookup lookup_;
    const std::uint32_t* source_;
    std::uint8_t* out_;
    Sums* const* rows_;
    Sums* errors_; // indexed -1 to W, the two ends always 0
    const int width_;
    const int direction_;
    const bool wide_; // the interior of a row goes to the vector loop
    const std::uint8_t* alpha_; // keyed passes: the row's alpha
    const std::uint8_t key_;
};

// Where a pass takes its source rows: the scaled picture, each row once it is written when
// ready counts them, or the rows a decoder streams through a ring.
struct SourceRows {
    const ScaledImage& scaled;
    const RowsReady* ready = nullptr;
    RowRing* ring = nullptr;

    // Row y, taken in order; null when the decoder gave up before it. A ring's row is given
    // back when the next is asked for; the others stay.
    const std::uint32_t* Row(int y) const
    {
        if (ring != nullptr)
            return ring->Row(y);
        if (ready != nullptr && !ready->WaitFor(y + 1))
            return nullptr;
        return scaled.Row(y);
    }
};

// A grid palette's pass with its channels on three threads (dither_channels.h), where the
// width and the cores allow it, leaving a core to a decoder that streams the rows; nothing when
// it did not run.
template <const Kernel& K>
std::optional<bool> PassByChannel(const search::GridTables& grid, const SourceRows& source, IndexedImage& indexed,
                                  const DitherOptions& options)
{
    if (!options.forceChannelThreads && !TakesPassByChannel(indexed.Width()))
        return std::nullopt;
    const bool decoderRunning = options.sourceRows != nullptr || options.streamedRows != nullptr;
    const ChannelSourceRows rows{[](const void* s, int y) { return static_cast<const SourceRows*>(s)->Row(y); }, &source,
                                 source.ring == nullptr};
    switch (DitherGridByChannel(K, grid, rows, indexed, ProcessorCores() - (decoderRunning ? 1 : 0),
                                options.forceChannelThreads)) {
    case ChannelPassEnd::Done:
        return true;
    case ChannelPassEnd::SourceStopped:
        return false;
    case ChannelPassEnd::NotRun:
        break;
    }
    return std::nullopt;
}

template <const Kernel& K, class Lookup, bool Keyed = false>
bool Pass(Lookup lookup, const SourceRows& source, IndexedImage& indexed, DitherWorkspace& workspace, bool wide,
          const AlphaPlane* alpha = nullptr, std::uint8_t key = 0)
{
    const int width = indexed.Width();
    const int height = indexed.Height();
    if (width < 1 || height < 3)
        return true;
    const std::size_t w = static_cast<std::size_t>(width);
    Sums* ring = workspace.Ring();
    std::fill(ring, ring + 3 * w, Sums{0, 0, 0});

    int direction = -1; // row 0 runs right to left
    for (int y = 0; y <= height - 3; ++y, direction = -direction) {
        const std::uint32_t* row = source.Row(y);
        if (row == nullptr)
            return false;
        Sums* const rows[3] = {ring + static_cast<std::size_t>(y % 3) * w, ring + static_cast<std::size_t>((y + 1) % 3) * w,
                               ring + static_cast<std::size_t>((y + 2) % 3) * w};
        RowPass<K, Lookup, Keyed>(lookup, row, indexed.RowBytes(y), rows, workspace.Errors(), width, direction,
                                  wide, Keyed ? alpha->Row(y) : nullptr, key)
            .Run();
        if (width == 1) // the pass below, which clears row y's slots, has not run
            rows[0][0] = Sums{0, 0, 0};
    }
    return true;
}

// Whether the images, the workspace and the colour key's alpha are of one size.
bool PartsFit(const ScaledImage& scaled, const IndexedImage& indexed, const DitherWorkspace& workspace,
              const DitherOptions& options)
{
    const int width = indexed.Width(), height = indexed.Height();
    const bool sourceFits = options.streamedRows != nullptr
                                ? options.streamedRows->Width() == width && options.streamedRows->Height() == height
                                : !scaled.IsNull() && scaled.Width() == width && scaled.Height() == height;
    const AlphaPlane* alpha = options.keyedAlpha;
    return sourceFits && !indexed.IsNull() && workspace.Width() == width &&
           (alpha == nullptr || (alpha->Width() == width && alpha->Height() == height));
}

// Whether a pass with Lookup takes the vector row loop: only the candidate records have one.
template <class Lookup>
bool TakesWideRowLoop(const DitherOptions& options)
{
#if defined(ZARVEX_WIDE_ROW_LOOP)
    return std::is_same_v<Lookup, search::RecordSearch> && options.vectorRowLoop && WideRowLoopAvailable();
#else
    (void)options;
    return false;
#endif
}

template <const Kernel& K>
bool Dither(const ScaledImage& scaled, IndexedImage& indexed, PaletteMatcher& matcher, DitherWorkspace& workspace,
            DitherOptions options)
{
    if (!PartsFit(scaled, indexed, workspace, options))
        return true;
    const SourceRows source{scaled, options.sourceRows, options.streamedRows};
    return std::visit(
        [&](auto lookup) {
            using Lookup = decltype(lookup);
            if (const AlphaPlane* alpha = options.keyedAlpha)
                return Pass<K, Lookup, true>(lookup, source, indexed, workspace, false, alpha, options.key);
            if constexpr (std::is_same_v<Lookup, search::GridTables>) {
                if (const std::optional<bool> done = PassByChannel<K>(lookup, source, indexed, options))
                    return *done;
            }
            return Pass<K, Lookup>(lookup, source, indexed, workspace, TakesWideRowLoop<Lookup>(options));
        },
        matcher.ForDiffusion());
}

} // namespace

bool DitherWorkspace::Allocate(int width)
{
    ring_.reset();
    width_ = 0;
    if (width < 1)
        return true;
    const std::size_t w = static_cast<std::size_t>(width);
    ring_.reset(new (std::nothrow) Sums[3 * w]);
    errors_.reset(new (std::nothrow) Sums[w + 2]());
    if (!ring_ || !errors_) {
        ring_.reset();
        errors_.reset();
        return false;
    }
    width_ = width;
    return true;
}

bool DitherFloydSteinberg(const ScaledImage& scaled, IndexedImage& indexed, PaletteMatcher& matcher,
                          DitherWorkspace& workspace, DitherOptions options)
{
    return Dither<kFloydSteinberg>(scaled, indexed, matcher, workspace, options);
}

bool DitherSierra24A(const ScaledImage& scaled, IndexedImage& indexed, PaletteMatcher& matcher, DitherWorkspace& workspace,
                     DitherOptions options)
{
    return Dither<kSierra24A>(scaled, indexed, matcher, workspace, options);
}

} // namespace zarvex
