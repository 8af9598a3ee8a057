#include "bmp_reader.h"

#include "image_limits.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace zarvex {

namespace {

// The file header: "BM", the file's size, two reserved fields and where the pixel data starts.
constexpr qint64 kFileHeaderBytes = 14;
constexpr qint64 kDataOffsetAt = 10;
// The sizes of the info header that carry 32-bit sizes and a compression field; any other size
// is read as the old OS/2 header (16-bit sizes, no compression), whose own size is 12.
constexpr std::int32_t kOs2InfoBytes = 12;
constexpr std::int32_t kWindowsInfoBytes = 40;
constexpr std::int32_t kOs2v2InfoBytes = 64;
constexpr std::int32_t kV4InfoBytes = 108;
constexpr std::int32_t kV5InfoBytes = 124;
// What follows the 40 bytes of the Windows fields in the two longer headers: four masks, the
// colour space, its nine end points and three gammas; then, in the fifth version, the intent,
// the profile's place and size and a reserved field.
constexpr qint64 kV4ExtraBytes = 4 * 4 + 4 + 9 * 4 + 3 * 4;
constexpr qint64 kV5ExtraBytes = 4 * 4;
// The palette's entries: blue, green, red, and a fourth byte except in the 12-byte header.
constexpr int kOs2PaletteEntryBytes = 3;
constexpr int kPaletteEntryBytes = 4;
constexpr int kMaxPaletteEntries = 256;

constexpr std::int32_t kRgb = 0;
constexpr std::int32_t kRle8 = 1;
constexpr std::int32_t kRle4 = 2;
constexpr std::int32_t kBitFields = 3;

// Run-length codes: a count and a value, or a zero count and one of these escapes.
constexpr std::uint8_t kEscape = 0;
constexpr std::uint8_t kEndOfLine = 0;
constexpr std::uint8_t kEndOfBitmap = 1;
constexpr std::uint8_t kDelta = 2;

using Rgb32 = std::uint32_t; // 0xAARRGGBB, as the image layer stores a pixel
constexpr Rgb32 kBlack = 0xFF000000u;

// Reads a device forward from a position, through a buffer of its own, with the device's own
// answers at the end of the data and on seeking.
class ByteReader {
public:
    ByteReader(QIODevice& device, qint64 start) : device_(device), size_(device.size()), pos_(start) {}

    qint64 Pos() const { return pos_; }
    qint64 Size() const { return size_; }
    bool AtEnd() const { return pos_ >= size_; }

    // The next byte; false at the end of the data, where b is left as it was.
    bool Get(std::uint8_t& b)
    {
        if (pos_ < bufferStart_ || pos_ >= bufferStart_ + static_cast<qint64>(buffer_.size())) {
            if (!Fill())
                return false;
        }
        b = buffer_[static_cast<std::size_t>(pos_ - bufferStart_)];
        ++pos_;
        return true;
    }

    bool Skip()
    {
        std::uint8_t ignored = 0;
        return Get(ignored);
    }

    // Up to n bytes into to; how many there were.
    qint64 Read(std::uint8_t* to, qint64 n)
    {
        qint64 got = 0;
        while (got < n) {
            const qint64 held = bufferStart_ + static_cast<qint64>(buffer_.size()) - pos_;
            if ((pos_ < bufferStart_ || held <= 0) && !Fill())
                break;
            const qint64 take = std::min(n - got, bufferStart_ + static_cast<qint64>(buffer_.size()) - pos_);
            std::memcpy(to + got, buffer_.data() + (pos_ - bufferStart_), static_cast<std::size_t>(take));
            got += take;
            pos_ += take;
        }
        return got;
    }

    // Moves to pos where the device agrees to go (a file goes past its end, a buffer does not).
    void Seek(qint64 pos)
    {
        if (device_.seek(pos))
            pos_ = pos;
    }

