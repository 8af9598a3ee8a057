#pragma once

#include "palette.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// GCC and Clang compile SSE4.1 code for single functions, chosen at run time on processors that
// have it.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZARVEX_HAS_SSE41_SEARCH 1
#include <immintrin.h>
#endif

namespace zarvex {

// The index of the palette entry nearest to colour c: the smallest sum of the three absolute
// channel differences, the lowest index on equal distances. This plain scan over all 256
// entries is the definition; PaletteMatcher gives the same answer faster.
std::uint8_t FindNearestPaletteIndex(ColorRef c, const Palette& palette);

// The chosen entry: its index and its colour, which error diffusion needs next.
struct NearestEntry {
    std::uint8_t index;
    int red, green, blue;
};

// The range of channel values that error diffusion can ask about before clamping. A slot of a
// pass receives at most one share per tap of its kernel, over both scan directions: 32 times an
// error of at most 255 in 16ths for Floyd-Steinberg, 8 times in 4ths for Sierra-2-4A, so a sum
// moves a channel by at most 510 either way.
inline constexpr int kLowestAdjusted = -510;
inline constexpr int kHighestAdjusted = 255 + 510;

// An exact, fast form of FindNearestPaletteIndex for one palette, built once per conversion.
// It returns what the plain scan returns for every 24-bit colour (a test checks all 2^24):
//  - a palette whose distinct colours form a full grid of per-channel levels, with indices
//    rising along each channel (Tavo2, VGA), is searched channel by channel: with a distance
//    that is a plain sum over channels, the nearest grid point is the nearest level in each
//    channel, and the lowest level on a tie gives the lowest index;
//  - any other palette (TV) is searched through cells of the colour cube. A cell keeps the
//    entries that can be nearest somewhere in it: those whose smallest distance to the cell is
//    at most the smallest largest distance of any entry; any other entry is farther than that
//    one everywhere in the cell. Kept in index order and scanned with the same strict
//    comparison, they give the same index. Coarse cells of 16^3 colours are pruned from the
//    whole palette, fine cells of 4^3 from their coarse cell's list; a fine cell left with one
//    entry answers at once, any other gets its 64 answers worked out once. Cells are filled
//    when first met, so a picture pays only for the colours it has. Error diffusion searches
//    such a palette through larger cells that keep their few candidates' colours at hand (see
//    Candidates).
class PaletteMatcher {
public:
    explicit PaletteMatcher(const Palette& palette);

    // The chosen entry for a colour. For a grid the channel tables give each channel's nearest
    // level directly, so the error that dithering passes on does not wait for the index.
    NearestEntry Find(int red, int green, int blue)
    {
        return grid_ ? Grid().FindUnclamped(red, green, blue) : CellSearch().FindUnclamped(red, green, blue);
    }
    std::uint8_t Nearest(int red, int green, int blue)
    {
        return grid_ ? Grid().Nearest(red, green, blue) : CellIndex(red, green, blue);
    }
    std::uint8_t operator()(ColorRef c) { return Nearest(RedOf(c), GreenOf(c), BlueOf(c)); }

    const Palette& GetPalette() const { return palette_; }

