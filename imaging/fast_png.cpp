#include "fast_png.h"

#include "image_limits.h"
#include "page_populator.h"

#include "decoding.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <QIODevice>

namespace zarvex {

namespace {

using Byte = unsigned char;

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
        length_ = ReadPngU32(head);
        std::memcpy(type_, head + 4, 4);
        if (length_ > kPngMaxChunkLength || static_cast<std::uint64_t>(length_) + 4 > static_cast<std::uint64_t>(left_))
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
        data_ = payload;
        return PngChunkCrc(type_, payload, length_) == ReadPngU32(crc);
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

// The colour each sample of a grey or palette picture shows.
using Colours = std::array<std::uint32_t, 256>;

// Calls use(x, v) with each sample v of a row of width samples of depth bits, packed from the most
// significant bit, or at 8 bits step bytes apart.
template <class Use>
inline void ForEachSample(const Byte* __restrict row, int width, int depth, int step, Use use)
{
    if (depth == 8) {
        for (int x = 0; x < width; ++x)
            use(x, row[static_cast<std::size_t>(x) * step]);
        return;
    }
    const int perByte = 8 / depth, mask = (1 << depth) - 1;
    for (int x = 0; x < width; ++x)
        use(x, (row[x / perByte] >> (8 - depth * (x % perByte + 1))) & mask);
}

// A row of samples that pick a colour (grey levels, palette entries) as 32-bit pixels (2 bytes
// apart for grey with alpha, whose alpha byte is dropped). Returns the largest sample, so that a
// palette index past the palette's end is seen.
[[gnu::noinline]] int StoreSampledPixels(const Byte* __restrict row, std::uint32_t* __restrict px, int width,
                                         int depth, int step, const Colours& colours)
{
    int largest = 0;
    ForEachSample(row, width, depth, step, [&](int x, int v) {
        largest = std::max(largest, v);
        px[x] = colours[static_cast<std::size_t>(v)];
    });
    return largest;
}

// A row of 16-bit grey samples (most significant byte first) as 32-bit pixels: each at the
// nearest 8-bit level (v / 257, rounded), as Qt's conversion gives it.
[[gnu::noinline]] void StoreDeepGreyPixels(const Byte* __restrict row, std::uint32_t* __restrict px, int width)
{
    for (int x = 0; x < width; ++x) {
        const Byte* s = row + static_cast<std::size_t>(x) * 2;
        const std::uint32_t v = (std::uint32_t{s[0]} << 8) | s[1];
        const std::uint32_t level = (v + 128 - ((v + 128) >> 8)) >> 8;
        px[x] = 0xFF000000u | level * 0x010101u;
    }
}

// The alpha bytes of a row of unfiltered samples: every step-th byte from offset (RGBA: 4 and
// 3; grey with alpha at 8 bits: 2 and 1).
void StoreAlpha(const Byte* __restrict row, std::uint8_t* __restrict alpha, int width, int step, int offset)
{
    for (int x = 0; x < width; ++x)
        alpha[x] = row[static_cast<std::size_t>(x) * step + offset];
}

// The alpha of a row of palette indices of depth bits, from the palette's tRNS entries.
void StorePaletteAlpha(const Byte* __restrict row, std::uint8_t* __restrict alpha, int width, int depth,
                       const std::array<std::uint8_t, 256>& entryAlpha)
{
    ForEachSample(row, width, depth, 1, [&](int x, int v) { alpha[x] = entryAlpha[static_cast<std::size_t>(v)]; });
}

// Turns the inflated rows, which lie at the end of the picture's own buffer, into its 32-bit
// pixels from the start of that buffer. With w x h pixels, r bytes of samples a row and so
// f = r + 1 bytes a filtered row, the buffer holds B = max(4 w h, f h) bytes: pixel row y ends at
// byte 4 w (y + 1), filtered row y + 1 starts at B - f (h - y - 1), and
//     4 w (y + 1) <= B - f (h - y - 1)   for every row y:
// where f <= 4 w because B >= 4 w h, and where f > 4 w (RGBA, whose filtered row is a byte
// longer than its pixel row) because B >= f h. So writing pixel row y never reaches filtered row
// y + 1. Each row is unfiltered into a scratch row first: by the time the next row is
// unfiltered, the row above in the buffer has been overwritten. store turns one unfiltered row
// into pixels.
template <int Bpp, class Store>
bool StoreRows(const Byte* filtered, std::size_t rowBytes, int width, int height, std::uint32_t* pixels, Store store)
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
        store(cur, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width);
        std::swap(prev, cur);
    }
    return true;
}

