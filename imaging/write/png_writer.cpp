#include "png_writer.h"

#include "imaging/helper_threads.h"
#include "imaging/png/png_format.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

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

// Rows of at least kMinPieces pieces are compressed in pieces of kPieceBytes of the filtered rows
// (split evenly, so a piece is kPieceBytes or a little longer), on several threads at once, into
// one stream. libdeflate makes each piece a stream of its own, which ends with a final block;
// zlib's inflate, stopped at each block's end, finds where that block starts and where it ends
// to the bit. Every piece but the last then has the final mark of its last block cleared and an
// empty stored block added, which ends it at a byte (what zlib's sync flush writes), so the
// pieces simply follow one another. The pieces depend on the picture's size alone, never on the
// machine or on how many threads there are, and so do the file's bytes. A piece takes about
// 5 ms of one core and finding its blocks under one; matches do not reach across the seams,
// which makes dithered 4000 x 3000 pictures 0.3 to 0.8 % larger than in one call (at most 2.4 %
// larger than zlib's default level makes them). Smaller rows are compressed in one call on the
// calling thread, which starts none.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
constexpr std::size_t kMinPieces = 2;
// The rows are split evenly into as many whole kPieceBytes as they hold, so that a piece is at
// most a fraction 1 / kMinPieces longer.
constexpr std::size_t kLongestPiece = kPieceBytes + kPieceBytes / kMinPieces;
// Room beyond the compressor's bound for the empty stored block that ends a piece: 3 bits of
// header, up to 7 of padding and 4 bytes of lengths.
constexpr std::size_t kFlushRoom = 8;
constexpr Byte kStoredEmptyLengths[4] = {0x00, 0x00, 0xFF, 0xFF};
// The zlib header, as libdeflate writes it for level 6: deflate with a 32 KiB window, the level
// marked as the default, the check bits that make the pair a multiple of 31.
constexpr Byte kZlibHeader[2] = {0x78, 0x9C};
constexpr std::size_t kAdlerBytes = 4;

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

// size bytes of the rows as the image data holds them before compression, from byte from on:
// each row its filter-type byte and its indices, top row first.
void FillFilteredRows(const IndexedImage& image, std::uint64_t from, std::size_t size, Byte* out)
{
    const std::uint64_t rowSize = static_cast<std::uint64_t>(image.Width()) + 1;
    auto y = static_cast<int>(from / rowSize);
    std::size_t x = static_cast<std::size_t>(from % rowSize);
    while (size > 0) {
        if (x == 0) {
            *out++ = kFilterNone;
            --size;
            x = 1;
            continue;
        }
        const std::size_t n = std::min<std::size_t>(size, rowSize - x);
        std::memcpy(out, image.RowBytes(y) + (x - 1), n);
        out += n;
        size -= n;
        x = 0;
        ++y;
    }
}

std::uint64_t FilteredSize(const IndexedImage& image)
{
    return (static_cast<std::uint64_t>(image.Width()) + 1) * static_cast<std::uint64_t>(image.Height());
}

// The zlib stream of the filtered rows, in one call. Its buffer has room for the compressor's
// bound: the stream's length is not known before.
EncodedPng CompressedInOneCall(const IndexedImage& image, Buffer& zlib)
{
    const Compressor compressor(libdeflate_alloc_compressor(kCompressionLevel));
    if (!compressor)
        return {SaveStatus::OutOfMemory};
    Buffer raw = Allocate(static_cast<std::size_t>(FilteredSize(image)));
    zlib = Allocate(libdeflate_zlib_compress_bound(compressor.get(), raw.size));
    if (!raw.bytes || !zlib.bytes)
        return {SaveStatus::OutOfMemory};
    FillFilteredRows(image, 0, raw.size, raw.bytes.get());
    zlib.size = libdeflate_zlib_compress(compressor.get(), raw.bytes.get(), raw.size, zlib.bytes.get(), zlib.size);
    // The bound is the compressor's own: a stream that does not fit in it cannot happen.
    return {zlib.size == 0 ? SaveStatus::OutOfMemory : SaveStatus::Ok};
}

// One piece of the filtered rows and where its part of the stream goes: room bytes from at in
// the stream's buffer, of which size are written once done.
struct Piece {
    std::uint64_t begin = 0;
    std::size_t length = 0;
    std::size_t at = 0;
    std::size_t room = 0;
    std::size_t size = 0;
    std::uint32_t adler = 1;
    bool done = false;
};

