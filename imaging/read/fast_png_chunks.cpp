#include "fast_png_chunks.h"

#include "fast_png.h"
#include "imaging/image_limits.h"
#include "imaging/png/png_format.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zarvex::fastpng {

namespace {

// Qt's reader shows a grey sample of depth bits as the level v * 255 / (2^depth - 1).
Colours GreyLevels(int depth)
{
    Colours colours{};
    const int top = (1 << depth) - 1;
    for (int v = 0; v <= top; ++v)
        colours[static_cast<std::size_t>(v)] = 0xFF000000u | static_cast<std::uint32_t>(v * 255 / top) * 0x010101u;
    return colours;
}

// The data of the chunk whose head (length and type) was read last, into payload (length bytes),
// with its CRC checked. False when it cannot be read whole or the CRC is wrong.
bool ReadCheckedPayloadInto(QIODevice& device, qint64& left, const Byte (&type)[4], Byte* payload,
                            std::uint32_t length)
{
    Byte crc[4];
    return ReadExactlyFrom(device, left, payload, length) && ReadExactlyFrom(device, left, crc, 4) &&
           PngChunkCrc(type, payload, length) == ReadPngU32(crc);
}

// The same into a buffer of its own size; false too when its memory cannot be had.
bool ReadCheckedPayload(QIODevice& device, qint64& left, const Byte (&type)[4], std::uint32_t length,
                        std::vector<Byte>& payload)
{
    try {
        payload.resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return ReadCheckedPayloadInto(device, left, type, payload.data(), length);
}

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

// A palette's transparency (tRNS) before its image data: the alpha of its first entries, 255 for
// those it does not list. False for any other transparency, which makes one colour transparent
// (and so black) instead of only adding alpha, which is dropped.
bool ReadPaletteAlpha(const Byte* data, std::uint32_t length, PngLayout& layout)
{
    if (layout.paletteEntries == 0 || length == 0 || length > static_cast<std::uint32_t>(layout.paletteEntries))
        return false;
    layout.entryAlpha.fill(255);
    std::memcpy(layout.entryAlpha.data(), data, length);
    layout.hasEntryAlpha = true;
    return true;
}

// Chunks that change the pixels a decoder gives (a colour key, an orientation), and any
// critical chunk the fast reader does not know, leave the file to the general reader.
bool DeclinesFile(const Byte (&type)[4])
{
    return (type[0] & 0x20) == 0 || IsChunk(type, "tRNS") || IsChunk(type, "eXIf");
}

} // namespace

bool ChunkReader::Next(Byte* compressed, std::size_t capacity, std::size_t& compressedBytes)
{
    if (!NextChunkHead(device_, left_, length_, type_))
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
    data_ = payload;
    return ReadCheckedPayloadInto(device_, left_, type_, payload, length_);
}

bool ChunkReader::IsType(const char (&name)[5]) const
{
    return IsChunk(type_, name);
}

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

// The compressed stream is gathered into a buffer as large as the rest of the file, but no
// larger than a stream of these rows can be: stored uncompressed, deflate adds 5 bytes to each
// 65535, so a sixteenth more is ample. A file with more image data than that is left to the
// general reader, and the memory taken here follows the picture's size, not the file's; with the
// picture's buffer it must fit in kFastPngMaxHeldBytes. Only what the buffer holds is touched.
// Ancillary chunks anywhere are metadata to the decoder, except the two that change the pixels.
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
            if (!ReadPaletteBytes(chunks.Data(), chunks.Length(), layout))
                return std::nullopt;
            continue;
        }
        if (chunks.IsType("tRNS") && idatChunks == 0 && ReadPaletteAlpha(chunks.Data(), chunks.Length(), layout))
            continue;
        if (DeclinesFile(chunks.Type()))
            return std::nullopt;
    }
    if (idatChunks == 0 || (layout.colourType == kPalette && layout.paletteEntries == 0))
        return std::nullopt;
    return data;
}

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
        if (DeclinesFile(type))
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
        if (IsChunk(type, "tRNS") && ReadPaletteAlpha(payload.data(), length, layout))
            continue;
        if (DeclinesFile(type))
            return false; // IEND before any image data, another critical chunk, or one that changes the pixels
    }
}

} // namespace zarvex::fastpng
