#include "indexed_image.h"

#include "image.h"

#include <cstdlib>

namespace zarvex {

bool IndexedImage::Create(int width, int height)
{
    Release();
    if (!IsAllowedImageSize(width, height))
        return false;
    // Zeroed memory straight from the allocator: a large block comes from the kernel already
    // zero and untouched, so no page is written before the conversion writes it.
    const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
    void* bytes = std::calloc(stride * static_cast<std::size_t>(height), 1);
    if (bytes == nullptr)
        return false;
    QImage storage(static_cast<uchar*>(bytes), width, height, static_cast<qsizetype>(stride), QImage::Format_Indexed8,
                   std::free, bytes);
    if (storage.isNull()) {
        std::free(bytes);
        return false;
    }
    storage.setColorTable(QList<QRgb>(256, qRgb(0, 0, 0)));
    storage_ = std::move(storage);
    return true;
}

void IndexedImage::SetColorTable(int first, int count, const RgbQuad* entries)
{
    for (int i = 0; i < count; ++i) {
        const int n = first + i;
        if (n >= 0 && n < 256)
            colorTable_[static_cast<std::size_t>(n)] = entries[i];
    }
    if (!storage_.isNull()) {
        QList<QRgb> table(256);
        for (std::size_t n = 0; n < 256; ++n)
            table[static_cast<qsizetype>(n)] = qRgb(colorTable_[n].red, colorTable_[n].green, colorTable_[n].blue);
        storage_.setColorTable(table);
    }
}

QImage IndexedImage::ToQImage() const
{
    if (storage_.isNull())
        return {};
    return storage_.mirrored(false, true);
}

void IndexedImage::Release()
{
    storage_ = QImage();
    colorTable_ = ColorTable{};
}

} // namespace zarvex