// The colour types the fast reader takes.
constexpr Byte kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6;

// What the fast reader needs of the header: the size, the colour type and bits a sample, the
// bytes a pixel that the filters step by (3 for RGB, 4 for RGBA, 2 for grey with alpha, 1 for
// grey and palette pictures, packed or not), and what follows from them; and for grey and
// palette pictures the colour of each sample.
struct PngLayout {
    std::uint32_t width = 0, height = 0;
    Byte colourType = 0, depth = 0;
    int bpp = 0;
    std::size_t rowBytes = 0;      // the bytes of one row's pixels
    std::size_t filteredBytes = 0; // all rows, each with its filter-type byte
    Colours colours{};             // grey levels, or the palette with black past its end
    int paletteEntries = 0;
    // A palette's alpha from its tRNS chunk (255 for the entries it does not list), and whether
    // there was one: only a colour key asks for it.
    std::array<std::uint8_t, 256> entryAlpha{};
    bool hasEntryAlpha = false;
};

// Qt's reader shows a grey sample of depth bits as the level v * 255 / (2^depth - 1).
Colours GreyLevels(int depth)
{
    Colours colours{};
    const int top = (1 << depth) - 1;
    for (int v = 0; v <= top; ++v)
        colours[static_cast<std::size_t>(v)] = 0xFF000000u | static_cast<std::uint32_t>(v * 255 / top) * 0x010101u;
    return colours;
}

