#include "dither.h"

#include "nearest.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <type_traits>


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

std::atomic<bool> vectorDiffusionAllowed{true};

#if defined(ZARVEX_HAS_SSE41_SEARCH)
// The vector row loop is compiled for AVX2, whose three-operand forms spare it a quarter of its
// instructions (register copies), and BMI2, which gathers a record's cell from a colour in one
// instruction. Every processor with AVX2 has BMI2.
#define ZARVEX_WIDE_TARGET __attribute__((target("avx2,bmi2")))

bool CanRunWideLoop()
{
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return supported && vectorDiffusionAllowed.load(std::memory_order_relaxed);
}

// The cell of a clamped colour's record, from its bytes b, g, r: their top five bits each, as
// PaletteMatcher::RecordCell numbers the cells.
ZARVEX_WIDE_TARGET inline std::size_t CellOfBytes(std::uint32_t blueGreenRed)
{
    return _pext_u32(blueGreenRed, 0xF8F8F8);
}

// The interior of a row for a palette searched through candidate records, with every step from
// one pixel's choice to the next pixel's record kept in vector registers. The arithmetic is that
// of RowPass::Choose in 16-bit lanes: a sum stays within +-16 * 510 and an adjusted channel within
// kLowestAdjusted..kHighestAdjusted. Lanes 0, 1 and 2 hold blue, green and red.
// The next pixel's colour depends on this pixel's choice only through the chosen entry, and the
// record holds every entry that can be chosen. So while the record's distances are worked out,
// the next pixel's clamped colour is worked out beside them for each of the record's eight
// entries; the nearest slot then picks one of the eight with byte shuffles.
template <const Kernel& K, int d>
class WideCandidateRow {
public:
    // What one pixel hands to the next: the next pixel's clamped colour (bytes b, g, r) and the
    // cell of its record.
    struct Chain {
        __m128i clamped;
        std::size_t cell;
    };

    ZARVEX_WIDE_TARGET WideCandidateRow(const PaletteMatcher::Candidates& lookup, const std::uint32_t* source,
                                        std::uint8_t* out, const Sums* own, Sums* errors)
        : lookup_(lookup), source_(source), out_(out), own_(own), errors_(errors)
    {
    }

    // Pixels begin to end (exclusive) in the scan direction; returns the share of the last one's
    // error to the pixel after it.
    ZARVEX_WIDE_TARGET Channels Run(int begin, int end)
    {
        const int n = (end - begin) * d;
        if (n == 0)
            return {0, 0, 0};
        auto at = [&](int i) { return begin + i * d; };
        Chain a = Start(at(0));
        __m128i error = _mm_setzero_si128();
        if (n < 2 * kOverlap + 16) {
            for (int i = 0; i < n; ++i)
                error = Step(a, at(i), i + 1 < n, out_ + at(i), ErrorStore(at(i)));
            return Carried(error);
        }
        // Each pixel waits on the choice of the one before it, so a single run through the row
        // leaves most of the processor idle. A second run, side by side with the first, starts
        // kOverlap pixels before the second half with no share from the pixel before it. What
        // a pixel passes on is decided by its chosen entry alone, so as soon as the second run
        // chooses at one pixel what the first chose there, everything it chooses after that is
        // exact. In a photograph it mostly agrees within the overlap.
        const int half = (n + kOverlap) / 2;
        const int secondBegin = half - kOverlap;
        Chain b = Start(at(secondBegin));
        std::uint8_t guess[kOverlap];
        alignas(16) Sums spare[2];
        char* const spareStore = reinterpret_cast<char*>(&spare[1]) - 4;
        __m128i errorB = _mm_setzero_si128();
        for (int j = 0; j < kOverlap; ++j) {
            Step(a, at(j), true, out_ + at(j), ErrorStore(at(j)));
            Step(b, at(secondBegin + j), true, &guess[j], spareStore);
        }
        for (int j = kOverlap; j < half; ++j) {
            const int i = secondBegin + j;
            Step(a, at(j), true, out_ + at(j), ErrorStore(at(j)));
            errorB = Step(b, at(i), i + 1 < n, out_ + at(i), ErrorStore(at(i)));
        }
        if (secondBegin + half < n)
            errorB = Step(b, at(n - 1), false, out_ + at(n - 1), ErrorStore(at(n - 1)));
        bool agreed = false;
        for (int j = 0; j < kOverlap && !agreed; ++j)
            agreed = guess[j] == out_[at(secondBegin + j)];
        // The pixel whose slot the first run's last error store reached into, which the
        // second run had written.
        int reached = half;
        if (!agreed) {
            // The first run goes on alone until it chooses what the second one chose.
            for (int i = half; i < n && !agreed; ++i) {
                const std::uint8_t second = out_[at(i)];
                error = Step(a, at(i), i + 1 < n, out_ + at(i), ErrorStore(at(i)));
                agreed = out_[at(i)] == second;
                reached = i + 1;
            }
            if (!agreed)
                return Carried(error);
        }
        // That slot's error again; past the row's last pixel it is the edge pixel's, which the
        // pass below clears.
        if (reached < n) {
            const int x = at(reached);
            const RgbQuad& chosen = lookup_.palette[out_[x]];
            const std::uint32_t pixel = source_[x];
            errors_[x] = {static_cast<std::int32_t>((pixel >> 16) & 0xFF) - chosen.red,
                          static_cast<std::int32_t>((pixel >> 8) & 0xFF) - chosen.green,
                          static_cast<std::int32_t>(pixel & 0xFF) - chosen.blue};
        }
        return Carried(errorB);
    }

private:
    // Long enough for the second run to meet the first within it in most rows of a photograph
    // (five in six of the benchmark's); a longer one barely adds to that.
    static constexpr int kOverlap = 32;

