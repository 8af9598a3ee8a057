#pragma once

#include "color.h"
#include "raster.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zarvex {

class PagePopulator;

// The mapping of an image's pages from a second thread, ahead of a writer, for as long as it
// lives (see IndexedImage::MapPagesForTopDownWrites). Moving it hands the mapping on; its
// destructor stops the thread and waits for it.
class PageMapping {
public:
    PageMapping(PageMapping&&) noexcept;
    PageMapping& operator=(PageMapping&&) noexcept;
    ~PageMapping();

    // Whether a thread maps the pages.
    bool Running() const;

private:
    friend class IndexedImage;
    explicit PageMapping(std::unique_ptr<PagePopulator> populator);
    std::unique_ptr<PagePopulator> populator_;
};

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

    bool IsNull() const { return storage_.IsNull(); }
    int Width() const { return storage_.Width(); }
    int Height() const { return storage_.Height(); }
    std::ptrdiff_t Stride() const { return storage_.Stride(); }
    std::ptrdiff_t Pitch() const { return -Stride(); }

    // The image is written only by the conversion that made it, before any copy is taken.
    std::uint8_t* TopRow() { return storage_.IsNull() ? nullptr : storage_.MutableRow(Height() - 1); }
    const std::uint8_t* TopRow() const { return storage_.IsNull() ? nullptr : storage_.Row(Height() - 1); }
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

    // The raw storage in one block, bottom row first and each row with its zeroed padding, for
    // writers that want the BMP row order. Empty when the image is.
    std::span<const std::uint8_t> BottomUpBytes() const { return {storage_.Bits(), storage_.SizeInBytes()}; }

    // For a writer that fills the image from the top row down, which is the end of the
    // bottom-up storage: the storage's pages are mapped from a second thread, from that end
    // backwards, ahead of the writer, for as long as the returned object lives. It must not
    // outlive the image's storage, so it is dropped before the image is released or created
    // again.
    [[nodiscard]] PageMapping MapPagesForTopDownWrites() const;

    void Release();

private:
    Raster storage_; // memory row r holds image row Height() - 1 - r
    ColorTable colorTable_{};
};

} // namespace zarvex