// The pieces of one stream, taken in turn by whichever thread is free: which thread does a
// piece changes nothing in its bytes.
struct PieceJob {
    const IndexedImage* image = nullptr;
    std::vector<Piece> pieces;
    Byte* stream = nullptr;
    std::atomic<std::size_t> next{0};
};

struct InflateDeleter {
    void operator()(z_stream* s) const
    {
        inflateEnd(s);
        delete s;
    }
};
using Inflater = std::unique_ptr<z_stream, InflateDeleter>;

Inflater MakeInflater()
{
    auto* s = new (std::nothrow) z_stream{};
    if (s != nullptr && inflateInit2(s, -15) != Z_OK) {
        delete s;
        return nullptr;
    }
    return Inflater(s);
}

// Where a raw deflate stream's last block starts and where that block ends, in bits from the
// start: inflate stops at the end of each block when asked to, and then tells how many bits of
// its last byte it has not used.
struct LastBlock {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

bool FindLastBlock(z_stream& inflater, const Byte* stream, std::size_t size, Byte* scratch, std::size_t room,
                   LastBlock& found)
{
    constexpr int kUnusedBits = 7, kInLastBlock = 64, kAtBlockEnd = 128;
    if (inflateReset(&inflater) != Z_OK)
        return false;
    inflater.next_in = const_cast<Byte*>(stream);
    inflater.avail_in = static_cast<uInt>(size);
    for (;;) {
        inflater.next_out = scratch; // what the blocks hold is not kept
        inflater.avail_out = static_cast<uInt>(room);
        if (inflate(&inflater, Z_BLOCK) != Z_OK)
            return false;
        if ((inflater.data_type & kAtBlockEnd) == 0)
            continue;
        const std::uint64_t at = std::uint64_t{inflater.total_in} * 8 - (inflater.data_type & kUnusedBits);
        if ((inflater.data_type & kInLastBlock) != 0) {
            found.end = at;
            return true;
        }
        found.start = at;
    }
}

// A piece's stream made to go on: its last block is no longer the final one, and an empty
// stored block after it ends the piece at a byte. Returns the piece's new length.
std::size_t EndWithoutTheFinalMark(Byte* stream, const LastBlock& last)
{
    stream[last.start / 8] &= static_cast<Byte>(~(1u << (last.start % 8)));
    // The stored block's header (not final, stored) is three zero bits after the last block,
    // then zeros up to the byte, then the lengths of nothing.
    const std::size_t lengthsAt = static_cast<std::size_t>((last.end + 3 + 7) / 8);
    stream[last.end / 8] &= static_cast<Byte>((1u << (last.end % 8)) - 1);
    for (std::size_t k = static_cast<std::size_t>(last.end / 8) + 1; k < lengthsAt; ++k)
        stream[k] = 0;
    std::memcpy(stream + lengthsAt, kStoredEmptyLengths, sizeof kStoredEmptyLengths);
    return lengthsAt + sizeof kStoredEmptyLengths;
}

// One thread's compressor, the inflater that finds a piece's blocks, and the buffer it fills
// with a piece. Not ready when their memory cannot be had.
class PieceCompressor {
public:
    PieceCompressor()
        : rows_(new (std::nothrow) Byte[kLongestPiece]), compressor_(libdeflate_alloc_compressor(kCompressionLevel)),
          inflater_(MakeInflater())
    {
    }

    bool Ready() const { return rows_ && compressor_ && inflater_; }

    // The room a piece of length bytes needs.
    std::size_t Bound(std::size_t length)
    {
        return libdeflate_deflate_compress_bound(compressor_.get(), length) + kFlushRoom;
    }

