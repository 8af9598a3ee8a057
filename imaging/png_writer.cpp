#include "png_writer.h"

#include "png_format.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace zarvex {

namespace {

using Byte = unsigned char;

// Long image data is split over several IDAT chunks, each far below the format's limit.
constexpr qsizetype kIdatChunkSize = 1 << 20;

// libdeflate's level 6 over unfiltered rows: indexed pictures, dithered ones most of all, gain
// nothing from the prediction filters (their differences of indices are noise), and level 6 is
// the lowest whose files stay as small as zlib's default level makes them, at a quarter of its
// time. Level 5 is a third faster again but makes dithered pictures a tenth larger.
constexpr int kCompressionLevel = 6;
constexpr Byte kFilterNone = 0;

// The chunk layout around the data: length, type, data, CRC.
constexpr qsizetype kChunkOverhead = 12;
constexpr qsizetype kHeaderDataSize = 13;
constexpr qsizetype kPaletteDataSize = 256 * 3;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// A byte buffer that is allocated and never initialised: pages that the compressor does not
// reach are never touched.
struct Buffer {
    std::unique_ptr<Byte[]> bytes;
    std::size_t size = 0;
};

Buffer Allocate(std::size_t size)
{
    return {std::unique_ptr<Byte[]>(new (std::nothrow) Byte[size]), size};
}

Byte* PutU32BigEndian(Byte* out, std::uint32_t v)
{
    out[0] = static_cast<Byte>(v >> 24);
    out[1] = static_cast<Byte>(v >> 16);
    out[2] = static_cast<Byte>(v >> 8);
    out[3] = static_cast<Byte>(v);
    return out + 4;
}

// A chunk: its data length, the four-letter type, the data and the CRC of type and data.
Byte* PutChunk(Byte* out, const char (&type)[5], const Byte* data, std::size_t size)
{
    out = PutU32BigEndian(out, static_cast<std::uint32_t>(size));
    std::memcpy(out, type, 4);
    if (size > 0)
        std::memcpy(out + 4, data, size);
    return PutU32BigEndian(out + 4 + size, PngChunkCrc(type, data, size));
}

Byte* PutHeaderChunk(Byte* out, const IndexedImage& image)
{
    Byte header[kHeaderDataSize];
    PutU32BigEndian(header, static_cast<std::uint32_t>(image.Width()));
    PutU32BigEndian(header + 4, static_cast<std::uint32_t>(image.Height()));
    header[8] = 8;  // bit depth
    header[9] = 3;  // colour type: palette indices
    header[10] = 0; // compression: deflate
    header[11] = 0; // filtering: the adaptive set
    header[12] = 0; // no interlace
    return PutChunk(out, "IHDR", header, sizeof header);
}

Byte* PutPaletteChunk(Byte* out, const IndexedImage& image)
{
    Byte palette[kPaletteDataSize];
    Byte* p = palette;
    for (const RgbQuad& e : image.GetColorTable()) {
        *p++ = e.red;
        *p++ = e.green;
        *p++ = e.blue;
    }
    return PutChunk(out, "PLTE", palette, sizeof palette);
}

// The rows as the image data holds them before compression: each row its filter-type byte and
// its indices, top row first.
void FillFilteredRows(const IndexedImage& image, Byte* out)
{
    const auto width = static_cast<std::size_t>(image.Width());
    for (int y = 0; y < image.Height(); ++y) {
        *out++ = kFilterNone;
        std::memcpy(out, image.RowBytes(y), width);
        out += width;
    }
}

// The zlib stream of the filtered rows, in one call. Its buffer has room for the compressor's
// bound: the stream's length is not known before.
EncodedPng CompressedRows(const IndexedImage& image, Buffer& zlib)
{
    const std::uint64_t rawSize =
        (static_cast<std::uint64_t>(image.Width()) + 1) * static_cast<std::uint64_t>(image.Height());
    if (rawSize > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max() / 4))
        return {SaveStatus::TooLarge};
    const Compressor compressor(libdeflate_alloc_compressor(kCompressionLevel));
    if (!compressor)
        return {SaveStatus::OutOfMemory};
    Buffer raw = Allocate(static_cast<std::size_t>(rawSize));
    zlib = Allocate(libdeflate_zlib_compress_bound(compressor.get(), raw.size));
    if (!raw.bytes || !zlib.bytes)
        return {SaveStatus::OutOfMemory};
    FillFilteredRows(image, raw.bytes.get());
    zlib.size = libdeflate_zlib_compress(compressor.get(), raw.bytes.get(), raw.size, zlib.bytes.get(), zlib.size);
    // The bound is the compressor's own: a stream that does not fit in it cannot happen.
    return {zlib.size == 0 ? SaveStatus::OutOfMemory : SaveStatus::Ok};
}

Byte* PutImageDataChunks(Byte* out, const Buffer& zlib)
{
    const auto chunk = static_cast<std::size_t>(kIdatChunkSize);
    for (std::size_t at = 0; at < zlib.size; at += chunk)
        out = PutChunk(out, "IDAT", zlib.bytes.get() + at, std::min(chunk, zlib.size - at));
    return out;
}

qsizetype FileSize(const Buffer& zlib)
{
    const auto stream = static_cast<qsizetype>(zlib.size);
    const qsizetype idatChunks = (stream + kIdatChunkSize - 1) / kIdatChunkSize;
    return 8 + (kChunkOverhead + kHeaderDataSize) + (kChunkOverhead + kPaletteDataSize) + stream +
           kChunkOverhead * idatChunks + kChunkOverhead;
}

} // namespace

EncodedPng EncodeIndexedPngFile(const IndexedImage& image)
{
    if (image.IsNull())
        return {SaveStatus::EmptyImage};
    Buffer zlib;
    EncodedPng png = CompressedRows(image, zlib);
    if (png.status != SaveStatus::Ok)
        return png;
    // The filtered rows are gone by now: the file's bytes are the second full-size buffer.
    try {
        png.bytes.resize(FileSize(zlib));
    } catch (const std::bad_alloc&) {
        return {SaveStatus::OutOfMemory};
    }
    Byte* out = reinterpret_cast<Byte*>(png.bytes.data());
    std::memcpy(out, kPngSignature, 8);
    out = PutHeaderChunk(out + 8, image);
    out = PutPaletteChunk(out, image);
    out = PutImageDataChunks(out, zlib);
    PutChunk(out, "IEND", nullptr, 0);
    return png;
}

QByteArray EncodeIndexedPng(const IndexedImage& image)
{
    return EncodeIndexedPngFile(image).bytes;
}

} // namespace zarvex
