// Error diffusion's vector row loop (see dither_wide.h). Built only for x86-64. Its functions are
// compiled for AVX2, whose three-operand forms spare the loop a quarter of its instructions
// (register copies), and BMI2, which gathers a record's cell from a colour in one instruction
// (every processor with AVX2 has BMI2), by target attributes rather than by flags for the whole
// file: an inline function of a shared header compiled here with AVX2 could otherwise be the
// copy the linker keeps for the whole program. They run only after WideRowLoopAvailable().

#include "dither_wide.h"

#include "dither_two_runs.h"

#if !defined(__x86_64__) || !(defined(__GNUC__) || defined(__clang__))
#error "this file is for x86-64 builds with GCC or Clang only"
#endif

#include <immintrin.h>

namespace zarvex {

#define ZARVEX_WIDE_TARGET __attribute__((target("avx2,bmi2")))
#define ZARVEX_WIDE_INLINE ZARVEX_WIDE_TARGET __attribute__((always_inline))

namespace {

using Sums = DitherWorkspace::Sums;
using search::CandidateRecord;

// NearestSlot in the form the row loop works in: the colour's channels, each 0..255, are the
// bytes 0 (blue), 1 (green) and 2 (red) of clamped. Returns phminposuw's answer, the smallest
// distance in 16-bit lane 0 and its slot in lane 1 (the lowest slot on a tie), and sets lanes 0,
// 1 and 2 of chosen to that entry's blue, green and red, picked out of the record by byte
// shuffles.
ZARVEX_WIDE_INLINE inline __m128i SearchRecord(const CandidateRecord& record, __m128i clamped, __m128i& chosen)
{
    const __m128i blueGreen = _mm_load_si128(reinterpret_cast<const __m128i*>(record.blue));
    const __m128i redIndex = _mm_load_si128(reinterpret_cast<const __m128i*>(record.red));
    const __m128i zero = _mm_setzero_si128();
    // The distances are worked out in 16-bit lanes from the record's widened channels, which the
    // row loop widens too for the next pixel's colours: inlined there, the two share them. The
    // colour's blue, green and red, each to all eight lanes:
    const __m128i colourBlue = _mm_shuffle_epi8(clamped, _mm_set1_epi16(static_cast<short>(0x8000)));
    const __m128i colourGreen = _mm_shuffle_epi8(clamped, _mm_set1_epi16(static_cast<short>(0x8001)));
    const __m128i colourRed = _mm_shuffle_epi8(clamped, _mm_set1_epi16(static_cast<short>(0x8002)));
    const __m128i distance =
        _mm_add_epi16(_mm_add_epi16(_mm_abs_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(blueGreen, zero), colourBlue)),
                                    _mm_abs_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(blueGreen, zero), colourGreen))),
                      _mm_abs_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(redIndex, zero), colourRed)));
    const __m128i nearest = _mm_minpos_epu16(distance);
    // The nearest slot s picked out of the record's two halves: byte s of blueGreen to byte 0,
    // byte s + 8 to byte 2, byte s of redIndex to byte 4, as the 16-bit lanes 0, 1 and 2. A
    // shuffle control byte with its top bit set gives 0.
    const __m128i slot = _mm_shuffle_epi8(nearest, _mm_set1_epi8(2));
    const __m128i fromBlueGreen =
        _mm_setr_epi8(0, -128, 8, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m128i fromRed =
        _mm_setr_epi8(-128, -128, -128, -128, 0, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    chosen = _mm_or_si128(_mm_shuffle_epi8(blueGreen, _mm_add_epi8(slot, fromBlueGreen)),
                          _mm_shuffle_epi8(redIndex, _mm_add_epi8(slot, fromRed)));
    return nearest;
}

// The cell of a clamped colour's record, from its bytes b, g, r: their top five bits each, as
// search::RecordCellOf numbers the cells.
ZARVEX_WIDE_INLINE inline std::size_t CellOfBytes(std::uint32_t blueGreenRed) { return _pext_u32(blueGreenRed, 0xF8F8F8); }

// v times a weight of the kernel, as a shift where the weight allows.
template <int W>
ZARVEX_WIDE_INLINE inline __m128i Times(__m128i v)
{
    static_assert(W > 0 && W < 256);
    constexpr int log2 = W >= 128 ? 7 : W >= 64 ? 6 : W >= 32 ? 5 : W >= 16 ? 4 : W >= 8 ? 3 : W >= 4 ? 2 : W >= 2 ? 1 : 0;
    if constexpr ((W & (W - 1)) == 0)
        return _mm_slli_epi16(v, log2);
    else if constexpr (((W + 1) & W) == 0)
        return _mm_sub_epi16(_mm_slli_epi16(v, log2 + 1), v);
    else
        return _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<short>(W)));
}