    // The piece's part of the stream: ended at a byte, or, for the last, with the final block.
    bool Compress(const IndexedImage& image, Piece& piece, Byte* out, bool last)
    {
        FillFilteredRows(image, piece.begin, piece.length, rows_.get());
        piece.adler = libdeflate_adler32(1, rows_.get(), piece.length);
        piece.size = libdeflate_deflate_compress(compressor_.get(), rows_.get(), piece.length, out,
                                                 piece.room - kFlushRoom);
        if (piece.size == 0)
            return false;
        if (last)
            return true;
        LastBlock block;
        // The rows are no longer needed: the inflated blocks may overwrite them.
        if (!FindLastBlock(*inflater_, out, piece.size, rows_.get(), kLongestPiece, block))
            return false;
        piece.size = EndWithoutTheFinalMark(out, block);
        return true;
    }

private:
    std::unique_ptr<Byte[]> rows_;
    Compressor compressor_;
    Inflater inflater_;
};

void CompressPieces(PieceJob& job, PieceCompressor& compressor)
{
    for (std::size_t i; (i = job.next++) < job.pieces.size();) {
        Piece& piece = job.pieces[i];
        piece.done = compressor.Compress(*job.image, piece, job.stream + piece.at, i + 1 == job.pieces.size());
    }
}

// A helper's share: a thread without the memory for its compressor leaves its pieces to the others.
void CompressPiecesOnHelper(PieceJob& job)
{
    PieceCompressor compressor;
    if (compressor.Ready())
        CompressPieces(job, compressor);
}

// The pieces on the calling thread and on as many helpers as the process has free; a helper that
// cannot be started leaves its share to the threads that run.
void CompressOnThreads(PieceJob& job, PieceCompressor& compressor)
{
    const int cores = ProcessorCores();
    const int wanted = static_cast<int>(std::min<std::size_t>(job.pieces.size(), static_cast<std::size_t>(cores))) - 1;
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(wanted)); // before any helper runs: nothing below throws
    const int claimed = ClaimHelpers(wanted, cores);
    for (int i = 0; i < claimed; ++i) {
        try {
            helpers.emplace_back(CompressPiecesOnHelper, std::ref(job));
        } catch (const std::exception&) { // no thread (system_error) or no memory for one
            break;
        }
    }
    CompressPieces(job, compressor);
    for (std::thread& t : helpers)
        t.join();
    ReleaseHelpers(claimed);
}

// The pieces' parts, each written in its own room, moved together behind the zlib header and
// followed by the Adler-32 of all the rows.
void JoinPieces(const PieceJob& job, Buffer& zlib)
{
    Byte* out = zlib.bytes.get();
    std::memcpy(out, kZlibHeader, sizeof kZlibHeader);
    std::size_t at = sizeof kZlibHeader;
    uLong adler = 1;
    for (const Piece& piece : job.pieces) {
        std::memmove(out + at, out + piece.at, piece.size);
        at += piece.size;
        adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.length));
    }
    PutU32BigEndian(out + at, static_cast<std::uint32_t>(adler));
    zlib.size = at + kAdlerBytes;
}

EncodedPng CompressedInPieces(const IndexedImage& image, std::size_t count, Buffer& zlib)
{
    PieceCompressor compressor;
    if (!compressor.Ready())
        return {SaveStatus::OutOfMemory};
    PieceJob job;
    job.image = &image;
    const std::uint64_t rawSize = FilteredSize(image);
    std::size_t room = sizeof kZlibHeader;
    try {
        job.pieces.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            Piece& piece = job.pieces[i];
            piece.begin = rawSize * i / count;
            piece.length = static_cast<std::size_t>(rawSize * (i + 1) / count - piece.begin);
            piece.at = room;
            piece.room = compressor.Bound(piece.length);
            room += piece.room;
        }
        zlib = Allocate(room + kAdlerBytes);
        if (!zlib.bytes)
            return {SaveStatus::OutOfMemory};
        job.stream = zlib.bytes.get();
        CompressOnThreads(job, compressor);
    } catch (const std::bad_alloc&) {
        return {SaveStatus::OutOfMemory};
    }
    // A piece left undone had no memory for its stream on any thread; one that did not fit in
    // the compressor's own bound, or whose blocks inflate could not follow, cannot happen.
    if (!std::all_of(job.pieces.begin(), job.pieces.end(), [](const Piece& p) { return p.done; }))
        return {SaveStatus::OutOfMemory};
    JoinPieces(job, zlib);
    return {SaveStatus::Ok};
}

EncodedPng CompressedRows(const IndexedImage& image, Buffer& zlib)
{
    const std::uint64_t rawSize = FilteredSize(image);
    if (rawSize > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max() / 4))
        return {SaveStatus::TooLarge};
    const std::uint64_t pieces = rawSize / kPieceBytes;
    if (pieces < kMinPieces)
        return CompressedInOneCall(image, zlib);
    return CompressedInPieces(image, static_cast<std::size_t>(pieces), zlib);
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
