#pragma once

// Candidate records made when the program is built. The TV palette is the one fixed palette that
// is not a grid, and its records took a conversion milliseconds to fill, more than a small
// picture's whole mapping: the build fills every record once, with the very search that fills
// them at run time (make_prebuilt_records.cpp), and the program reads them as constant data. A
// small conversion then pays nothing to set its search up, and all workers read the same table.

#include "candidate_records.h"

namespace zarvex::search {

// The TV palette's records, every cell filled; made by the build.
extern const CandidateRecord kPrebuiltTvRecords[CandidateRecords::kCells];

// The complete table of records for palette when the build made one, else null.
[[nodiscard]] const CandidateRecord* PrebuiltRecordsFor(const Palette& palette);

} // namespace zarvex::search