    template <class T>
    bool Little(T& value)
    {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            std::uint8_t b = 0;
            if (!Get(b))
                return false;
            v |= std::uint32_t{b} << (8 * i);
        }
        value = static_cast<T>(v);
        return true;
    }

private:
    bool Fill()
    {
        constexpr qint64 kChunk = 64 * 1024;
        if (pos_ >= size_ || !device_.seek(pos_))
            return false;
        buffer_.resize(static_cast<std::size_t>(std::min(kChunk, size_ - pos_)));
        const qint64 got = device_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<qint64>(buffer_.size()));
        buffer_.resize(static_cast<std::size_t>(std::max<qint64>(got, 0)));
        bufferStart_ = pos_;
        return !buffer_.empty();
    }

    QIODevice& device_;
    const qint64 size_;
    qint64 pos_;
    std::vector<std::uint8_t> buffer_;
    qint64 bufferStart_ = 0;
};

struct InfoHeader {
    std::int32_t size = 0;
    std::int32_t width = 0;
    std::int32_t height = 0; // negative for rows stored top row first
    std::int16_t planes = 0;
    std::int16_t bits = 0;
    std::int32_t compression = kRgb;
    std::int32_t coloursUsed = 0;

    bool HasWindowsFields() const
    {
        return size == kWindowsInfoBytes || size == kOs2v2InfoBytes || size == kV4InfoBytes || size == kV5InfoBytes;
    }
    bool RunLength() const { return compression == kRle8 || compression == kRle4; }
    int Rows() const { return height < 0 ? -height : height; }
};

// The file header: its signature, and where the pixel data starts (signed, as readers take it).
bool ReadFileHeader(ByteReader& in, std::int32_t& dataOffset)
{
    std::uint8_t b = 0, m = 0;
    std::uint32_t fileSize = 0;
    std::uint16_t reserved1 = 0, reserved2 = 0;
    return in.Get(b) && in.Get(m) && b == 'B' && m == 'M' && in.Little(fileSize) && in.Little(reserved1) &&
           in.Little(reserved2) && in.Little(dataOffset);
}

// The info header, as far as it is read before the palette.
bool ReadInfoHeader(ByteReader& in, InfoHeader& info)
{
    if (!in.Little(info.size))
        return false;
    if (!info.HasWindowsFields()) {
        std::int16_t width = 0, height = 0;
        if (!in.Little(width) || !in.Little(height) || !in.Little(info.planes) || !in.Little(info.bits))
            return false;
        info.width = width;
        info.height = height;
        return true;
    }
    std::int32_t sizeImage = 0, xPerMetre = 0, yPerMetre = 0, important = 0;
    if (!in.Little(info.width) || !in.Little(info.height) || !in.Little(info.planes) || !in.Little(info.bits) ||
        !in.Little(info.compression) || !in.Little(sizeImage) || !in.Little(xPerMetre) || !in.Little(yPerMetre) ||
        !in.Little(info.coloursUsed) || !in.Little(important))
        return false;
    qint64 extra = info.size >= kV4InfoBytes ? kV4ExtraBytes : 0;
    if (info.size == kV5InfoBytes)
        extra += kV5ExtraBytes;
    for (qint64 i = 0; i < extra; ++i)
        if (!in.Skip())
            return false;
    return true;
}

// The combinations of depth, planes and compression that BMP readers take, and the size limit.
bool IsReadable(const InfoHeader& info)
{
    const int bits = info.bits;
    const std::int32_t c = info.compression;
    if (!(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) || info.planes != 1 ||
        c > kBitFields)
        return false;
    if (!(c == kRgb || (bits == 4 && c == kRle4) || (bits == 8 && c == kRle8) ||
          ((bits == 16 || bits == 32) && c == kBitFields)))
        return false;
    if (info.height == std::numeric_limits<std::int32_t>::min() || info.width <= 0 || info.height == 0)
        return false;
    return IsAllowedImageSize(info.width, info.Rows());
}

