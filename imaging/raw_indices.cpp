#include "raw_indices.h"

#include <QBuffer>

namespace zarvex {

bool WriteRawIndices(QIODevice& device, const IndexedImage& image)
{
    // Row by row from the image's storage, which pads its rows: no copy of the whole image.
    for (int y = 0; y < image.Height(); ++y) {
        const char* row = reinterpret_cast<const char*>(image.RowBytes(y));
        if (device.write(row, image.Width()) != image.Width())
            return false;
    }
    return true;
}

QByteArray EncodeRawIndices(const IndexedImage& image)
{
    if (image.IsNull())
        return {};
    QByteArray out;
    out.reserve(static_cast<qsizetype>(image.Width()) * image.Height());
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!WriteRawIndices(buffer, image))
        return {};
    return out;
}

} // namespace zarvex
