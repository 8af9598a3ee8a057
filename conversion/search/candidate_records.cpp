/*
 * Keeps, for each cell of 8 by 8 by 8 colours, a record of up to eight palette entries among which
 * the nearest one is found. A table is either complete from the start or filled cell by cell from
 * a CellSearch as colours are met. A cell with more than eight possible winners gets no record,
 * and its colours are answered by the CellSearch instead.
 */
#include "candidate_records.h"

#include <array>

namespace zarvex::search {

#if !defined(ZARVEX_X86_VECTOR)
int NearestSlot(const CandidateRecord& record, int r, int g, int b) { return NearestSlotPortable(record, r, g, b); }
#endif

namespace {

// The ready bits of a complete table: every record is there.
constexpr auto kAllReady = [] {
    std::array<std::uint64_t, CandidateRecords::kCells / 64> bits{};
    bits.fill(~std::uint64_t{0});
    return bits;
}();

} // namespace

// Keeps pointers to cells and palette, so both must outlive this object. ready_ points into the
// storage of readyBits_, which therefore must not be resized.
CandidateRecords::CandidateRecords(CellSearch& cells, const Palette& palette)
    : cells_(&cells), palette_(&palette), readyBits_(kCells / 64, 0), ready_(readyBits_.data()),
      tooManyCandidates_(kCells, false), filled_(new CandidateRecord[kCells]), records_(filled_.get())
{
}

// filled_ stays null here, which is how Fill recognises a complete table; cells_ is null too and
// must not be used.
CandidateRecords::CandidateRecords(const CandidateRecord* complete, const Palette& palette)
    : cells_(nullptr), palette_(&palette), ready_(kAllReady.data()), records_(complete)
{
}

// Tries all 512 colours of the cell whose lowest corner is r, g, b, and returns the entries that
// win at least one, in the order of Distinct().
std::vector<Entry> CandidateRecords::Winners(int r, int g, int b)
{
    // Found colour by colour through the fine cells, which the search caches anyway.
    std::array<bool, 256> wins{};
    for (int dr = 0; dr < 8; ++dr)
        for (int dg = 0; dg < 8; ++dg)
            for (int db = 0; db < 8; ++db)
                wins[cells_->Nearest(r + dr, g + dg, b + db)] = true;
    std::vector<Entry> winners;
    for (const Entry& e : cells_->Distinct())
        if (wins[e.index])
            winners.push_back(e);
    return winners;
}

bool CandidateRecords::Fill(std::size_t cell)
{
    if (!filled_)
        return true; // a complete table has every record
    // The failure is remembered so that the 512 searches are not repeated for each colour of this
    // cell.
    if (tooManyCandidates_[cell])
        return false;
    // The cell number holds five bits per channel, red highest. Cell 1091 is 1 * 1024 + 2 * 32 +
    // 3, so its corner is 8, 16, 24.
    const int r = static_cast<int>(cell >> 10) * 8;
    const int g = static_cast<int>((cell >> 5) & 31) * 8;
    const int b = static_cast<int>(cell & 31) * 8;
    std::vector<Entry>& kept = scratch_;
    cells_->Candidates(r, g, b, 8, kept);
    // The pruning keeps every entry that might be nearest somewhere in the cell, and so more
    // than are. Those that are often fit after all.
    std::vector<Entry> winners;
    if (kept.size() > 8) {
        winners = Winners(r, g, b);
        if (winners.size() > 8) {
            tooManyCandidates_[cell] = true;
            return false;
        }
    }
    // winners is empty only when pruning alone left eight entries or fewer.
    const std::vector<Entry>& entries = winners.empty() ? kept : winners;
    CandidateRecord& record = filled_[cell];
    for (std::size_t slot = 0; slot < 8; ++slot) {
        // Spare slots repeat the first entry, so a search over all eight can find nothing that is
        // not a candidate.
        const Entry& e = entries[slot < entries.size() ? slot : 0];
        record.red[slot] = static_cast<std::uint8_t>(e.red);
        record.green[slot] = static_cast<std::uint8_t>(e.green);
        record.blue[slot] = static_cast<std::uint8_t>(e.blue);
        record.index[slot] = e.index;
    }
    // Set only once the record is written. Cell 70 is bit 6 of word 1.
    readyBits_[cell >> 6] |= std::uint64_t{1} << (cell & 63);
    return true;
}

NearestEntry CandidateRecords::FillAndFind(std::size_t cell, int r, int g, int b)
{
    if (Fill(cell)) {
        const CandidateRecord& record = records_[cell];
        const int slot = NearestSlot(record, r, g, b);
        return {record.index[slot], record.red[slot], record.green[slot], record.blue[slot]};
    }
    // Only a table filled on demand gets here, so cells_ is not null.
    const std::uint8_t index = cells_->Nearest(r, g, b);
    const RgbQuad& e = (*palette_)[index];
    return {index, e.red, e.green, e.blue};
}

} // namespace zarvex::search
