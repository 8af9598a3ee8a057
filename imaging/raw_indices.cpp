#include "raw_indices.h"

#include <QBuffer>

#include <algorithm>
#include <cstring>

namespace zarvex {

namespace {

// What the rows are gathered into before each write. A write per row would cost a system call
// per row, and a tall, narrow image has millions of rows; a megabyte a write keeps the calls
// few while the buffer stays small beside the image.
constexpr qsizetype kGatherBytes = qsizetype{1} << 20;

} // namespace

bool WriteRawIndices(QIODevice& device, const IndexedImage& image)
{
    const qsizetype width = image.Width();
    if (width == 0)
        return true;
    const qsizetype total = width * image.Height();
    // The image's storage pads its rows and holds them bottom-up, so the rows are copied into
    // the buffer in file order; a row as wide as the buffer goes out on its own, without a copy.
    QByteArray gathered;
    if (width < kGatherBytes)
        gathered.resize(std::min(total, kGatherBytes - kGatherBytes % width));
    qsizetype used = 0;
    auto flush = [&] {
        const bool written = used == 0 || device.write(gathered.constData(), used) == used;
        used = 0;
        return written;
    };
    for (int y = 0; y < image.Height(); ++y) {
        const char* row = reinterpret_cast<const char*>(image.RowBytes(y));
        if (gathered.isEmpty()) {
            if (device.write(row, width) != width)
                return false;
            continue;
        }
        std::memcpy(gathered.data() + used, row, static_cast<std::size_t>(width));
        used += width;
        if (used == gathered.size() && !flush())
            return false;
    }
    return flush();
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