    static constexpr int kSameRow = WeightOf(K, 0, 1);
    static_assert(kSameRow == 7 || kSameRow == 2, "the weights of Floyd-Steinberg and Sierra-2-4A");

    ZARVEX_WIDE_TARGET __attribute__((always_inline)) static __m128i Weighted(__m128i v)
    {
        if constexpr (kSameRow == 7)
            return _mm_sub_epi16(_mm_slli_epi16(v, 3), v);
        else
            return _mm_slli_epi16(v, 1);
    }

    // The next pixel's channel for the entry's levels, from its scaled colour and sums.
    ZARVEX_WIDE_TARGET __attribute__((always_inline)) static __m128i Adjusted(__m128i levels, __m128i nextChannel)
    {
        return _mm_srai_epi16(_mm_sub_epi16(nextChannel, Weighted(levels)), K.shift);
    }

    // The error as one 16-byte store that also covers one channel of the slot the scan reaches
    // next, which that pixel's own store then overwrites; at the row's last interior pixel that
    // is the edge pixel's slot, which the pass below clears.
    char* ErrorStore(int x) const { return reinterpret_cast<char*>(&errors_[x]) - (d > 0 ? 0 : 4); }

    ZARVEX_WIDE_TARGET __attribute__((always_inline)) static Channels Carried(__m128i error)
    {
        const __m128i carried = Weighted(error);
        return {static_cast<std::int16_t>(_mm_extract_epi16(carried, 2)),
                static_cast<std::int16_t>(_mm_extract_epi16(carried, 1)),
                static_cast<std::int16_t>(_mm_extract_epi16(carried, 0))};
    }