// The IHDR chunk, which must come first: a layout the fast reader takes, or nothing.
std::optional<PngLayout> ReadHeader(ChunkReader& chunks)
{
    std::size_t none = 0;
    if (!chunks.Next(nullptr, 0, none) || !chunks.IsType("IHDR") || chunks.Length() != 13)
        return std::nullopt;
    const Byte* header = chunks.Data();
    PngLayout layout;
    layout.width = ReadPngU32(header);
    layout.height = ReadPngU32(header + 4);
    const Byte depth = header[8], colourType = header[9];
    const Byte compression = header[10], filter = header[11], interlace = header[12];
    const bool colour = depth == 8 && (colourType == kRgb || colourType == kRgba || colourType == kGreyAlpha);
    const bool sampled = ((colourType == kGrey || colourType == kPalette) &&
                          (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                         (colourType == kGrey && depth == 16);
    if (!(colour || sampled) || compression != 0 || filter != 0 || interlace != 0 ||
        !IsAllowedImageSize(layout.width, layout.height))
        return std::nullopt;
    layout.colourType = colourType;
    layout.depth = depth;
    layout.bpp = colourType == kRgb ? 3 : colourType == kRgba ? 4 : colourType == kGreyAlpha ? 2 : depth == 16 ? 2 : 1;
    layout.rowBytes = sampled ? (std::size_t{layout.width} * depth + 7) / 8 : std::size_t{layout.width} * layout.bpp;
    if ((colourType == kGrey || colourType == kGreyAlpha) && depth <= 8)
        layout.colours = GreyLevels(depth);
    layout.filteredBytes = (layout.rowBytes + 1) * layout.height; // at most 5 x 2^28: no overflow
    if (layout.filteredBytes > kFastPngMaxInflatedBytes)
        return std::nullopt;
    return layout;
}

struct CompressedData {
    std::unique_ptr<Byte[]> bytes;
    std::size_t size = 0;
};

// The image data: one run of IDAT chunks, then IEND. Ancillary chunks anywhere are metadata to
// the decoder, except the two that change the pixels it gives. The compressed stream is gathered
// into a buffer as large as the rest of the file, but no larger than a stream of these rows can
// be: stored uncompressed, deflate adds 5 bytes to each 65535, so a sixteenth more is ample. A
// file with more image data than that is left to the general reader, and the memory taken here
// follows the picture's size, not the file's; with the picture's buffer it must fit in
// kFastPngMaxHeldBytes. Only what the buffer holds is touched.
// The palette (PLTE) of a palette picture, before its image data: 1 to 2^depth entries of red,
// green and blue. False for one that is out of place, repeated or of another length.
bool ReadPaletteBytes(const Byte* data, std::uint32_t length, PngLayout& layout)
{
    const std::uint32_t entries = length / 3;
    if (layout.colourType != kPalette || layout.paletteEntries != 0 || length % 3 != 0 || entries == 0 ||
        entries > (1u << layout.depth))
        return false;
    layout.colours.fill(0xFF000000u); // an index past the palette shows black
    const Byte* p = data;
    for (std::uint32_t i = 0; i < entries; ++i, p += 3)
        layout.colours[i] = 0xFF000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    layout.paletteEntries = static_cast<int>(entries);
    return true;
}

bool ReadPalette(const ChunkReader& chunks, PngLayout& layout)
{
    return ReadPaletteBytes(chunks.Data(), chunks.Length(), layout);
}

std::optional<CompressedData> GatherImageData(ChunkReader& chunks, std::size_t bytesLeft, PngLayout& layout)
{
    const std::size_t mostCompressed = layout.filteredBytes + layout.filteredBytes / 16 + 4096;
    const auto capacity = std::min(bytesLeft, mostCompressed);
    const std::size_t pictureBytes = std::max(std::size_t{layout.width} * layout.height * 4, layout.filteredBytes);
    if (pictureBytes + capacity > kFastPngMaxHeldBytes)
        return std::nullopt;
    CompressedData data{std::unique_ptr<Byte[]>(new (std::nothrow) Byte[capacity]), 0};
    if (!data.bytes)
        return std::nullopt;
    int idatChunks = 0;
    bool dataEnded = false;
    for (;;) {
        if (!chunks.Next(data.bytes.get(), capacity, data.size))
            return std::nullopt;
        if (chunks.IsType("IEND"))
            break;
        if (chunks.IsType("IDAT")) {
            if (dataEnded)
                return std::nullopt;
            ++idatChunks;
            continue;
        }
        if (idatChunks > 0)
            dataEnded = true;
        if (chunks.IsType("PLTE") && idatChunks == 0) {
            if (!ReadPalette(chunks, layout))
                return std::nullopt;
            continue;
        }
        // A palette's transparency only adds alpha to its entries, which is dropped; in any
        // other picture it makes one colour transparent, and so black.
        const bool paletteAlpha = chunks.IsType("tRNS") && layout.paletteEntries > 0 && idatChunks == 0 &&
                                  chunks.Length() > 0 && chunks.Length() <= static_cast<std::uint32_t>(layout.paletteEntries);
        if (paletteAlpha) {
            layout.entryAlpha.fill(255);
            std::memcpy(layout.entryAlpha.data(), chunks.Data(), chunks.Length());
            layout.hasEntryAlpha = true;
            continue;
        }
        if (chunks.IsCritical() || chunks.IsType("tRNS") || chunks.IsType("eXIf"))
            return std::nullopt;
    }
    if (idatChunks == 0 || (layout.colourType == kPalette && layout.paletteEntries == 0))
        return std::nullopt;
    return data;
}

// Inflates the stream into filtered, which must come out exactly as many bytes as the header
// promises, with the stream ending where the data ends. The compressed data is let go after.
bool Inflate(CompressedData& compressed, Byte* filtered, std::size_t filteredBytes)
{
    std::unique_ptr<libdeflate_decompressor, LibdeflateDeleter> inflater(libdeflate_alloc_decompressor());
    if (!inflater)
        return false;
    std::size_t usedIn = 0, madeOut = 0;
    const bool inflated = libdeflate_zlib_decompress_ex(inflater.get(), compressed.bytes.get(), compressed.size,
                                                        filtered, filteredBytes, &usedIn,
                                                        &madeOut) == LIBDEFLATE_SUCCESS &&
                          usedIn == compressed.size && madeOut == filteredBytes;
    compressed.bytes.reset();
    return inflated;
}

// The rows in the layout's form. False for a damaged row, and for a palette index past the
// palette's end, which the general reader judges. When alpha is given (a picture with alpha),
// it receives each row's alpha too; rows are stored in order, so a count gives the row.
bool StoreAllRows(const Byte* filtered, const PngLayout& layout, std::uint32_t* pixels, AlphaPlane* alpha)
{
    const int w = static_cast<int>(layout.width), h = static_cast<int>(layout.height);
    if (layout.colourType == kRgb)
        return StoreRows<3>(filtered, layout.rowBytes, w, h, pixels, StorePixels<3>);
    int y = 0;
    if (layout.colourType == kRgba) {
        if (alpha == nullptr)
            return StoreRows<4>(filtered, layout.rowBytes, w, h, pixels, StorePixels<4>);
        return StoreRows<4>(filtered, layout.rowBytes, w, h, pixels, [&](const Byte* row, std::uint32_t* px, int width) {
            StorePixels<4>(row, px, width);
            StoreAlpha(row, alpha->Row(y++), width, 4, 3);
        });
    }
    if (layout.depth == 16)
        return StoreRows<2>(filtered, layout.rowBytes, w, h, pixels, StoreDeepGreyPixels);
    int largest = 0;
    const auto sampled = [&](const Byte* row, std::uint32_t* px, int width) {
        largest = std::max(largest, StoreSampledPixels(row, px, width, layout.depth, layout.bpp, layout.colours));
        if (alpha == nullptr)
            return;
        if (layout.colourType == kGreyAlpha)
            StoreAlpha(row, alpha->Row(y), width, 2, 1);
        else if (layout.hasEntryAlpha)
            StorePaletteAlpha(row, alpha->Row(y), width, layout.depth, layout.entryAlpha);
        ++y;
    };
    const bool stored = layout.bpp == 2 ? StoreRows<2>(filtered, layout.rowBytes, w, h, pixels, sampled)
                                        : StoreRows<1>(filtered, layout.rowBytes, w, h, pixels, sampled);
    return stored && (layout.colourType != kPalette || largest < layout.paletteEntries);
}

// One buffer serves the inflated rows and the picture: the rows are inflated into its end and
// turned into pixels from its start, while its pages are mapped ahead of both. The picture, or
// a null raster when the data is damaged or the memory is not there.
Raster InflateAndStore(CompressedData& compressed, const PngLayout& layout, AlphaPlane* alpha)
{
    const int w = static_cast<int>(layout.width), h = static_cast<int>(layout.height);
    const std::size_t pixelBytes = std::size_t{layout.width} * layout.height * 4;
    const std::size_t bufferBytes = std::max(pixelBytes, layout.filteredBytes);
    auto* buffer = static_cast<Byte*>(std::malloc(bufferBytes));
    if (buffer == nullptr)
        return {};
    Byte* filtered = buffer + (bufferBytes - layout.filteredBytes);
    bool stored = false;
    {
        const PagePopulator populator(buffer, bufferBytes, bufferBytes - layout.filteredBytes);
        auto* pixels = reinterpret_cast<std::uint32_t*>(buffer);
        stored = Inflate(compressed, filtered, layout.filteredBytes) && StoreAllRows(filtered, layout, pixels, alpha);
    }
    if (!stored) {
        std::free(buffer);
        return {};
    }
    return Raster::Adopt(buffer, w, h, 4, std::ptrdiff_t{w} * 4, std::free);
}

} // namespace

Raster DecodeCommonPng(QIODevice& device, AlphaPlane* alpha)
{
    if (!device.isOpen() || device.isSequential())
        return {};
    Byte signature[8];
    if (device.read(reinterpret_cast<char*>(signature), 8) != 8 || std::memcmp(signature, kPngSignature, 8) != 0)
        return {};
    ChunkReader chunks(device);
    std::optional<PngLayout> layout = ReadHeader(chunks);
    if (!layout)
        return {};
    std::optional<CompressedData> compressed =
        GatherImageData(chunks, static_cast<std::size_t>(device.size() - device.pos()), *layout);
    // Deflate turns at most 1032 times its own size into data (258 bytes for two bits), so a
    // stream shorter than that share of the rows cannot hold them: a file that claims a large
    // picture and carries next to nothing costs no buffer for it.
    constexpr std::size_t kMostInflatedPerByte = 1032;
    if (!compressed || compressed->size < layout->filteredBytes / kMostInflatedPerByte)
        return {};
    // The plane is made before the picture's buffer, and only for a picture that has alpha.
    AlphaPlane plane;
    const bool hasAlpha = layout->colourType == kRgba || layout->colourType == kGreyAlpha || layout->hasEntryAlpha;
    if (alpha != nullptr && hasAlpha) {
        plane = AlphaPlane::Opaque(static_cast<int>(layout->width), static_cast<int>(layout->height));
        if (plane.IsNull())
            return {};
    }
    Raster picture = InflateAndStore(*compressed, *layout, plane.IsNull() ? nullptr : &plane);
    if (alpha != nullptr && !picture.IsNull())
        *alpha = plane.AllOpaque() ? AlphaPlane() : std::move(plane);
    return picture;
}

// The streamed decode's state: the device, the layout read so far, and the chunk whose payload
// is being read.
struct StreamedPng::State {
    QIODevice* device = nullptr;
    qint64 left = 0; // bytes of the device not yet read
    PngLayout layout;
    std::uint32_t chunkLength = 0; // the IDAT chunk Begin stopped at, its payload not yet read
};

namespace {

bool ReadExactlyFrom(QIODevice& device, qint64& left, Byte* to, std::size_t n)
{
    if (n == 0)
        return true;
    if (static_cast<std::uint64_t>(left) < n)
        return false;
    if (device.read(reinterpret_cast<char*>(to), static_cast<qint64>(n)) != static_cast<qint64>(n))
        return false;
    left -= static_cast<qint64>(n);
    return true;
}

// The head of the next chunk: its length (checked against the format and the data left) and type.
bool NextChunkHead(QIODevice& device, qint64& left, std::uint32_t& length, Byte (&type)[4])
{
    Byte head[8];
    if (!ReadExactlyFrom(device, left, head, 8))
        return false;
    length = ReadPngU32(head);
    std::memcpy(type, head + 4, 4);
    return length <= kPngMaxChunkLength && static_cast<std::uint64_t>(length) + 4 <= static_cast<std::uint64_t>(left);
}

bool IsChunk(const Byte (&type)[4], const char (&name)[5])
{
    return std::memcmp(type, name, 4) == 0;
}

// The two bytes that open a zlib stream: deflate with a window of at most 32 KiB, no preset
// dictionary, and the check that makes the pair a multiple of 31.
bool IsZlibHeader(const Byte (&head)[2])
{
    return (head[0] & 0x0F) == 8 && (head[0] >> 4) <= 7 && (head[1] & 0x20) == 0 && (head[0] * 256 + head[1]) % 31 == 0;
}

// Unfilters and stores one row of the layout into px; largest is raised to the largest palette
// index of a palette picture.
bool StoreOneRow(const PngLayout& layout, const Byte* in, Byte* cur, const Byte* prev, std::uint32_t* px, int& largest)
{
    const int w = static_cast<int>(layout.width);
    bool unfiltered = false;
    switch (layout.bpp) {
    case 1: unfiltered = Unfilter<1>(in[0], in + 1, cur, prev, layout.rowBytes); break;
    case 2: unfiltered = Unfilter<2>(in[0], in + 1, cur, prev, layout.rowBytes); break;
    case 3: unfiltered = Unfilter<3>(in[0], in + 1, cur, prev, layout.rowBytes); break;
    default: unfiltered = Unfilter<4>(in[0], in + 1, cur, prev, layout.rowBytes); break;
    }
    if (!unfiltered)
        return false;
    if (layout.colourType == kRgb)
        StorePixels<3>(cur, px, w);
    else if (layout.colourType == kRgba)
        StorePixels<4>(cur, px, w);
    else if (layout.depth == 16)
        StoreDeepGreyPixels(cur, px, w);
    else
        largest = std::max(largest, StoreSampledPixels(cur, px, w, layout.depth, layout.bpp, layout.colours));
    return true;
}

// A raw deflate stream: the zlib wrapper around it (two bytes of header, the Adler-32 of the
// data after it) is read here, and the sum is taken with libdeflate, several times faster than
// zlib's own.
struct RawInflate {
    z_stream z{};
    bool open = false;
    RawInflate() { open = inflateInit2(&z, -15) == Z_OK; }
    ~RawInflate()
    {
        if (open)
            inflateEnd(&z);
    }
};

// The rows of a zlib stream fed to it piece by piece: each row is inflated into a buffer of its
// own, then unfiltered and stored in the ring. Declines (false) what DecodeCommonPng's one-shot
// inflation declines: a bad header or Adler-32, data past the stream's end, a stream that ends
// before the rows do or makes more than they need, a damaged row.
class RowInflater {
public:
    RowInflater(const PngLayout& layout, RowRing& ring)
        : layout_(layout), ring_(ring), filteredRow_(layout.rowBytes + 1), height_(static_cast<int>(layout.height))
    {
        try {
            rows_.assign(3 * filteredRow_, 0);
        } catch (const std::bad_alloc&) {
            rows_.clear();
            return;
        }
        prev_ = rows_.data() + filteredRow_; // zeros: the row above the first
        cur_ = prev_ + filteredRow_;
    }
    bool Ready() const { return zlib_.open && !rows_.empty(); }

    bool Feed(const Byte* in, std::size_t available)
    {
        while (available > 0) {
            if (headBytes_ < 2) {
                head_[headBytes_++] = *in++;
                --available;
                if (headBytes_ == 2 && !IsZlibHeader(head_))
                    return false;
            } else if (streamEnded_) {
                if (trailerBytes_ == 4)
                    return false; // data past the stream's end
                trailer_[trailerBytes_++] = *in++;
                --available;
            } else if (!Inflate(in, available)) {
                return false;
            }
        }
        return true;
    }

    // Every row there, the stream ended with them, its sum right, and no palette index past
    // the palette's end.
    bool Whole() const
    {
        return y_ == height_ && streamEnded_ && trailerBytes_ == 4 && ReadPngU32(trailer_) == sum_ &&
               !(layout_.colourType == kPalette && largest_ >= layout_.paletteEntries);
    }

private:
    // One call of zlib's over what is left of the piece, toward the row being filled; a row
    // filled is handed on.
    bool Inflate(const Byte*& in, std::size_t& available)
    {
        Byte* const filtered = rows_.data();
        // Once every row is there, the rest of the stream may make no byte more.
        const bool rowsDone = y_ == height_;
        Byte spare = 0;
        zlib_.z.next_in = const_cast<Byte*>(in);
        zlib_.z.avail_in = static_cast<uInt>(available);
        zlib_.z.next_out = rowsDone ? &spare : filtered + filled_;
        zlib_.z.avail_out = rowsDone ? 1 : static_cast<uInt>(filteredRow_ - filled_);
        const int inflated = inflate(&zlib_.z, Z_NO_FLUSH);
        if (inflated != Z_OK && inflated != Z_STREAM_END)
            return false;
        in = zlib_.z.next_in;
        available = zlib_.z.avail_in;
        streamEnded_ = inflated == Z_STREAM_END;
        if (rowsDone)
            return zlib_.z.avail_out != 0; // more than the picture's rows
        filled_ = filteredRow_ - zlib_.z.avail_out;
        return filled_ < filteredRow_ || HandOnRow();
    }

    bool HandOnRow()
    {
        filled_ = 0;
        Byte* const filtered = rows_.data();
        sum_ = libdeflate_adler32(sum_, filtered, filteredRow_);
        if (!StoreOneRow(layout_, filtered, cur_, prev_, ring_.SlotFor(y_), largest_))
            return false;
        std::swap(prev_, cur_);
        ++y_;
        if (y_ % RowRing::kMostRowsWrittenAtOnce == 0 || y_ == height_)
            ring_.Publish(y_);
        return true;
    }

    const PngLayout& layout_;
    RowRing& ring_;
    const std::size_t filteredRow_;
    const int height_;
    RawInflate zlib_;
    std::vector<Byte> rows_; // the row being inflated, the row above unfiltered, this one unfiltered
    Byte* prev_ = nullptr;
    Byte* cur_ = nullptr;
    std::size_t filled_ = 0;
    int y_ = 0, largest_ = 0;
    bool streamEnded_ = false;
    Byte head_[2] = {}, trailer_[4] = {};
    int headBytes_ = 0, trailerBytes_ = 0;
    std::uint32_t sum_ = 1; // Adler-32 of no data
};

// The data of the chunk whose head (length and type) was read last, into payload, with its CRC
// checked. False when it cannot be read whole, its memory cannot be had or the CRC is wrong.
bool ReadCheckedPayload(QIODevice& device, qint64& left, const Byte (&type)[4], std::uint32_t length,
                        std::vector<Byte>& payload)
{
    try {
        payload.resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    Byte crc[4];
    return ReadExactlyFrom(device, left, payload.data(), length) && ReadExactlyFrom(device, left, crc, 4) &&
           PngChunkCrc(type, payload.data(), length) == ReadPngU32(crc);
}

// What follows the image data, from the chunk whose head was read last: ancillary chunks that
// do not change the pixels, each with its CRC right, then IEND.
bool ReadChunksAfterData(QIODevice& device, qint64& left, std::uint32_t length, Byte (&type)[4])
{
    std::vector<Byte> payload;
    for (;;) {
        if (!ReadCheckedPayload(device, left, type, length, payload))
            return false;
        if (IsChunk(type, "IEND"))
            return true;
        if ((type[0] & 0x20) == 0 || IsChunk(type, "tRNS") || IsChunk(type, "eXIf"))
            return false; // more image data after other chunks, or any other critical chunk
        if (!NextChunkHead(device, left, length, type))
            return false;
    }
}

// The chunks before the image data, as GatherImageData takes them: a palette and its alpha,
// metadata passed over. True at the head of the first IDAT chunk, whose length it gives.
bool ReadChunksBeforeData(QIODevice& device, qint64& left, PngLayout& layout, std::uint32_t& idatLength)
{
    std::vector<Byte> payload;
    for (;;) {
        Byte type[4];
        std::uint32_t length = 0;
        if (!NextChunkHead(device, left, length, type))
            return false;
        if (IsChunk(type, "IDAT")) {
            idatLength = length;
            return true;
        }
        if (!ReadCheckedPayload(device, left, type, length, payload))
            return false;
        if (IsChunk(type, "PLTE")) {
            if (!ReadPaletteBytes(payload.data(), length, layout))
                return false;
            continue;
        }
        if (IsChunk(type, "tRNS") && layout.paletteEntries > 0 && length > 0 &&
            length <= static_cast<std::uint32_t>(layout.paletteEntries)) {
            layout.entryAlpha.fill(255);
            std::memcpy(layout.entryAlpha.data(), payload.data(), length);
            layout.hasEntryAlpha = true;
            continue;
        }
        if ((type[0] & 0x20) == 0 || IsChunk(type, "tRNS") || IsChunk(type, "eXIf"))
            return false; // IEND before any image data, another critical chunk, or one that changes the pixels
    }
}

} // namespace

StreamedPng::StreamedPng() = default;
StreamedPng::~StreamedPng() = default;

bool StreamedPng::Begin(QIODevice& device)
{
    state_.reset(new (std::nothrow) State);
    if (!state_ || !device.isOpen() || device.isSequential())
        return false;
    Byte signature[8];
    if (device.read(reinterpret_cast<char*>(signature), 8) != 8 || std::memcmp(signature, kPngSignature, 8) != 0)
        return false;
    ChunkReader chunks(device);
    std::optional<PngLayout> layout = ReadHeader(chunks);
    if (!layout)
        return false;
    State& st = *state_;
    st.device = &device;
    st.left = device.size() - device.pos();
    st.layout = *layout;
    // A stream shorter than the share of the rows deflate can make of it cannot hold them, as
    // for the whole picture: nothing of the claimed size is made for such a file.
    constexpr std::uint64_t kMostInflatedPerByte = 1032;
    if (static_cast<std::uint64_t>(st.left) < st.layout.filteredBytes / kMostInflatedPerByte)
        return false;
    return ReadChunksBeforeData(device, st.left, st.layout, st.chunkLength) &&
           !(st.layout.colourType == kPalette && st.layout.paletteEntries == 0);
}

int StreamedPng::Width() const
{
    return state_ ? static_cast<int>(state_->layout.width) : 0;
}

int StreamedPng::Height() const
{
    return state_ ? static_cast<int>(state_->layout.height) : 0;
}

bool StreamedPng::HasAlpha() const
{
    const PngLayout& l = state_->layout;
    return l.colourType == kRgba || l.colourType == kGreyAlpha || l.hasEntryAlpha;
}

bool StreamedPng::ReadRowsInto(RowRing& ring)
{
    const bool read = ReadRows(ring);
    if (!read)
        ring.Fail();
    return read;
}

bool StreamedPng::ReadRows(RowRing& ring)
{
    State& st = *state_;
    RowInflater rows(st.layout, ring);
    if (!rows.Ready())
        return false;
    std::vector<Byte> input;
    try {
        input.resize(std::size_t{1} << 16);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The run of IDAT chunks: each payload is inflated as it is read, a row at a time.
    std::uint32_t length = st.chunkLength;
    Byte type[4] = {'I', 'D', 'A', 'T'};
    while (IsChunk(type, "IDAT")) {
        std::uint32_t crc = PngChunkCrc(type, nullptr, 0);
        for (std::uint32_t done = 0; done < length;) {
            const std::uint32_t piece = std::min<std::uint32_t>(length - done, static_cast<std::uint32_t>(input.size()));
            if (!ReadExactlyFrom(*st.device, st.left, input.data(), piece))
                return false;
            crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, input.data(), piece));
            done += piece;
            if (!rows.Feed(input.data(), piece))
                return false;
        }
        Byte stored[4];
        if (!ReadExactlyFrom(*st.device, st.left, stored, 4) || ReadPngU32(stored) != crc ||
            !NextChunkHead(*st.device, st.left, length, type))
            return false;
    }
    return rows.Whole() && ReadChunksAfterData(*st.device, st.left, length, type);
}

} // namespace zarvex
