#include "fast_png.h"

#include "image.h"
#include "page_populator.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <QIODevice>

namespace zarvex {

namespace {

using Byte = unsigned char;

std::uint32_t Be32(const Byte* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Reads a PNG's chunks in order from a device, checking each one's length and CRC. The payload
// of each IDAT chunk is appended to one buffer, so that the compressed stream is whole without
// holding the rest of the file; other payloads pass through a scratch buffer.
class ChunkReader {
public:
    explicit ChunkReader(QIODevice& device) : device_(device), left_(device.size() - device.pos()) {}

    // The next chunk's type, its payload in Data(); false at the end of the data or at a chunk
    // that is cut short, longer than the format allows or whose CRC does not match. An IDAT
    // payload goes to the end of compressed (capacity bytes) instead; false when it does not fit.
    bool Next(Byte* compressed, std::size_t capacity, std::size_t& compressedBytes)
    {
        Byte head[8];
        if (!ReadExactly(head, 8))
            return false;
        length_ = Be32(head);
        std::memcpy(type_, head + 4, 4);
        if (length_ > 0x7FFFFFFFu || static_cast<std::uint64_t>(length_) + 4 > static_cast<std::uint64_t>(left_))
            return false;
        Byte* payload = nullptr;
        if (IsType("IDAT")) {
            if (compressed == nullptr || length_ > capacity - compressedBytes)
                return false;
            payload = compressed + compressedBytes;
            compressedBytes += length_;
        } else {
            try {
                scratch_.resize(length_);
            } catch (const std::bad_alloc&) {
                return false;
            }
            payload = scratch_.data();
        }
        Byte crc[4];
        if (!ReadExactly(payload, length_) || !ReadExactly(crc, 4))
            return false;
        const auto computed = static_cast<std::uint32_t>(
            libdeflate_crc32(libdeflate_crc32(0, type_, 4), payload, length_));
        data_ = payload;
        return computed == Be32(crc);
    }

    bool IsType(const char (&name)[5]) const { return std::memcmp(type_, name, 4) == 0; }
    bool IsCritical() const { return (type_[0] & 0x20) == 0; }
    const Byte* Data() const { return data_; }
    std::uint32_t Length() const { return length_; }

private:
    bool ReadExactly(Byte* to, std::size_t n)
    {
        if (n == 0)
            return true;
        if (static_cast<std::uint64_t>(left_) < n)
            return false;
        const qint64 got = device_.read(reinterpret_cast<char*>(to), static_cast<qint64>(n));
        if (got != static_cast<qint64>(n))
            return false;
        left_ -= got;
        return true;
    }

    QIODevice& device_;
    qint64 left_;
    std::vector<Byte> scratch_;
    const Byte* data_ = nullptr;
    std::uint32_t length_ = 0;
    Byte type_[4] = {};
};

struct LibdeflateDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

int Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Undoes a row's filter: out = the row's bytes in plus what the filter predicts from the bytes
// to the left in out and from prev, the row above (zeros for the first row). Bpp is the bytes a
// pixel; the pixel to the left is carried in registers, so each channel's chain of additions
// does not wait on memory. False for a filter type the format does not define. Out of line, like
// StorePixels: inlined, the promise that the rows do not overlap is lost and the loops that
// should work 16 bytes at a time go byte by byte.
template <int Bpp>
[[gnu::noinline]] bool Unfilter(int type, const Byte* __restrict in, Byte* __restrict out, const Byte* __restrict prev,
              std::size_t n)
{
    Byte left[Bpp];
    switch (type) {
    case 0:
        std::memcpy(out, in, n);
        return true;
    case 1:
        for (int c = 0; c < Bpp; ++c)
            out[c] = left[c] = in[c];
        for (std::size_t i = Bpp; i < n; i += Bpp)
            for (int c = 0; c < Bpp; ++c)
                out[i + c] = left[c] = static_cast<Byte>(in[i + c] + left[c]);
        return true;
    case 2:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<Byte>(in[i] + prev[i]);
        return true;
    case 3:
        for (int c = 0; c < Bpp; ++c)
            out[c] = left[c] = static_cast<Byte>(in[c] + (prev[c] >> 1));
        for (std::size_t i = Bpp; i < n; i += Bpp)
            for (int c = 0; c < Bpp; ++c)
                out[i + c] = left[c] = static_cast<Byte>(in[i + c] + ((left[c] + prev[i + c]) >> 1));
        return true;
    case 4:
        for (int c = 0; c < Bpp; ++c)
            out[c] = left[c] = static_cast<Byte>(in[c] + prev[c]);
        for (std::size_t i = Bpp; i < n; i += Bpp)
            for (int c = 0; c < Bpp; ++c)
                out[i + c] = left[c] =
                    static_cast<Byte>(in[i + c] + Paeth(left[c], prev[i + c], prev[i + c - Bpp]));
        return true;
    default:
        return false;
    }
}

// A row of unfiltered bytes as 32-bit pixels, alpha dropped.
template <int Bpp>
[[gnu::noinline]] void StorePixels(const Byte* __restrict row, std::uint32_t* __restrict px, int width)
{
    for (int x = 0; x < width; ++x) {
        const Byte* s = row + static_cast<std::size_t>(x) * Bpp;
        px[x] = 0xFF000000u | (std::uint32_t{s[0]} << 16) | (std::uint32_t{s[1]} << 8) | s[2];
    }
}

// Turns the inflated rows, which lie at the end of the picture's own buffer, into its 32-bit
// pixels from the start of that buffer. Pixel rows are at least as long as filtered rows (4
// bytes a pixel against 1 + 3 or 4 a pixel for 1 + 4 a pixel, laid out from the end), so writing
// pixel row y never reaches filtered row y + 1. Each row is unfiltered into a scratch row first:
// by the time the next row is unfiltered, the row above in the buffer has been overwritten.
template <int Bpp>
bool StoreRows(const Byte* filtered, std::size_t rowBytes, int width, int height, std::uint32_t* pixels)
{
    std::vector<Byte> rows;
    try {
        rows.assign(2 * rowBytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    Byte* prev = rows.data();
    Byte* cur = prev + rowBytes;
    for (int y = 0; y < height; ++y) {
        const Byte* in = filtered + static_cast<std::size_t>(y) * (rowBytes + 1);
        if (!Unfilter<Bpp>(in[0], in + 1, cur, prev, rowBytes))
            return false;
        StorePixels<Bpp>(cur, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width);
        std::swap(prev, cur);
    }
    return true;
}

} // namespace

QImage DecodeCommonPng(QIODevice& device)
{
    if (!device.isOpen() || device.isSequential())
        return {};
    Byte signature[8];
    if (device.read(reinterpret_cast<char*>(signature), 8) != 8 ||
        std::memcmp(signature, kPngSignature, 8) != 0)
        return {};
    ChunkReader chunks(device);
    std::size_t none = 0;
    if (!chunks.Next(nullptr, 0, none) || !chunks.IsType("IHDR") || chunks.Length() != 13)
        return {};
    const Byte* header = chunks.Data();
    const std::uint32_t width = Be32(header);
    const std::uint32_t height = Be32(header + 4);
    const Byte depth = header[8], colourType = header[9];
    const Byte compression = header[10], filter = header[11], interlace = header[12];
    if (depth != 8 || (colourType != 2 && colourType != 6) || compression != 0 || filter != 0 ||
        interlace != 0 || !IsAllowedImageSize(width, height))
        return {};
    const int bpp = colourType == 2 ? 3 : 4;
    const std::size_t rowBytes = std::size_t{width} * bpp;
    const std::size_t filteredBytes = (rowBytes + 1) * height; // at most 5 x 2^28: no overflow
    if (filteredBytes > kFastPngMaxInflatedBytes)
        return {};

    // The image data: one run of IDAT chunks, then IEND. Ancillary chunks anywhere are metadata
    // to the decoder, except the two that change the pixels it gives. The compressed stream is
    // gathered into a buffer as large as the rest of the file, but no larger than a stream of
    // these rows can be: stored uncompressed, deflate adds 5 bytes to each 65535, so a sixteenth
    // more is ample. A file with more image data than that is left to the general reader, and
    // the memory taken here follows the picture's size, not the file's. Only what the buffer
    // holds is touched.
    const std::size_t mostCompressed = filteredBytes + filteredBytes / 16 + 4096;
    const auto capacity = std::min(static_cast<std::size_t>(device.size() - device.pos()), mostCompressed);
    std::unique_ptr<Byte[]> compressed(new (std::nothrow) Byte[capacity]);
    if (!compressed)
        return {};
    std::size_t compressedBytes = 0;
    int idatChunks = 0;
    bool dataEnded = false;
    for (;;) {
        if (!chunks.Next(compressed.get(), capacity, compressedBytes))
            return {};
        if (chunks.IsType("IEND"))
            break;
        if (chunks.IsType("IDAT")) {
            if (dataEnded)
                return {};
            ++idatChunks;
            continue;
        }
        if (idatChunks > 0)
            dataEnded = true;
        if (chunks.IsCritical() || chunks.IsType("tRNS") || chunks.IsType("eXIf"))
            return {};
    }
    if (idatChunks == 0)
        return {};

    // Deflate turns at most 1032 times its own size into data (258 bytes for two bits), so a
    // stream shorter than that share of the rows cannot hold them: a file that claims a large
    // picture and carries next to nothing costs no buffer for it.
    constexpr std::size_t kMostInflatedPerByte = 1032;
    if (compressedBytes < filteredBytes / kMostInflatedPerByte)
        return {};

    // One buffer serves the inflated rows and the picture: the rows are inflated into its end
    // and turned into pixels from its start. The stream must inflate to exactly the rows the
    // header promises and end where the data ends.
    const std::size_t pixelBytes = std::size_t{width} * height * 4;
    const std::size_t bufferBytes = std::max(pixelBytes, filteredBytes);
    auto* buffer = static_cast<Byte*>(std::malloc(bufferBytes));
    std::unique_ptr<libdeflate_decompressor, LibdeflateDeleter> inflater(libdeflate_alloc_decompressor());
    if (buffer == nullptr || !inflater) {
        std::free(buffer);
        return {};
    }
    Byte* filtered = buffer + (bufferBytes - filteredBytes);
    bool stored = false;
    {
        const PagePopulator populator(buffer, bufferBytes, bufferBytes - filteredBytes);
        std::size_t usedIn = 0, madeOut = 0;
        const bool inflated = libdeflate_zlib_decompress_ex(inflater.get(), compressed.get(), compressedBytes,
                                                            filtered, filteredBytes, &usedIn,
                                                            &madeOut) == LIBDEFLATE_SUCCESS &&
                              usedIn == compressedBytes && madeOut == filteredBytes;
        compressed.reset();
        inflater.reset();
        auto* pixels = reinterpret_cast<std::uint32_t*>(buffer);
        const int w = static_cast<int>(width), h = static_cast<int>(height);
        stored = inflated && (bpp == 3 ? StoreRows<3>(filtered, rowBytes, w, h, pixels)
                                       : StoreRows<4>(filtered, rowBytes, w, h, pixels));
    }
    if (!stored) {
        std::free(buffer);
        return {};
    }
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    QImage image(buffer, w, h, static_cast<qsizetype>(w) * 4, QImage::Format_RGB32, std::free, buffer);
    if (image.isNull())
        std::free(buffer);
    return image;
}

} // namespace zarvex
