#include "prebuilt_records.h"

namespace zarvex::search {

const CandidateRecord* PrebuiltRecordsFor(const Palette& palette)
{
    // Made on first use and never changed: threads may compare against it at once.
    static const Palette tv = [] {
        Palette p{};
        BuildTvPalette(p);
        return p;
    }();
    return palette == tv ? kPrebuiltTvRecords : nullptr;
}

} // namespace zarvex::search