// The interior of a row for a palette searched through candidate records, with every step from
// one pixel's choice to the next pixel's record kept in vector registers. The arithmetic is that
// of the portable loop's choice in 16-bit lanes: a sum stays within +-16 * 510 and an adjusted
// channel within kLowestAdjusted..kHighestAdjusted. Lanes 0, 1 and 2 hold blue, green and red.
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

    ZARVEX_WIDE_TARGET explicit WideCandidateRow(const WideRow& row)
        : lookup_(row.lookup), source_(row.source), out_(row.out), own_(row.own), errors_(row.errors)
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
        if (n >= kFewestPixelsForTwoRuns)
            return RunInTwoRuns(a, begin, n);
        __m128i error = _mm_setzero_si128();
        for (int i = 0; i < n; ++i)
            error = Step(a, at(i), i + 1 < n, out_ + at(i), ErrorStore(at(i)));
        return Carried(error);
    }

private:
    static constexpr int kSameRow = WeightOf(K, 0, 1);

    // The steps of the two runs that meet (dither_two_runs.h): pixel i of the interior is
    // begin + i * d. They cannot be forced inline, since the schedule that calls them is compiled
    // for any processor; RunInTwoRuns, which is compiled for this one, flattens them into itself.
    struct Runs {
        const WideCandidateRow& row;
        const int begin;
        Chain first, second;
        __m128i firstError, secondError; // each run's last stored error
        char* const guessedErrorStore;   // the second run's errors within the overlap, never read

        int At(int i) const { return begin + i * d; }
        ZARVEX_WIDE_TARGET void StartSecond(int i) { second = row.Start(At(i)); }
        ZARVEX_WIDE_TARGET void First(int i, bool hasNext)
        {
            const int x = At(i);
            firstError = row.Step(first, x, hasNext, row.out_ + x, row.ErrorStore(x));
        }
        ZARVEX_WIDE_TARGET void Second(int i, bool hasNext)
        {
            const int x = At(i);
            secondError = row.Step(second, x, hasNext, row.out_ + x, row.ErrorStore(x));
        }
        ZARVEX_WIDE_TARGET void SecondGuess(int i, std::uint8_t& index)
        {
            row.Step(second, At(i), true, &index, guessedErrorStore);
        }
        std::uint8_t Chosen(int i) const { return row.out_[At(i)]; }
    };

    // A long row's interior in two runs that meet, the first begun with a. Flattened: every call
    // in it, the schedule's and the steps', is inlined, so that the steps stay in registers.
    ZARVEX_WIDE_TARGET __attribute__((flatten)) Channels RunInTwoRuns(Chain a, int begin, int n)
    {
        alignas(16) Sums spare[2];
        Runs runs{*this, begin, a, a, _mm_setzero_si128(), _mm_setzero_si128(), reinterpret_cast<char*>(&spare[1]) - 4};
        const TwoRunsEnd ran = RunTwoRunsThatMeet(runs, n);
        if (!ran.met)
            return Carried(runs.firstError);
        // The first run's last error store reached into the slot of the pixel after it, which the
        // second run had written: that error again. Past the row's last interior pixel it is the
        // edge pixel's slot, whose error counts as 0, as the store left it.
        if (ran.firstRunEnd < n)
            RestoreError(runs.At(ran.firstRunEnd));
        return Carried(runs.secondError);
    }

    // Pixel x's error, worked out again from its stored index.
    void RestoreError(int x) const
    {
        const RgbQuad& chosen = lookup_.palette[out_[x]];
        const std::uint32_t pixel = source_[x];
        errors_[x] = {static_cast<std::int32_t>((pixel >> 16) & 0xFF) - chosen.red,
                      static_cast<std::int32_t>((pixel >> 8) & 0xFF) - chosen.green,
                      static_cast<std::int32_t>(pixel & 0xFF) - chosen.blue};
    }

    ZARVEX_WIDE_INLINE static __m128i Weighted(__m128i v) { return Times<kSameRow>(v); }

    // The next pixel's channel for the entry's levels, from its scaled colour and sums.
    ZARVEX_WIDE_INLINE static __m128i Adjusted(__m128i levels, __m128i nextChannel)
    {
        return _mm_srai_epi16(_mm_sub_epi16(nextChannel, Weighted(levels)), K.shift);
    }

    // The error as one 16-byte store that also covers one channel of the slot the scan reaches
    // next, with the 0 that errorOrder leaves in that lane. That pixel's own store then
    // overwrites it; at the row's last interior pixel it is the edge pixel's slot, whose error
    // counts as 0 and so stays as it should be.
    char* ErrorStore(int x) const { return reinterpret_cast<char*>(&errors_[x]) - (d > 0 ? 0 : 4); }

    ZARVEX_WIDE_INLINE static Channels Carried(__m128i error)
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
    ZARVEX_WIDE_INLINE __m128i ScaledAt(int x) const
    {
        const __m128i sums32 =
            _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&own_[x])), _MM_SHUFFLE(3, 0, 1, 2));
        const __m128i colour = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(source_[x])));
        return _mm_add_epi16(_mm_slli_epi16(colour, K.shift), _mm_packs_epi32(sums32, sums32));
    }

    // The state for a pixel whose scaled colour and sums, every share added, are scaled.
    ZARVEX_WIDE_INLINE static Chain Settle(__m128i scaled)
    {
        const __m128i clamped = _mm_packus_epi16(_mm_srai_epi16(scaled, K.shift), _mm_setzero_si128());
        return {clamped, CellOf(clamped)};
    }

    // The state before pixel x with no share from the pixel before it.
    ZARVEX_WIDE_INLINE Chain Start(int x) const { return Settle(ScaledAt(x)); }

    ZARVEX_WIDE_INLINE static std::size_t CellOf(__m128i clamped)
    {
        return CellOfBytes(static_cast<std::uint32_t>(_mm_cvtsi128_si32(clamped)));
    }

    // The next pixel's clamped colour for each of the record's entries, then the one for the
    // chosen slot, given phminposuw's answer nearest and next, the next pixel's scaled colour
    // and sums with this pixel's colour's share.
    ZARVEX_WIDE_INLINE static __m128i NextClamped(const CandidateRecord& record, __m128i nearest, __m128i next)
    {
        const __m128i zero = _mm_setzero_si128();
        // Shuffle controls: blue, green or red (16-bit lane 0, 1 or 2) to all eight lanes.
        const __m128i allBlue = _mm_set1_epi16(0x0100), allGreen = _mm_set1_epi16(0x0302), allRed = _mm_set1_epi16(0x0504);
        // The shuffle controls that take the chosen slot's blue and green (bytes s and s + 8 of
        // one packed vector) and red (byte s of another) to bytes 0, 1 and 2; a byte with its top
        // bit set gives 0.
        const __m128i pickBlueGreen =
            _mm_setr_epi8(0, 8, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128);
        const __m128i pickRed =
            _mm_setr_epi8(-128, -128, 0, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128);
        const __m128i blueGreen = _mm_load_si128(reinterpret_cast<const __m128i*>(record.blue));
        const __m128i redIndex = _mm_load_si128(reinterpret_cast<const __m128i*>(record.red));
        const __m128i nextBlueGreen =
            _mm_packus_epi16(Adjusted(_mm_unpacklo_epi8(blueGreen, zero), _mm_shuffle_epi8(next, allBlue)),
                             Adjusted(_mm_unpackhi_epi8(blueGreen, zero), _mm_shuffle_epi8(next, allGreen)));
        const __m128i nextRed =
            _mm_packus_epi16(Adjusted(_mm_unpacklo_epi8(redIndex, zero), _mm_shuffle_epi8(next, allRed)), zero);
        const __m128i slot = _mm_shuffle_epi8(nearest, _mm_set1_epi8(2));
        return _mm_or_si128(_mm_shuffle_epi8(nextBlueGreen, _mm_add_epi8(slot, pickBlueGreen)),
                            _mm_shuffle_epi8(nextRed, _mm_add_epi8(slot, pickRed)));
    }

    // Chooses pixel x's entry, writes its index to *outByte and its error through errorStore,
    // and leaves in c what the next pixel needs. Returns the error.
    ZARVEX_WIDE_INLINE __m128i Step(Chain& c, int x, bool hasNext, std::uint8_t* outByte, char* errorStore) const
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
        if (lookup_.HasRecord(c.cell)) [[likely]] {
            const CandidateRecord& record = lookup_.records[c.cell];
            const __m128i nearest = SearchRecord(record, c.clamped, chosen);
            *outByte = record.index[_mm_extract_epi16(nearest, 1)];
            if (hasNext) {
                c.clamped = NextClamped(record, nearest, next);
                c.cell = CellOf(c.clamped);
            }
        } else {
            const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(c.clamped));
            const NearestEntry t = lookup_.ClampedNearestEntry(
                static_cast<int>((bytes >> 16) & 0xFF), static_cast<int>((bytes >> 8) & 0xFF), static_cast<int>(bytes & 0xFF));
            *outByte = t.index;
            chosen = _mm_setr_epi16(static_cast<short>(t.blue), static_cast<short>(t.green), static_cast<short>(t.red), 0, 0,
                                    0, 0, 0);
            c = Settle(_mm_sub_epi16(next, Weighted(chosen)));
        }
        const __m128i error = _mm_sub_epi16(colour, chosen);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(errorStore), _mm_cvtepi16_epi32(_mm_shuffle_epi8(error, errorOrder)));
        return error;
    }

    const search::RecordSearch lookup_;
    const std::uint32_t* const source_;
    std::uint8_t* const out_;
    const Sums* const own_;
    Sums* const errors_;
};