// Whether this reader takes the file: palette indices, run-length or not.
bool IsTaken(const InfoHeader& info)
{
    return info.bits == 1 || info.bits == 4 || info.bits == 8;
}

using Palette = std::array<Rgb32, kMaxPaletteEntries>;

// The palette, which starts right after the info header whatever the file header says. Entries
// it does not hold are black. The data must go on after each entry.
bool ReadPalette(ByteReader& in, const InfoHeader& info, int entries, Palette& palette)
{
    palette.fill(kBlack);
    const int entryBytes = info.size == kOs2InfoBytes ? kOs2PaletteEntryBytes : kPaletteEntryBytes;
    for (int i = 0; i < entries; ++i) {
        std::uint8_t e[kPaletteEntryBytes] = {};
        if (in.Read(e, entryBytes) != entryBytes)
            return false;
        palette[static_cast<std::size_t>(i)] = kBlack | Rgb32{e[2]} << 16 | Rgb32{e[1]} << 8 | e[0];
        if (in.AtEnd())
            return false;
    }
    // A 1-bit picture of one entry shows white for its other value, as Qt's conversion of
    // such a picture gives it.
    if (info.bits == 1 && entries == 1)
        palette[1] = 0xFFFFFFFFu;
    return true;
}

// The indices as readers lay them out before the picture is shown: rows of the width rounded up
// to 4 bytes, the bottom row last in memory. Run-length data writes there by position, so a run
// that is longer than its row goes on into the row below it (a row already decoded), through
// the bytes that pad the row; nothing is written past the end of the bottom row. Each index is
// stored as its colour in the 32-bit picture, and the padding bytes are dropped.
class IndexPlane {
public:
    IndexPlane(const Raster& out, const Palette& palette, bool topDown)
        : palette_(palette), width_(out.Width()), height_(out.Height()),
          stride_((static_cast<qint64>(out.Width()) + 3) / 4 * 4), topDown_(topDown), bits_(out.MutableBits()),
          outStride_(out.Stride())
    {
    }

    // Where file row y (0 the bottom row) starts, and the end of the bottom row.
    qint64 RowStart(int y) const { return (height_ - 1 - static_cast<qint64>(y)) * stride_; }
    qint64 End() const { return RowStart(0) + width_; }

    void Seek(qint64 offset)
    {
        row_ = offset / stride_;
        column_ = offset % stride_;
        line_ = Line();
    }

    void Put(std::uint8_t index)
    {
        if (column_ < width_ && line_ != nullptr)
            line_[column_] = palette_[index];
        Advance(1);
    }

    void Fill(std::uint8_t index, qint64 n)
    {
        while (n > 0) {
            const qint64 span = std::min(n, stride_ - column_);
            if (line_ != nullptr)
                for (qint64 x = column_; x < std::min(column_ + span, qint64{width_}); ++x)
                    line_[x] = palette_[index];
            Advance(span);
            n -= span;
        }
    }

private:
    void Advance(qint64 n)
    {
        column_ += n;
        if (column_ >= stride_) {
            row_ += column_ / stride_;
            column_ %= stride_;
            line_ = Line();
        }
    }

    // The 32-bit row that memory row row_ becomes; a picture stored top row first is turned over.
    // Found from the picture's start.
    Rgb32* Line() const
    {
        if (row_ < 0 || row_ >= height_)
            return nullptr;
        const qint64 y = topDown_ ? height_ - 1 - row_ : row_;
        return reinterpret_cast<Rgb32*>(bits_ + y * outStride_);
    }

    const Palette& palette_;
    const int width_, height_;
    const qint64 stride_;
    const bool topDown_;
    std::uint8_t* const bits_;
    const qint64 outStride_;
    qint64 row_ = 0, column_ = 0;
    Rgb32* line_ = nullptr;
};

// A run's count, cut where it would pass the end of the bottom row.
std::uint8_t Clipped(std::uint8_t count, qint64 at, qint64 end)
{
    return at + count > end ? static_cast<std::uint8_t>(end - at) : count;
}

