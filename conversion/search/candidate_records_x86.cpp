// NearestSlot with SSE2, which every x86-64 processor has. Built only for x86-64; checked against
// NearestSlotPortable for every colour by the exhaustive test.

#include "candidate_records.h"

#if !defined(__x86_64__) && !defined(_M_X64)
#error "this file is for x86-64 builds only"
#endif

#include <emmintrin.h>

namespace zarvex::search {

int NearestSlot(const CandidateRecord& record, int r, int g, int b)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i blueGreen = _mm_load_si128(reinterpret_cast<const __m128i*>(record.blue));
    const __m128i redIndex = _mm_load_si128(reinterpret_cast<const __m128i*>(record.red));
    auto axis = [](__m128i l, int v) {
        const __m128i c = _mm_set1_epi16(static_cast<short>(v));
        return _mm_max_epi16(_mm_sub_epi16(l, c), _mm_sub_epi16(c, l));
    };
    const __m128i distance = _mm_add_epi16(
        _mm_add_epi16(axis(_mm_unpacklo_epi8(redIndex, zero), r), axis(_mm_unpackhi_epi8(blueGreen, zero), g)),
        axis(_mm_unpacklo_epi8(blueGreen, zero), b));
    // distance * 8 + slot in each lane, as in NearestSlotPortable; the smallest wins.
    const __m128i slotNumbers = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
    __m128i key = _mm_or_si128(_mm_slli_epi16(distance, 3), slotNumbers);
    key = _mm_min_epi16(key, _mm_shuffle_epi32(key, _MM_SHUFFLE(1, 0, 3, 2)));
    key = _mm_min_epi16(key, _mm_shuffle_epi32(key, _MM_SHUFFLE(2, 3, 0, 1)));
    key = _mm_min_epi16(key, _mm_shufflelo_epi16(key, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(key) & 7;
}

} // namespace zarvex::search