    // The hot loops of a conversion take the search apart once, so that nothing of it has to be
    // reloaded from the matcher per pixel: the grid search is four tables, the cell search the
    // matcher itself.
    // Each channel table holds, for a channel value, the nearest level's offset into the index
    // table in the upper 16 bits and the level itself in the lower 16. The tables also cover the
    // values from kLowestAdjusted to kHighestAdjusted, answering as for 0 below the range and as
    // for 255 above it, so error diffusion needs no clamping before it looks a colour up.
    struct GridTables {
        const std::uint32_t* red;   // indexed by value - kLowestAdjusted
        const std::uint32_t* green;
        const std::uint32_t* blue;
        const std::uint8_t* index;
        // Any channel value from kLowestAdjusted to kHighestAdjusted, clamped to 0..255.
        NearestEntry FindUnclamped(int r, int g, int b) const
        {
            const std::uint32_t lr = red[r - kLowestAdjusted], lg = green[g - kLowestAdjusted], lb = blue[b - kLowestAdjusted];
            return {index[(lr >> 16) + (lg >> 16) + (lb >> 16)], static_cast<int>(lr & 0xFFFF),
                    static_cast<int>(lg & 0xFFFF), static_cast<int>(lb & 0xFFFF)};
        }
        std::uint8_t Nearest(int r, int g, int b) const
        {
            return index[(red[r - kLowestAdjusted] >> 16) + (green[g - kLowestAdjusted] >> 16) +
                         (blue[b - kLowestAdjusted] >> 16)];
        }
    };
    bool IsGrid() const { return grid_; }
    GridTables Grid() const { return {redLevel_.data(), greenLevel_.data(), blueLevel_.data(), gridIndex_.data()}; }

    struct Cells {
        PaletteMatcher* matcher;
        const RgbQuad* palette;
        NearestEntry FindUnclamped(int r, int g, int b) const
        {
            auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
            const std::uint8_t index = matcher->CellIndex(clamp(r), clamp(g), clamp(b));
            return {index, palette[index].red, palette[index].green, palette[index].blue};
        }
        std::uint8_t Nearest(int r, int g, int b) const { return matcher->CellIndex(r, g, b); }
    };
    Cells CellSearch() { return {this, palette_.data()}; }

    // Error diffusion's search for a palette that is not a grid, where each choice waits on the
    // one before. Cells of 8^3 colours each keep, in a record of half a cache line, up to eight
    // entries that can be nearest in them (the same pruning as for the other cells), with their
    // colours: a choice reads the record once and works out the distances to all eight at once,
    // instead of following the fine cell, its block and the palette one read after the other.
    // The records a picture meets are many, so they are kept small: a channel in a byte, and
    // whether a cell has its record yet in one bit. Packing each distance with its slot,
    // distance * 8 + slot, makes the smallest value the nearest entry and on equal distances the
    // lowest slot, which is the lowest index, since the entries keep index order. Slots past the
    // cell's entries repeat its first one, which can only tie with it and so never wins. Where
    // the pruning keeps more than eight, the record takes only the entries that are nearest to
    // one of the cell's colours, in index order: for any colour of the cell its nearest entry,
    // the lowest index among the equally near, is one of them. A cell with more than eight of
    // those is searched through the fine cells.
    struct alignas(32) CandidateRecord {
        std::uint8_t blue[8], green[8]; // loaded together
        std::uint8_t red[8], index[8];  // loaded together
    };
    struct Candidates {
        PaletteMatcher* matcher;
        const std::uint64_t* ready; // a bit per 8^3 cell: set once its record is filled
        const CandidateRecord* records;
        const RgbQuad* palette;
        bool HasRecord(std::size_t cell) const { return HasRecord(ready, cell); }
        static bool HasRecord(const std::uint64_t* ready, std::size_t cell) { return (ready[cell >> 6] >> (cell & 63)) & 1; }
        NearestEntry FindUnclamped(int r, int g, int b) const
        {
            auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
            r = clamp(r);
            g = clamp(g);
            b = clamp(b);
            const std::size_t cell = RecordCell(r, g, b);
            if (!HasRecord(cell)) [[unlikely]] {
                if (!matcher->FillRecord(cell)) {
                    const std::uint8_t index = matcher->CellIndex(r, g, b);
                    return {index, palette[index].red, palette[index].green, palette[index].blue};
                }
            }
            const CandidateRecord& record = records[cell];
            const int slot = NearestSlot(record, r, g, b);
            return {record.index[slot], record.red[slot], record.green[slot], record.blue[slot]};
        }
    };
    // The 8^3 cell of a colour, each channel 0..255: the index into Candidates' records.
    static std::size_t RecordCell(int r, int g, int b)
    {
        return (static_cast<std::size_t>(r >> 3) << 10) | (static_cast<std::size_t>(g >> 3) << 5) |
               static_cast<std::size_t>(b >> 3);
    }
    Candidates CandidateSearch() { return {this, recordReady_.data(), records_.get(), palette_.data()}; }

