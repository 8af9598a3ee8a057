// Every 24-bit colour, for each hardware palette: the matcher the conversion uses per pixel
// gives what the plain scan gives, and so does error diffusion's search where it has its own,
// in its portable and its SSE4.1 forms.

#include "conversion/nearest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zarvex {
namespace {

#if defined(ZARVEX_HAS_SSE41_SEARCH)
// Whether the SSE4.1 search of the colour's record picks the entry that the record's portable
// search picks, and picks out its colour. The record must have been filled.
__attribute__((target("sse4.1"))) bool Sse41SearchAgrees(const PaletteMatcher::CandidateRecord& record, int red, int green,
                                                         int blue)
{
    __m128i chosen;
    const __m128i nearest =
        PaletteMatcher::SearchRecordSse41(record, _mm_cvtsi32_si128(blue | (green << 8) | (red << 16)), chosen);
    const int slot = PaletteMatcher::NearestSlot(record, red, green, blue);
    return _mm_extract_epi16(nearest, 1) == slot && _mm_extract_epi16(chosen, 0) == record.blue[slot] &&
           _mm_extract_epi16(chosen, 1) == record.green[slot] && _mm_extract_epi16(chosen, 2) == record.red[slot];
}
#endif

class ExhaustiveTest : public ::testing::TestWithParam<PaletteMode> {};

TEST_P(ExhaustiveTest, MatcherEqualsPlainScanForEveryColour)
{
    Palette palette{};
    BuildPalette(GetParam(), palette);
    // One matcher per thread: the matcher fills its cells as it meets them and is not shared.
    const unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::atomic<long long> mismatches{0};
    std::atomic<std::uint32_t> firstMismatch{0xFFFFFFFF};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            PaletteMatcher matcher(palette);
            // Error diffusion searches a palette that is not a grid its own way.
            PaletteMatcher diffusion(palette);
            const bool grid = diffusion.IsGrid();
            const PaletteMatcher::Candidates search = grid ? PaletteMatcher::Candidates{} : diffusion.CandidateSearch();
#if defined(ZARVEX_HAS_SSE41_SEARCH)
            // Error diffusion's vector row loop searches the same records with the SSE4.1 search.
            const bool sse41 = __builtin_cpu_supports("sse4.1");
#endif
            for (std::uint32_t red = t; red < 256; red += threads)
                for (std::uint32_t gb = 0; gb < 65536; ++gb) {
                    const ColorRef c = red | (gb << 8);
                    const std::uint8_t expected = FindNearestPaletteIndex(c, palette);
                    bool same = matcher(c) == expected;
                    if (!grid) {
                        const NearestEntry e = search.FindUnclamped(RedOf(c), GreenOf(c), BlueOf(c));
                        same = same && e.index == expected && e.red == palette[expected].red &&
                               e.green == palette[expected].green && e.blue == palette[expected].blue;
#if defined(ZARVEX_HAS_SSE41_SEARCH)
                        const std::size_t cell = PaletteMatcher::RecordCell(RedOf(c), GreenOf(c), BlueOf(c));
                        if (sse41 && search.HasRecord(cell))
                            same = same && Sse41SearchAgrees(search.records[cell], RedOf(c), GreenOf(c), BlueOf(c));
#endif
                    }
                    if (!same && mismatches++ == 0)
                        firstMismatch = c;
                }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(mismatches.load(), 0) << "first at colour 0x" << std::hex << firstMismatch.load();
}

std::string PaletteName(const ::testing::TestParamInfo<PaletteMode>& info)
{
    static const char* const names[] = {"Tavo2", "Vga", "Tv"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Palettes, ExhaustiveTest,
                         ::testing::Values(PaletteMode::Tavo2, PaletteMode::Vga, PaletteMode::Tv), PaletteName);

} // namespace
} // namespace zarvex