ZARVEX_WIDE_TARGET WideSlot SearchRecordOnce(const CandidateRecord& record, int r, int g, int b)
{
    __m128i chosen;
    const __m128i nearest = SearchRecord(record, _mm_cvtsi32_si128(b | (g << 8) | (r << 16)), chosen);
    return {_mm_extract_epi16(nearest, 1), _mm_extract_epi16(chosen, 2), _mm_extract_epi16(chosen, 1),
            _mm_extract_epi16(chosen, 0)};
}

} // namespace

bool WideRowLoopAvailable()
{
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return supported;
}

Channels RunWideRow(const Kernel& kernel, int direction, const WideRow& row, int begin, int end)
{
    if (&kernel == &kSierra24A)
        return direction > 0 ? WideCandidateRow<kSierra24A, 1>(row).Run(begin, end)
                             : WideCandidateRow<kSierra24A, -1>(row).Run(begin, end);
    return direction > 0 ? WideCandidateRow<kFloydSteinberg, 1>(row).Run(begin, end)
                         : WideCandidateRow<kFloydSteinberg, -1>(row).Run(begin, end);
}

WideSlot SearchRecordWide(const CandidateRecord& record, int r, int g, int b) { return SearchRecordOnce(record, r, g, b); }

} // namespace zarvex
