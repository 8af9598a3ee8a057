#include "fast_png.h"

#include "fast_png_chunks.h"
#include "fast_png_layout.h"
#include "fast_png_rows.h"
#include "imaging/system/page_populator.h"

#include "imaging/decoding.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <QIODevice>

namespace zarvex {

// The header, the chunk walk and the rows are the reader's steps of their own; here they are put
// together into the two decodes.
using namespace fastpng;

namespace {

struct LibdeflateDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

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

// The two bytes that open a zlib stream: deflate with a window of at most 32 KiB, no preset
// dictionary, and the check that makes the pair a multiple of 31.
bool IsZlibHeader(const Byte (&head)[2])
{
    return (head[0] & 0x0F) == 8 && (head[0] >> 4) <= 7 && (head[1] & 0x20) == 0 && (head[0] * 256 + head[1]) % 31 == 0;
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
