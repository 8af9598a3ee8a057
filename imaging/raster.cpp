/*
 * Pixel blocks are made along one chain: the allocating calls pass through Allocated to Adopt, and
 * Adopt ends in Share, where a raster's fields are filled in. The shape is checked again at each
 * stage, since Adopt and Share can also be called directly, and a refusal at any stage comes back
 * as a null raster.
 */
#include "raster.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace zarvex {

namespace {

bool IsValidShape(int width, int height, int bytesPerPixel)
{
    return width > 0 && height > 0 && (bytesPerPixel == 1 || bytesPerPixel == 4);
}

} // namespace

std::ptrdiff_t Raster::StrideFor(int width, int bytesPerPixel)
{
    // Widened before multiplying, since width * 4 can overflow an int. Five 1-byte pixels take (5
    // + 3) / 4 * 4 = 8 bytes.
    return (static_cast<std::ptrdiff_t>(width) * bytesPerPixel + 3) / 4 * 4;
}

Raster Raster::Allocated(int width, int height, int bytesPerPixel, bool zeroed)
{
    if (!IsValidShape(width, height, bytesPerPixel))
        return {};
    const auto stride = static_cast<std::size_t>(StrideFor(width, bytesPerPixel));
    // Divides rather than multiplies, so that the test cannot overflow itself; stride is at least
    // 4 here because the width is positive.
    if (static_cast<std::size_t>(height) > std::numeric_limits<std::size_t>::max() / stride)
        return {};
    void* bits = zeroed ? std::calloc(static_cast<std::size_t>(height), stride)
                        : std::malloc(stride * static_cast<std::size_t>(height));
    if (bits == nullptr)
        return {};
    return Adopt(bits, width, height, bytesPerPixel, static_cast<std::ptrdiff_t>(stride), std::free);
}

Raster Raster::Zeroed(int width, int height, int bytesPerPixel)
{
    return Allocated(width, height, bytesPerPixel, true);
}

Raster Raster::Uninitialised(int width, int height, int bytesPerPixel)
{
    return Allocated(width, height, bytesPerPixel, false);
}

Raster Raster::Adopt(void* bits, int width, int height, int bytesPerPixel, std::ptrdiff_t stride, FreeFunction free)
{
    if (bits == nullptr)
        return {};
    if (!IsValidShape(width, height, bytesPerPixel) || stride < static_cast<std::ptrdiff_t>(width) * bytesPerPixel) {
        // Ownership passed in with the call, so a refusal has to give the memory back here.
        free(bits);
        return {};
    }
    std::shared_ptr<const void> owner;
    try {
        owner = std::shared_ptr<const void>(bits, free); // frees bits itself if it throws
    } catch (const std::bad_alloc&) {
        // bits is already freed at this point; freeing it here too would be a double free.
        return {};
    }
    return Share(static_cast<std::uint8_t*>(bits), width, height, bytesPerPixel, stride, std::move(owner));
}

Raster Raster::Share(std::uint8_t* bits, int width, int height, int bytesPerPixel, std::ptrdiff_t stride,
                     std::shared_ptr<const void> owner)
{
    // An empty owner is refused because nothing would then keep the rows alive.
    if (bits == nullptr || !owner || !IsValidShape(width, height, bytesPerPixel) ||
        stride < static_cast<std::ptrdiff_t>(width) * bytesPerPixel)
        return {};
    Raster raster;
    raster.owner_ = std::move(owner);
    raster.bits_ = bits;
    raster.width_ = width;
    raster.height_ = height;
    raster.bytesPerPixel_ = bytesPerPixel;
    raster.stride_ = stride;
    return raster;
}

} // namespace zarvex
