#include "indexed_image.h"

#include "image.h"

namespace zarvex {

bool IndexedImage::Create(int width, int height)
{
    Release();
    if (!IsAllowedImageSize(width, height))
        return false;
    // Zeroed memory straight from the allocator: a large block comes from the kernel already
    // zero and untouched, so no page is written before the conversion writes it.
    storage_ = Raster::Zeroed(width, height, 1);
    return !storage_.IsNull();
}

void IndexedImage::SetColorTable(int first, int count, const RgbQuad* entries)
{
    for (int i = 0; i < count; ++i) {
        const int n = first + i;
        if (n >= 0 && n < 256)
            colorTable_[static_cast<std::size_t>(n)] = entries[i];
    }
}

void IndexedImage::Release()
{
    storage_ = Raster();
    colorTable_ = ColorTable{};
}

} // namespace zarvex
