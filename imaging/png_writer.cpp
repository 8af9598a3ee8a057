#include "png_writer.h"

#include "png_format.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zarvex {

namespace {

// Long image data is split over several IDAT chunks, each far below the format's limit.
constexpr qsizetype kIdatChunkSize = 1 << 20;

void AppendU32BigEndian(QByteArray& out, std::uint32_t v)
{
    out.append(static_cast<char>((v >> 24) & 0xFF));
    out.append(static_cast<char>((v >> 16) & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
    out.append(static_cast<char>(v & 0xFF));
}

// A chunk: its data length, the four-letter type, the data and the CRC of type and data.
void AppendChunk(QByteArray& out, const char (&type)[5], const char* data, qsizetype size)
{
    AppendU32BigEndian(out, static_cast<std::uint32_t>(size));
    out.append(type, 4);
    out.append(data, size);
    AppendU32BigEndian(out, PngChunkCrc(type, data, static_cast<std::size_t>(size)));
}

void AppendHeaderChunk(QByteArray& out, const IndexedImage& image)
{
    QByteArray header;
    AppendU32BigEndian(header, static_cast<std::uint32_t>(image.Width()));
    AppendU32BigEndian(header, static_cast<std::uint32_t>(image.Height()));
    header.append(char(8)); // bit depth
    header.append(char(3)); // colour type: palette indices
    header.append(char(0)); // compression: deflate
    header.append(char(0)); // filtering: the adaptive set
    header.append(char(0)); // no interlace
    AppendChunk(out, "IHDR", header.constData(), header.size());
}

void AppendPaletteChunk(QByteArray& out, const IndexedImage& image)
{
    QByteArray palette;
    palette.reserve(256 * 3);
    for (const RgbQuad& e : image.GetColorTable()) {
        palette.append(static_cast<char>(e.red));
        palette.append(static_cast<char>(e.green));
        palette.append(static_cast<char>(e.blue));
    }
    AppendChunk(out, "PLTE", palette.constData(), palette.size());
}

// The rows as the image data holds them before compression: each row a filter-type byte (0,
// none) and its indices, top row first. Empty when they would not fit in memory.
QByteArray FilteredRows(const IndexedImage& image)
{
    const int width = image.Width();
    const std::uint64_t size = (static_cast<std::uint64_t>(width) + 1) * static_cast<std::uint64_t>(image.Height());
    if (size > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max() / 2))
        return {};
    QByteArray raw;
    raw.resize(static_cast<qsizetype>(size));
    if (raw.size() != static_cast<qsizetype>(size))
        return {};
    char* p = raw.data();
    for (int y = 0; y < image.Height(); ++y) {
        *p++ = 0;
        const std::uint8_t* row = image.RowBytes(y);
        std::copy(row, row + width, reinterpret_cast<std::uint8_t*>(p));
        p += width;
    }
    return raw;
}

// The zlib stream of the rows: qCompress gives the length of its input in 4 big-endian bytes,
// then exactly the stream that the image data chunks hold. Empty on failure.
QByteArray CompressedRows(const IndexedImage& image)
{
    QByteArray compressed = qCompress(FilteredRows(image));
    if (compressed.size() <= 4)
        return {};
    compressed.remove(0, 4); // in place: no second copy of the stream
    return compressed;
}

void AppendImageDataChunks(QByteArray& out, const QByteArray& zlib)
{
    for (qsizetype at = 0; at < zlib.size(); at += kIdatChunkSize)
        AppendChunk(out, "IDAT", zlib.constData() + at, std::min(kIdatChunkSize, zlib.size() - at));
}

} // namespace

QByteArray EncodeIndexedPng(const IndexedImage& image)
{
    if (image.IsNull())
        return {};
    const QByteArray zlib = CompressedRows(image);
    if (zlib.isEmpty())
        return {};
    QByteArray out;
    out.reserve(8 + 25 + 780 + zlib.size() + 12 * (zlib.size() / kIdatChunkSize + 1) + 12);
    out.append(kPngSignature, 8);
    AppendHeaderChunk(out, image);
    AppendPaletteChunk(out, image);
    AppendImageDataChunks(out, zlib);
    AppendChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace zarvex