// A run of count pixels of one value: an index (RLE8) or two that alternate (RLE4). Where the
// value's byte is missing, an RLE4 run repeats its count's byte, as readers do; an RLE8 run
// writes nothing.
void EncodedRun(ByteReader& in, IndexPlane& plane, int bits, std::uint8_t count)
{
    std::uint8_t value = count;
    const bool present = in.Get(value);
    if (bits == 8) {
        if (present)
            plane.Fill(value, count);
        return;
    }
    for (int i = 0; i < count; ++i)
        plane.Put(i % 2 == 0 ? value >> 4 : value & 0x0F);
}

// count indices as they stand in the data, padded to a 16-bit boundary. False when an RLE8
// run's data stops short. An RLE4 run whose data stops short repeats the last byte it got.
bool AbsoluteRun(ByteReader& in, IndexPlane& plane, int bits, std::uint8_t count)
{
    if (bits == 8) {
        for (int i = 0; i < count; ++i) {
            std::uint8_t index = 0;
            if (!in.Get(index))
                return false;
            plane.Put(index);
        }
        if (count % 2 == 1)
            in.Skip();
        return true;
    }
    std::uint8_t pair = count;
    for (int i = 0; i < count / 2; ++i) {
        in.Get(pair);
        plane.Put(pair >> 4);
        plane.Put(pair & 0x0F);
    }
    if (count % 2 == 1) {
        std::uint8_t last = 0;
        if (in.Get(last))
            plane.Put(last >> 4);
    }
    const int bytes = (count + 1) / 2;
    if (bytes % 2 == 1)
        in.Skip();
    return true;
}

// Run-length data, bottom row first, until the end code, the end of the data or the top row's
// end. A jump is held inside the picture. False when the data is damaged beyond reading.
bool DecodeRuns(ByteReader& in, IndexPlane& plane, int bits, int width, int height)
{
    const qint64 end = plane.End();
    int x = 0, y = 0;
    qint64 at = plane.RowStart(0);
    plane.Seek(at);
    while (y < height) {
        std::uint8_t code = 0;
        if (!in.Get(code))
            break;
        if (code != kEscape) {
            const std::uint8_t count = Clipped(code, at, end);
            EncodedRun(in, plane, bits, count);
            x += count;
            at += count;
            continue;
        }
        if (!in.Get(code) || code == kEndOfBitmap)
            break;
        if (code == kEndOfLine) {
            x = 0;
            ++y;
            at = plane.RowStart(y);
            plane.Seek(at);
        } else if (code == kDelta) {
            std::uint8_t dx = 0, dy = 0;
            if (!in.Get(dx) || !in.Get(dy))
                break; // the data ends here: nothing more is written
            x = std::min(x + dx, width - 1);
            y = std::min(y + dy, height - 1);
            at = plane.RowStart(y) + x;
            plane.Seek(at);
        } else {
            const std::uint8_t count = Clipped(code, at, end);
            if (!AbsoluteRun(in, plane, bits, count))
                return false;
            x += count;
            at += count;
        }
    }
    return true;
}