    // A pixel's colour scaled by the kernel's divisor plus its slot's sums (the load takes the
    // next slot's red too, which is dropped): what is left to add is the share from the pixel
    // before, and the whole shifted down is the adjusted colour, since the colour's part is a
    // multiple of the divisor.
    ZARVEX_WIDE_TARGET __attribute__((always_inline)) __m128i ScaledAt(int x) const
    {
        const __m128i sums32 =
            _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&own_[x])), _MM_SHUFFLE(3, 0, 1, 2));
        const __m128i colour = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(source_[x])));
        return _mm_add_epi16(_mm_slli_epi16(colour, K.shift), _mm_packs_epi32(sums32, sums32));
    }

    // The state for a pixel whose scaled colour and sums, every share added, are scaled.
    ZARVEX_WIDE_TARGET __attribute__((always_inline)) static Chain Settle(__m128i scaled)
    {
        const __m128i clamped = _mm_packus_epi16(_mm_srai_epi16(scaled, K.shift), _mm_setzero_si128());
        return {clamped, CellOf(clamped)};
    }

    // The state before pixel x with no share from the pixel before it.
    ZARVEX_WIDE_TARGET __attribute__((always_inline)) Chain Start(int x) const { return Settle(ScaledAt(x)); }

    ZARVEX_WIDE_TARGET __attribute__((always_inline)) static std::size_t CellOf(__m128i clamped)
    {
        return CellOfBytes(static_cast<std::uint32_t>(_mm_cvtsi128_si32(clamped)));
    }

    // Chooses pixel x's entry, writes its index to *outByte and its error through errorStore,
    // and leaves in c what the next pixel needs. Returns the error.
    ZARVEX_WIDE_TARGET __attribute__((always_inline)) __m128i Step(Chain& c, int x, bool hasNext, std::uint8_t* outByte,
                                                                   char* errorStore) const
    {
        const __m128i zero = _mm_setzero_si128();
        // Red, green and blue to lanes 0, 1 and 2 in the order of Sums, and in the scan
        // direction's other order one lane up (see ErrorStore).
        const __m128i errorOrder =
            d > 0 ? _mm_setr_epi8(4, 5, 2, 3, 0, 1, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128)
                  : _mm_setr_epi8(-128, -128, 4, 5, 2, 3, 0, 1, -128, -128, -128, -128, -128, -128, -128, -128);
        const __m128i colour = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(source_[x])));
        // The next pixel's scaled colour and sums with this pixel's colour's share: its sum
        // before this pixel's chosen entry is taken off.
        const __m128i next = hasNext ? _mm_add_epi16(ScaledAt(x + d), Weighted(colour)) : zero;
        __m128i chosen;
        if (PaletteMatcher::Candidates::HasRecord(lookup_.ready, c.cell)) [[likely]] {
            const PaletteMatcher::CandidateRecord& record = lookup_.records[c.cell];
            const __m128i nearest = PaletteMatcher::SearchRecordSse41(record, c.clamped, chosen);
            *outByte = record.index[_mm_extract_epi16(nearest, 1)];
            if (hasNext) {
                // Shuffle controls: blue, green or red (16-bit lane 0, 1 or 2) to all eight lanes.
                const __m128i allBlue = _mm_set1_epi16(0x0100), allGreen = _mm_set1_epi16(0x0302),
                              allRed = _mm_set1_epi16(0x0504);
                // The shuffle controls that take the chosen slot's blue and green (bytes s and
                // s + 8 of one packed vector) and red (byte s of another) to bytes 0, 1 and 2; a
                // byte with its top bit set gives 0.
                const __m128i pickBlueGreen = _mm_setr_epi8(0, 8, -128, -128, -128, -128, -128, -128, -128, -128,
                                                            -128, -128, -128, -128, -128, -128);
                const __m128i pickRed = _mm_setr_epi8(-128, -128, 0, -128, -128, -128, -128, -128, -128, -128, -128,
                                                      -128, -128, -128, -128, -128);
                // The next pixel's clamped colour for each slot's entry, then the chosen slot's.
                const __m128i blueGreen = _mm_load_si128(reinterpret_cast<const __m128i*>(record.blue));
                const __m128i redIndex = _mm_load_si128(reinterpret_cast<const __m128i*>(record.red));
                const __m128i nextBlueGreen =
                    _mm_packus_epi16(Adjusted(_mm_unpacklo_epi8(blueGreen, zero), _mm_shuffle_epi8(next, allBlue)),
                                     Adjusted(_mm_unpackhi_epi8(blueGreen, zero), _mm_shuffle_epi8(next, allGreen)));
                const __m128i nextRed =
                    _mm_packus_epi16(Adjusted(_mm_unpacklo_epi8(redIndex, zero), _mm_shuffle_epi8(next, allRed)), zero);
                const __m128i slot = _mm_shuffle_epi8(nearest, _mm_set1_epi8(2));
                c.clamped = _mm_or_si128(_mm_shuffle_epi8(nextBlueGreen, _mm_add_epi8(slot, pickBlueGreen)),
                                         _mm_shuffle_epi8(nextRed, _mm_add_epi8(slot, pickRed)));
                c.cell = CellOf(c.clamped);
            }
        } else {
            const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(c.clamped));
            const NearestEntry t = lookup_.FindUnclamped(static_cast<int>((bytes >> 16) & 0xFF),
                                                         static_cast<int>((bytes >> 8) & 0xFF), static_cast<int>(bytes & 0xFF));
            *outByte = t.index;
            chosen = _mm_setr_epi16(static_cast<short>(t.blue), static_cast<short>(t.green), static_cast<short>(t.red), 0, 0,
                                    0, 0, 0);
            c = Settle(_mm_sub_epi16(next, Weighted(chosen)));
        }
        const __m128i error = _mm_sub_epi16(colour, chosen);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(errorStore), _mm_cvtepi16_epi32(_mm_shuffle_epi8(error, errorOrder)));
        return error;
    }

    const PaletteMatcher::Candidates lookup_;
    const std::uint32_t* const source_;
    std::uint8_t* const out_;
    const Sums* const own_;
    Sums* const errors_;
};
#endif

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
    RowPass(Lookup lookup, const std::uint32_t* source, std::uint8_t* out, Sums* const* rows, Sums* errors, int width,
            int direction)
        : lookup_(lookup), source_(source), out_(out), rows_(rows), errors_(errors), width_(width), direction_(direction)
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
            lookup.FindUnclamped(r + (sumRed >> K.shift), g + (sumGreen >> K.shift), b + (sumBlue >> K.shift));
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
#if defined(ZARVEX_HAS_SSE41_SEARCH)
        if constexpr (std::is_same_v<Lookup, PaletteMatcher::Candidates>) {
            if (CanRunWideLoop()) {
                AddShare(rows_[0][end], 1, WideCandidateRow<K, d>(lookup_, source_, out_, rows_[0], errors_).Run(begin, end));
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
            const Channels e = Choose(lookup, source[x], own[x].red + carried.red, own[x].green + carried.green,
                                      own[x].blue + carried.blue, out[x]);
            carried = {sameRow * e.red, sameRow * e.green, sameRow * e.blue};
            errors[x] = {e.red, e.green, e.blue};
        }
        AddShare(rows_[0][end], 1, carried);
    }

    // The shares of the interior pixels to the row below, slot by slot. The edge pixels added
    // theirs already, so their errors count as 0 here, as do the two spare slots either side.
    template <int d>
    void SpreadBelow()
    {
        constexpr int belowAhead = WeightOf(K, 1, 1), below = WeightOf(K, 1, 0), belowBehind = WeightOf(K, 1, -1);
        Sums* __restrict errors = errors_;
        errors[0] = errors[width_ - 1] = Sums{0, 0, 0};
        Sums* __restrict next = rows_[1];
        for (int c = 0; c < width_; ++c) {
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
    Sums* errors_; // indexed -1 to W, the two ends always 0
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
        RowPass<K, Lookup>(lookup, job.scaledImage.Row(y), job.indexedImage.RowBytes(y), rows, workspace.Errors(), width,
                           direction)
            .Run();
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

void AllowVectorDiffusion(bool allowed) { vectorDiffusionAllowed.store(allowed, std::memory_order_relaxed); }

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
        run(matcher.CandidateSearch());
}

bool DitherFloydSteinberg(ConversionJob& job) { return RunStandalone(job, DitherMode::FloydSteinberg); }
bool DitherSierra24A(ConversionJob& job) { return RunStandalone(job, DitherMode::Sierra24A); }

} // namespace zarvex