    // The slot of the record's nearest entry to (r, g, b), each 0..255.
    static int NearestSlot(const CandidateRecord& record, int r, int g, int b)
    {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i blueGreen = _mm_load_si128(reinterpret_cast<const __m128i*>(record.blue));
        const __m128i redIndex = _mm_load_si128(reinterpret_cast<const __m128i*>(record.red));
        auto axis = [](__m128i l, int v) {
            const __m128i c = _mm_set1_epi16(static_cast<short>(v));
            return _mm_max_epi16(_mm_sub_epi16(l, c), _mm_sub_epi16(c, l));
        };
        const __m128i distance = _mm_add_epi16(_mm_add_epi16(axis(_mm_unpacklo_epi8(redIndex, zero), r),
                                                             axis(_mm_unpackhi_epi8(blueGreen, zero), g)),
                                               axis(_mm_unpacklo_epi8(blueGreen, zero), b));
        const __m128i slotNumbers = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
        __m128i key = _mm_or_si128(_mm_slli_epi16(distance, 3), slotNumbers);
        key = _mm_min_epi16(key, _mm_shuffle_epi32(key, _MM_SHUFFLE(1, 0, 3, 2)));
        key = _mm_min_epi16(key, _mm_shuffle_epi32(key, _MM_SHUFFLE(2, 3, 0, 1)));
        key = _mm_min_epi16(key, _mm_shufflelo_epi16(key, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(key) & 7;
#else
        int best = 0x7FFFFFFF;
        for (int slot = 0; slot < 8; ++slot) {
            const int distance = std::abs(record.red[slot] - r) + std::abs(record.green[slot] - g) +
                                 std::abs(record.blue[slot] - b);
            best = std::min(best, distance * 8 + slot);
        }
        return best & 7;
#endif
    }

#if defined(ZARVEX_HAS_SSE41_SEARCH)
    // NearestSlot with SSE4.1, in the form error diffusion's vector row loop works in: the
    // colour's channels, each 0..255, are the bytes 0 (blue), 1 (green) and 2 (red) of clamped.
    // Returns phminposuw's answer, the smallest distance in 16-bit lane 0 and its slot in lane 1
    // (the lowest slot on a tie), and sets lanes 0, 1 and 2 of chosen to that entry's blue,
    // green and red, picked out of the record by byte shuffles.
    __attribute__((target("sse4.1"))) static __m128i SearchRecordSse41(const CandidateRecord& record, __m128i clamped,
                                                                      __m128i& chosen)
    {
        const __m128i blueGreen = _mm_load_si128(reinterpret_cast<const __m128i*>(record.blue));
        const __m128i redIndex = _mm_load_si128(reinterpret_cast<const __m128i*>(record.red));
        const __m128i zero = _mm_setzero_si128();
        // The distances are worked out in 16-bit lanes from the record's widened channels, which
        // error diffusion's row loop widens too for the next pixel's colours: inlined there, the
        // two share them. The colour's blue, green and red, each to all eight lanes:
        const __m128i colourBlue = _mm_shuffle_epi8(clamped, _mm_set1_epi16(static_cast<short>(0x8000)));
        const __m128i colourGreen = _mm_shuffle_epi8(clamped, _mm_set1_epi16(static_cast<short>(0x8001)));
        const __m128i colourRed = _mm_shuffle_epi8(clamped, _mm_set1_epi16(static_cast<short>(0x8002)));
        const __m128i distance =
            _mm_add_epi16(_mm_add_epi16(_mm_abs_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(blueGreen, zero), colourBlue)),
                                        _mm_abs_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(blueGreen, zero), colourGreen))),
                          _mm_abs_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(redIndex, zero), colourRed)));
        const __m128i nearest = _mm_minpos_epu16(distance);
        chosen = PickSlotBytes(nearest, blueGreen, redIndex);
        return nearest;
    }

    // With phminposuw's answer nearest, picks the nearest slot s out of the record's two halves:
    // byte s of blueGreen to byte 0, byte s + 8 to byte 2, byte s of redIndex to byte 4, as the
    // 16-bit lanes 0, 1 and 2. A shuffle control byte with its top bit set gives 0.
    __attribute__((target("sse4.1"))) static __m128i PickSlotBytes(__m128i nearest, __m128i blueGreen, __m128i redIndex)
    {
        const __m128i slot = _mm_shuffle_epi8(nearest, _mm_set1_epi8(2));
        const __m128i fromBlueGreen = _mm_setr_epi8(0, -128, 8, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                                    -128, -128, -128);
        const __m128i fromRed = _mm_setr_epi8(-128, -128, -128, -128, 0, -128, -128, -128, -128, -128, -128, -128, -128,
                                              -128, -128, -128);
        return _mm_or_si128(_mm_shuffle_epi8(blueGreen, _mm_add_epi8(slot, fromBlueGreen)),
                            _mm_shuffle_epi8(redIndex, _mm_add_epi8(slot, fromRed)));
    }
