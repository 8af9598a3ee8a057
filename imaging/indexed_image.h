#pragma once

#include "color.h"
#include "page_populator.h"

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace zarvex {

// An 8-bit image with a 256-entry colour table, stored bottom-up as a BMP stores it: each row
// is the width rounded up to a multiple of 4 bytes (the stride), the bottom row first in memory.
// Rows are reached from the top row's first byte through a negative pitch: pixel (x, y), y = 0
// the top row, is at TopRow() + y * Pitch() + x.
class IndexedImage {
public:
    // Makes a width x height image, every pixel byte (padding included) and every colour-table
    // entry zero. False, and the image left empty, when the size is not allowed or the memory
    // cannot be had.
    [[nodiscard]] bool Create(int width, int height);

    bool IsNull() const { return storage_.isNull(); }
    int Width() const { return storage_.width(); }
    int Height() const { return storage_.height(); }
    std::ptrdiff_t Stride() const { return storage_.bytesPerLine(); }
    std::ptrdiff_t Pitch() const { return -Stride(); }

    std::uint8_t* TopRow() { return storage_.isNull() ? nullptr : storage_.scanLine(Height() - 1); }
    const std::uint8_t* TopRow() const
    {
        return storage_.isNull() ? nullptr : storage_.constScanLine(Height() - 1);
    }
    std::uint8_t* RowBytes(int y) { return TopRow() + y * Pitch(); }
    const std::uint8_t* RowBytes(int y) const { return TopRow() + y * Pitch(); }

    // Sets count entries from entry first; entries outside 0..255 are ignored.
    void SetColorTable(int first, int count, const RgbQuad* entries);
    const ColorTable& GetColorTable() const { return colorTable_; }

    std::uint8_t ReadIndex(int x, int y) const { return RowBytes(y)[x]; }
    // The colour-matching pixel write: stores the index that nearest(c) chooses for the colour.
    template <typename NearestRule>
    void WritePixel(int x, int y, ColorRef c, NearestRule&& nearest)
    {
        RowBytes(y)[x] = nearest(c);
    }

    // The image upright as a QImage (Format_Indexed8, the colour table opaque): what is shown
    // on screen and handed to Qt's writers. A copy; null if its memory cannot be had.
    QImage ToQImage() const;
    // The raw storage, bottom row first, for writers that want the BMP row order.
    const QImage& BottomUpStorage() const { return storage_; }

    // For a writer that fills the image from the top row down, which is the end of the
    // bottom-up storage: the storage's pages are mapped from a second thread, from that end
    // backwards, ahead of the writer, for as long as the returned object lives (see
    // PagePopulator). It must not outlive the image's storage, so it is dropped before the image
    // is released or created again.
    [[nodiscard]] PagePopulator MapPagesForTopDownWrites() const
    {
        const auto bytes = static_cast<std::size_t>(storage_.sizeInBytes());
        return PagePopulator(storage_.isNull() ? nullptr : storage_.constBits(), bytes, 0);
    }

    void Release();

private:
    QImage storage_; // memory row r holds image row Height() - 1 - r
    ColorTable colorTable_{};
};

} // namespace zarvex
