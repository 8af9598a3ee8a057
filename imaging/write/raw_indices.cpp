#include "raw_indices.h"

#include "buffered_writer.h"

#include <QBuffer>


namespace zarvex {

bool WriteRawIndices(QIODevice& device, const IndexedImage& image)
{
    // The image's storage pads its rows and holds them bottom-up, so the rows go out in file
    // order through one block: a tall, narrow image has millions of rows, and a write per row
    // would cost a system call per row.
    BufferedWriter out(device);
    for (int y = 0; y < image.Height(); ++y)
        out.Append(reinterpret_cast<const char*>(image.RowBytes(y)), static_cast<std::size_t>(image.Width()));
    return out.Finish();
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
