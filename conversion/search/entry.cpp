/*
 * Walks the 256 palette slots upwards, comparing each with the entries kept so far: a colour first
 * met in slot 3 and again in slot 9 is listed once, with index 3.
 */
#include "entry.h"

#include <algorithm>

namespace zarvex::search {

std::vector<Entry> DistinctEntries(const Palette& palette)
{
    std::vector<Entry> distinct;
    for (int n = 0; n < 256; ++n) {
        const RgbQuad& q = palette[static_cast<std::size_t>(n)];
        const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const Entry& e) {
            return e.red == q.red && e.green == q.green && e.blue == q.blue;
        });
        if (!seen)
            distinct.push_back({q.red, q.green, q.blue, static_cast<std::uint8_t>(n)});
    }
    return distinct;
}

} // namespace zarvex::search
