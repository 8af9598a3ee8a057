#include "bmp_reader.h"

#include "bmp_headers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace zarvex {

using namespace bmp;

namespace {

// The palette's entries: blue, green, red, and a fourth byte except in the 12-byte header.
constexpr int kOs2PaletteEntryBytes = 3;
constexpr int kPaletteEntryBytes = 4;

// Run-length codes: a count and a value, or a zero count (the escape) and one of the codes
// after it.
enum RunCode : std::uint8_t { kEscape = 0, kEndOfLine = 0, kEndOfBitmap = 1, kDelta = 2 };

using Rgb32 = std::uint32_t; // 0xAARRGGBB, as the image layer stores a pixel
constexpr Rgb32 kBlack = 0xFF000000u;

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
