#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zarvex {

// The pixels of one picture in memory, without any knowledge of what they mean: width x height
// pixels of 1 or 4 bytes, each row Stride() bytes after the one before, row 0 first. Null, or
// holding one block of rows. Copies share the pixels (the last copy to go frees them), so a copy
// is cheap; a raster is written only by the code that made it, before it hands copies out, and
// by the decoder that owns it while its readers are told which rows are done.
//
// Every way of making one gives a null raster when the size is not positive or the memory
// cannot be had; none throws.
class Raster {
public:
    Raster() = default;

    // What a row of width pixels takes when it is made here: rounded up to a multiple of 4 bytes,
    // as a BMP stores its rows. 32-bit rows are width * 4.
    static std::ptrdiff_t StrideFor(int width, int bytesPerPixel);

    // Every byte zero, padding included. The memory comes zeroed from the allocator, so that a
    // large block's pages come from the kernel untouched and are only mapped as they are written.
    [[nodiscard]] static Raster Zeroed(int width, int height, int bytesPerPixel);
    // The bytes as the allocator leaves them, for a caller that writes every pixel.
    [[nodiscard]] static Raster Uninitialised(int width, int height, int bytesPerPixel);
    // Takes over memory that free(bits) gives back once the last copy goes (std::free, say). If
    // the raster cannot be made, free is called at once and the result is null.
    using FreeFunction = void (*)(void*);
    [[nodiscard]] static Raster Adopt(void* bits, int width, int height, int bytesPerPixel, std::ptrdiff_t stride,
                                      FreeFunction free);
    // Rows that belong to something else, which owner keeps alive as long as any copy lives.
    [[nodiscard]] static Raster Share(std::uint8_t* bits, int width, int height, int bytesPerPixel,
                                      std::ptrdiff_t stride, std::shared_ptr<const void> owner);

    bool IsNull() const { return bits_ == nullptr; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int BytesPerPixel() const { return bytesPerPixel_; }
    std::ptrdiff_t Stride() const { return stride_; }
    // All the rows, padding included, from row 0's first byte.
    std::size_t SizeInBytes() const { return static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_); }

    const std::uint8_t* Bits() const { return bits_; }
    const std::uint8_t* Row(int y) const { return bits_ + y * stride_; }
    // For the code that made the raster, or the decoder that owns it: every copy sees the write.
    std::uint8_t* MutableBits() const { return bits_; }
    std::uint8_t* MutableRow(int y) const { return bits_ + y * stride_; }

    // Whether another copy shares these pixels (tests, and writers that want to be sure).
    bool IsShared() const { return owner_.use_count() > 1; }

private:
    static Raster Allocated(int width, int height, int bytesPerPixel, bool zeroed);

    std::shared_ptr<const void> owner_;
    std::uint8_t* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int bytesPerPixel_ = 0;
    std::ptrdiff_t stride_ = 0;
};

} // namespace zarvex
