#pragma once

// Error diffusion's search for a palette that is not a grid, where each choice waits on the one
// before. Cells of 8^3 colours each keep, in a record of half a cache line, up to eight entries
// that can be nearest in them (the pruning of CellSearch), with their colours: a choice reads the
// record once and works out the distances to all eight at once, instead of following the fine
// cell, its block and the palette one read after the other. The records a picture meets are
// many, so they are kept small: a channel in a byte, and whether a cell has its record yet in one
// bit. Slots past the cell's entries repeat its first one, which can only tie with it and so
// never wins. Where the pruning keeps more than eight, the record takes only the entries that are
// nearest to one of the cell's colours, in index order: for any colour of the cell its nearest
// entry, the lowest index among the equally near, is one of them. A cell with more than eight of
// those is searched through the fine cells.

#include "cells.h"
#include "entry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zarvex::search {

struct alignas(32) CandidateRecord {
    std::uint8_t blue[8], green[8]; // loaded together
    std::uint8_t red[8], index[8];  // loaded together
};

// The slot of the record's nearest entry to (r, g, b), each 0..255. Packing each distance with
// its slot, distance * 8 + slot, makes the smallest value the nearest entry and on equal
// distances the lowest slot, which is the lowest index, since the entries keep index order.
// This is the definition that the vector forms are checked against.
inline int NearestSlotPortable(const CandidateRecord& record, int r, int g, int b)
{
    int best = 0x7FFFFFFF;
    for (int slot = 0; slot < 8; ++slot) {
        const int distance =
            std::abs(record.red[slot] - r) + std::abs(record.green[slot] - g) + std::abs(record.blue[slot] - b);
        best = best < distance * 8 + slot ? best : distance * 8 + slot;
    }
    return best & 7;
}

// The same answer, with the processor's vector instructions where the build has a form for them
// (SSE2 on x86-64), else NearestSlotPortable.
int NearestSlot(const CandidateRecord& record, int r, int g, int b);

// The 8^3 cell of a colour, each channel 0..255: the index of its record.
constexpr std::size_t RecordCellOf(int r, int g, int b)
{
    return (static_cast<std::size_t>(r >> 3) << 10) | (static_cast<std::size_t>(g >> 3) << 5) | static_cast<std::size_t>(b >> 3);
}

class CandidateRecords;

// The records as the hot loops hold them, by value, so that nothing has to be reloaded per pixel.
struct RecordSearch {
    CandidateRecords* owner;
    const std::uint64_t* ready; // a bit per 8^3 cell: set once its record is filled
    const CandidateRecord* records;
    const RgbQuad* palette;

    bool HasRecord(std::size_t cell) const { return (ready[cell >> 6] >> (cell & 63)) & 1; }

    // The entry nearest to the colour clamped to 0..255, each channel from kLowestAdjusted to
    // kHighestAdjusted.
    inline NearestEntry ClampedNearestEntry(int r, int g, int b) const;
};

class CandidateRecords {
public:
    static constexpr std::size_t kCells = std::size_t{32} * 32 * 32; // of 8^3 colours

    // Searches the palette whose distinct entries cells holds; both must outlive the records.
    CandidateRecords(CellSearch& cells, const Palette& palette);
    // Searches palette through a table of kCells records that are all filled already (see
    // prebuilt_records.h): nothing is filled, so any number of threads may search at once.
    CandidateRecords(const CandidateRecord* complete, const Palette& palette);

    RecordSearch Search() { return {this, ready_, records_, palette_->data()}; }

    // Fills the cell's record if it can hold the cell's entries: false when it cannot.
    [[nodiscard]] bool Fill(std::size_t cell);
    const CandidateRecord& Record(std::size_t cell) const { return records_[cell]; }

    // The nearest entry to (r, g, b), each 0..255, for a colour whose record is not filled yet:
    // filled now, or, where the cell has too many entries, through the cells.
    NearestEntry FillAndFind(std::size_t cell, int r, int g, int b);

private:
    // The entries that are nearest to one of the cell's colours, in index order.
    std::vector<Entry> Winners(int r, int g, int b);

    CellSearch* cells_; // null over a complete table
    const Palette* palette_;
    std::vector<std::uint64_t> readyBits_;     // see RecordSearch::ready; empty over a complete table
    const std::uint64_t* ready_;
    std::vector<bool> tooManyCandidates_;      // cells found to have more than eight
    std::unique_ptr<CandidateRecord[]> filled_; // allocated untouched: filled as met
    const CandidateRecord* records_;           // filled_, or the complete table
    std::vector<Entry> scratch_;               // the entries kept for the record being filled
};

inline NearestEntry RecordSearch::ClampedNearestEntry(int r, int g, int b) const
{
    r = Clamped(r);
    g = Clamped(g);
    b = Clamped(b);
    const std::size_t cell = RecordCellOf(r, g, b);
    if (!HasRecord(cell)) [[unlikely]]
        return owner->FillAndFind(cell, r, g, b);
    const CandidateRecord& record = records[cell];
    const int slot = NearestSlot(record, r, g, b);
    return {record.index[slot], record.red[slot], record.green[slot], record.blue[slot]};
}

} // namespace zarvex::search
