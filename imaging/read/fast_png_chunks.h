#pragma once

// The fast PNG reader's walk over a file's chunks: the header, the palette and its alpha, the
// image data, and the chunks after it, each chunk's length and CRC checked. The whole-picture
// decode gathers the compressed stream into one buffer; the streamed decode reads the chunks
// head by head and hands the image data on as it comes.

#include "fast_png_layout.h"

#include <QIODevice>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zarvex::fastpng {

// Reads a PNG's chunks in order from a device, checking each one's length and CRC. The payload
// of each IDAT chunk is appended to one buffer, so that the compressed stream is whole without
// holding the rest of the file; other payloads pass through a scratch buffer.
class ChunkReader {
public:
    explicit ChunkReader(QIODevice& device) : device_(device), left_(device.size() - device.pos()) {}

    // The next chunk's type, its payload in Data(); false at the end of the data or at a chunk
    // that is cut short, longer than the format allows or whose CRC does not match. An IDAT
    // payload goes to the end of compressed (capacity bytes) instead; false when it does not fit.
    bool Next(Byte* compressed, std::size_t capacity, std::size_t& compressedBytes);

    const Byte (&Type() const)[4] { return type_; }
    bool IsType(const char (&name)[5]) const;
    const Byte* Data() const { return data_; }
    std::uint32_t Length() const { return length_; }

private:
    QIODevice& device_;
    qint64 left_;
    std::vector<Byte> scratch_;
    const Byte* data_ = nullptr;
    std::uint32_t length_ = 0;
    Byte type_[4] = {};
};

// The IHDR chunk, which must come first: a layout the fast reader takes, or nothing.
std::optional<PngLayout> ReadHeader(ChunkReader& chunks);

struct CompressedData {
    std::unique_ptr<Byte[]> bytes;
    std::size_t size = 0;
};

// The image data: one run of IDAT chunks, then IEND, with the palette and its alpha read into the
// layout on the way. Nothing when the file is not one the fast reader takes; bytesLeft is what
// the device holds after the header.
std::optional<CompressedData> GatherImageData(ChunkReader& chunks, std::size_t bytesLeft, PngLayout& layout);

// The streamed decode's walk, over a device and the count of its bytes not yet read (left).

// Exactly n bytes into to; false when the data or the device has fewer.
bool ReadExactlyFrom(QIODevice& device, qint64& left, Byte* to, std::size_t n);

// The head of the next chunk: its length (checked against the format and the data left) and type.
bool NextChunkHead(QIODevice& device, qint64& left, std::uint32_t& length, Byte (&type)[4]);

bool IsChunk(const Byte (&type)[4], const char (&name)[5]);

// The chunks before the image data, as GatherImageData takes them: a palette and its alpha,
// metadata passed over. True at the head of the first IDAT chunk, whose length it gives.
bool ReadChunksBeforeData(QIODevice& device, qint64& left, PngLayout& layout, std::uint32_t& idatLength);

// What follows the image data, from the chunk whose head was read last: ancillary chunks that
// do not change the pixels, each with its CRC right, then IEND.
bool ReadChunksAfterData(QIODevice& device, qint64& left, std::uint32_t length, Byte (&type)[4]);

} // namespace zarvex::fastpng