// Uncompressed rows, bottom row first, from where the palette ended or the file header points,
// whichever is later. A row cut short by the end of the data keeps
// what it got at 1 and 8 bits a pixel; at 4 it is dropped whole and shows entry 0, as every
// row not reached does at that depth.
void DecodeRows(ByteReader& in, const Raster& out, const Palette& palette, int bits, bool topDown)
{
    const int width = out.Width(), height = out.Height();
    const qint64 rowBytes = bits == 4 ? (static_cast<qint64>(width) + 7) / 8 * 4
                                      : (static_cast<qint64>(width) * bits + 31) / 32 * 4;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
    std::uint8_t* const first = out.MutableBits();
    const qint64 stride = out.Stride();
    for (int i = 0; i < height; ++i) {
        const qint64 got = in.Read(row.data(), rowBytes);
        if (bits == 4 && got != rowBytes)
            break;
        auto* line = reinterpret_cast<Rgb32*>(first + (topDown ? i : height - 1 - i) * stride);
        const qint64 pixels = std::min<qint64>(width, bits == 8 ? got : bits == 4 ? width : got * 8);
        for (qint64 x = 0; x < pixels; ++x) {
            const std::uint8_t byte = row[static_cast<std::size_t>(bits == 8 ? x : bits == 4 ? x / 2 : x / 8)];
            const int index = bits == 8 ? byte : bits == 4 ? (x % 2 == 0 ? byte >> 4 : byte & 0x0F)
                                                           : (byte >> (7 - x % 8)) & 1;
            line[x] = palette[static_cast<std::size_t>(index)];
        }
        if (got != rowBytes)
            break;
    }
}

// Uncompressed rows must all lie within the file, from where its header says they start.
bool RowsFit(ByteReader& in, const InfoHeader& info, qint64 start)
{
    std::uint32_t offset = 0;
    in.Seek(start + kDataOffsetAt);
    if (!in.Little(offset))
        return false;
    const qint64 rowBytes = (static_cast<qint64>(info.width) * info.bits + 31) / 32 * 4;
    return in.Size() >= static_cast<qint64>(offset) + rowBytes * info.Rows();
}

// The picture after the headers: palette, then runs or rows.
DecodeResult DecodeBody(ByteReader& in, const InfoHeader& info, qint64 start, qint64 dataStart, Raster& picture)
{
    if (in.AtEnd())
        return DecodeStatus::Damaged;
    in.Seek(start + kFileHeaderBytes + info.size);
    const int entries = info.coloursUsed != 0 ? info.coloursUsed : 1 << info.bits;
    if (info.coloursUsed < 0 || entries > kMaxPaletteEntries)
        return DecodeStatus::Damaged;
    Palette palette;
    if (!ReadPalette(in, info, entries, palette))
        return DecodeStatus::Damaged;
    if (dataStart >= 0 && dataStart > in.Pos())
        in.Seek(dataStart);

    const int height = info.Rows();
    Raster out = Raster::Uninitialised(info.width, height, 4);
    if (out.IsNull())
        return DecodeStatus::OutOfMemory;
    const bool topDown = info.height < 0;
    // Pixels the data does not reach are black, except in uncompressed 4-bit rows, which start
    // out as entry 0.
    std::fill_n(reinterpret_cast<Rgb32*>(out.MutableBits()), out.SizeInBytes() / sizeof(Rgb32),
                info.bits == 4 && !info.RunLength() ? palette[0] : kBlack);
    if (info.RunLength()) {
        IndexPlane plane(out, palette, topDown);
        if (!DecodeRuns(in, plane, info.bits, info.width, height))
            return DecodeStatus::Damaged;
    } else {
        DecodeRows(in, out, palette, info.bits, topDown);
    }
    picture = std::move(out);
    return DecodeStatus::Ok;
}

} // namespace

std::optional<DecodeResult> DecodeIndexedBmp(QIODevice& device, Raster& picture)
{
    if (device.isSequential())
        return std::nullopt;
    const qint64 start = device.pos();
    ByteReader in(device, start);
    std::int32_t dataOffset = 0;
    InfoHeader info;
    if (!ReadFileHeader(in, dataOffset) || !ReadInfoHeader(in, info) || !IsReadable(info) || !IsTaken(info)) {
        if (!device.seek(start))
            return DecodeResult(DecodeStatus::ReadError);
        return std::nullopt;
    }
    const qint64 afterHeaders = in.Pos();
    if (!info.RunLength() && !RowsFit(in, info, start))
        return DecodeResult(DecodeStatus::Damaged);
    in.Seek(afterHeaders);
    return DecodeBody(in, info, start, start + dataOffset, picture);
}

} // namespace zarvex