#endif

private:
    struct Entry {
        std::int16_t red, green, blue;
        std::uint8_t index;
    };

    std::uint8_t CellIndex(int red, int green, int blue)
    {
        const std::size_t cell = (static_cast<std::size_t>(red >> 2) << 12) |
                                 (static_cast<std::size_t>(green >> 2) << 6) | static_cast<std::size_t>(blue >> 2);
        std::uint32_t block = fine_[cell];
        if (block == kUnknownCell) [[unlikely]]
            block = FillFineCell(cell);
        // Every known cell, mixed or not, answers through its block of 64, so the lookup has no
        // branch that depends on the colour.
        return blocks_[block + static_cast<std::uint32_t>(((red & 3) << 4) | ((green & 3) << 2) | (blue & 3))];
    }

    static constexpr std::uint32_t kUnknownCell = 0xFFFFFFFFu;

    bool TryBuildGrid(const std::vector<Entry>& distinct);
    std::uint32_t FillFineCell(std::size_t cell);
    // Fills the cell's record if it can hold the cell's entries: false when it cannot.
    bool FillRecord(std::size_t cell);
    const std::vector<Entry>& CoarseList(std::size_t coarseCell);
    // The entries of candidates that can be nearest to some colour of the box [lo, lo + size).
    static void Prune(const std::vector<Entry>& candidates, int loR, int loG, int loB, int size, std::vector<Entry>& kept);

    Palette palette_;
    bool grid_ = false;
    // Grid search: see GridTables.
    static constexpr std::size_t kLevelTableSize = kHighestAdjusted - kLowestAdjusted + 1;
    std::array<std::uint32_t, kLevelTableSize> redLevel_{}, greenLevel_{}, blueLevel_{};
    std::vector<std::uint8_t> gridIndex_;
    // Cell search.
    std::vector<Entry> distinct_;
    std::vector<std::vector<Entry>> coarse_; // 16^3 cells
    std::vector<bool> coarseFilled_;
    std::vector<std::uint32_t> fine_;        // 64^3 cells: kUnknownCell, or the offset of the cell's block
    std::vector<Entry> scratch_;             // the entries kept for the fine cell being filled
    std::vector<int> axisDistance_;          // their distances along each axis, 12 an entry
    static constexpr std::size_t kRecordCells = std::size_t{32} * 32 * 32; // of 8^3 colours
    std::vector<std::uint64_t> recordReady_;         // see Candidates::ready
    std::vector<bool> tooManyCandidates_;            // cells found to have more than eight
    std::unique_ptr<CandidateRecord[]> records_;     // allocated untouched: filled as met
    std::vector<std::uint8_t> blocks_;       // 64 answers a block, in (r & 3, g & 3, b & 3) order; block n
                                             // below 256 answers n everywhere, for cells of one entry
};

} // namespace zarvex
