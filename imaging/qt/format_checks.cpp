#include "imaging/qt/format_checks.h"

#include "imaging/image_limits.h"

#include <QIODevice>

#include <cstdint>

namespace zarvex {

namespace {

// Random access to a reader's device by byte position, through a small window, so that a check
// can walk a file of any size without holding it in memory. Reading past the end gives -1.
class ByteSource {
public:
    explicit ByteSource(QIODevice& device) : device_(device), size_(device.size()) {}

    qint64 Size() const { return size_; }

    int At(qint64 pos)
    {
        if (pos < 0 || pos >= size_)
            return -1;
        if (pos < windowStart_ || pos >= windowStart_ + window_.size()) {
            windowStart_ = pos;
            if (!device_.seek(pos))
                return -1;
            window_ = device_.read(kWindow);
            if (window_.isEmpty())
                return -1;
        }
        return static_cast<std::uint8_t>(window_[static_cast<qsizetype>(pos - windowStart_)]);
    }

    // A little-endian (false) or big-endian (true) unsigned field of n bytes; -1 past the end.
    qint64 Field(qint64 pos, int n, bool bigEndian)
    {
        qint64 value = 0;
        for (int i = 0; i < n; ++i) {
            const int b = At(pos + (bigEndian ? i : n - 1 - i));
            if (b < 0)
                return -1;
            value = (value << 8) | b;
        }
        return value;
    }

private:
    static constexpr qint64 kWindow = 64 * 1024;
    QIODevice& device_;
    const qint64 size_;
    QByteArray window_;
    qint64 windowStart_ = 0;
};

// Uncompressed BMP: the decoder leaves rows beyond the end of a short file as they were made.
// The rows must all lie within the file, from where the header says they start. The size is
// the decoded one (within the pixel limit), so the sum cannot overflow.
bool BmpIsComplete(ByteSource& in, int width, int height)
{
    const qint64 offset = in.Field(10, 4, false);
    const qint64 infoSize = in.Field(14, 4, false);
    if (offset < 0 || infoSize < 0)
        return false;
    qint64 bits = 0;
    qint64 compression = 0; // BI_RGB
    if (infoSize == 12) { // the old OS/2 header: no compression field
        bits = in.Field(24, 2, false);
    } else {
        bits = in.Field(28, 2, false);
        compression = in.Field(30, 4, false);
    }
    if (bits < 0 || compression < 0)
        return false;
    constexpr qint64 kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;
    if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields)
        return true; // run-length data ends where its own codes say; nothing to measure here
    const qint64 rowBytes = (static_cast<qint64>(width) * bits + 31) / 32 * 4;
    return in.Size() >= offset + rowBytes * height;
}

// GIF: the decoder shows what it got of a frame whose data stops early. The first frame, the one
// that is read, is complete when its chain of data blocks reaches its terminating empty block.
bool GifIsComplete(ByteSource& in)
{
    auto skipBlocks = [&in](qint64& pos) {
        for (;;) {
            const int n = in.At(pos);
            if (n < 0)
                return false;
            pos += 1 + n;
            if (n == 0)
                return true;
        }
    };
    const int screenFlags = in.At(10);
    if (screenFlags < 0)
        return false;
    qint64 pos = 13;
    if (screenFlags & 0x80)
        pos += 3 * (qint64{2} << (screenFlags & 7));
    for (;;) {
        switch (in.At(pos)) {
        case 0x21: // an extension: its label, then data blocks
            pos += 2;
            if (!skipBlocks(pos))
                return false;
            break;
        case 0x2C: { // the first image: its descriptor, local table, code size and data blocks
            const int flags = in.At(pos + 9);
            if (flags < 0)
                return false;
            pos += 10;
            if (flags & 0x80)
                pos += 3 * (qint64{2} << (flags & 7));
            pos += 1;
            return skipBlocks(pos);
        }
        case -1:
            return false;
        default:
            return true; // not a structure this check knows; the decoder has accepted it
        }
    }
}

// XBM: the decoder makes a picture of the size the defines give and fills what the data holds,
// leaving the rest of a short file white. The data must hold a byte for every 8 pixels of every
// row: as many hexadecimal numbers (0x..) after the opening brace.
bool XbmIsComplete(ByteSource& in, int width, int height)
{
    const qint64 needed = (static_cast<qint64>(width) + 7) / 8 * height;
    qint64 pos = 0;
    while (pos < in.Size() && in.At(pos) != '{')
        ++pos;
    qint64 numbers = 0;
    for (; pos + 1 < in.Size() && numbers < needed; ++pos) {
        if (in.At(pos) == '0' && (in.At(pos + 1) == 'x' || in.At(pos + 1) == 'X'))
            ++numbers;
    }
    return numbers >= needed;
}

// PNG: every chunk's length must fit in the file. libpng allocates a chunk's claimed length
// before it reads the chunk, so a 10 KB file whose text chunk claims 2 GiB would cost 2 GiB (and
// several such files at once, one per worker, many times that) before it is refused. Chunks are
// walked by their lengths up to IEND; a file that ends before IEND is left to the decoder, which
// refuses it. The walk also finds the one chunk Qt's reader mishandles: the transparent colour
// (tRNS) of a 16-bit RGB picture, with which it writes 48-bit pixels into a 64-bit picture and
// leaves a quarter of every row unwritten. Alpha plays no part in the conversion, so such a file
// is read without that chunk, and its colours come out as stored.
struct PngWalk : ReadingPlan {
    bool transparency = false; // a tRNS chunk: a transparent colour, or a palette's alpha
};

PngWalk WalkPngChunks(ByteSource& in)
{
    PngWalk walk;
    const bool rgb16 = in.At(24) == 16 && in.At(25) == 2; // IHDR's bit depth and colour type
    qint64 pos = 8; // after the signature
    while (pos + 8 <= in.Size()) {
        const qint64 length = in.Field(pos, 4, true);
        if (length < 0 || length > 0x7FFFFFFF || pos + 12 + length > in.Size()) {
            walk.fits = false;
            return walk;
        }
        const qint64 type = in.Field(pos + 4, 4, true);
        const bool tRNS = type == 0x74524E53;
        walk.transparency = walk.transparency || tRNS;
        if (rgb16 && tRNS) {
            walk.skipFrom = pos;
            walk.skipLength = 12 + length;
        }
        pos += 12 + length;
        if (type == 0x49454E44) // "IEND"
            break;
    }
    return walk;
}

// Whether a PNG is of a kind that the fast reader leaves to Qt's: interlaced, 16 bits of colour
// or alpha, or grey with a transparent level (a tRNS chunk).
bool OnlyQtsReaderReads(ByteSource& in)
{
    constexpr qint64 kDepthAt = 24, kColourTypeAt = 25, kInterlaceAt = 28; // IHDR's fields
    constexpr int kGrey = 0, kSixteenBits = 16;
    const int depth = in.At(kDepthAt), colourType = in.At(kColourTypeAt);
    if (in.At(kInterlaceAt) != 0 || (depth == kSixteenBits && colourType != kGrey))
        return true;
    return colourType == kGrey && WalkPngChunks(in).transparency;
}

// A PNG that Qt's reader refused as damaged, which may instead be one of a kind that only Qt's
// reader reads whose header says a side longer than libpng takes (and within the pixel limit,
// else it was refused as too large): then that is the reason, with the size the header says.
// Otherwise failed itself.
DecodeResult PngRefusedForItsSide(ByteSource& in, const DecodeResult& failed)
{
    constexpr qint64 kWidthAt = 16, kHeightAt = 20; // IHDR's fields, after the signature and the chunk's length and type
    const qint64 width = in.Field(kWidthAt, 4, true), height = in.Field(kHeightAt, 4, true);
    if (width < 1 || height < 1 || !IsAllowedImageSize(width, height) ||
        (width <= kLongestSideForQtsPngReader && height <= kLongestSideForQtsPngReader) || !OnlyQtsReaderReads(in))
        return failed;
    DecodeResult tooLong(DecodeStatus::SideTooLongForReader);
    tooLong.claimed = QSize(static_cast<int>(width), static_cast<int>(height));
    return tooLong;
}

// The checks of one format; a null one is a check the format does not need.
struct FormatChecks {
    const char* format; // the reader's lower-case name
    // Before the reader reads any header: whether it may be given the file, and what of it.
    ReadingPlan (*beforeReading)(ByteSource& in);
    // After a successful read: whether the file holds the whole picture of that size. The other
    // decoders report data that stops early as an error.
    bool (*isComplete)(ByteSource& in, int width, int height);
    // After a refusal as damaged: the truer reason the file shows, or failed itself.
    DecodeResult (*reasonForDamage)(ByteSource& in, const DecodeResult& failed);
};

constexpr FormatChecks kFormatChecks[] = {
    {"png", [](ByteSource& in) -> ReadingPlan { return WalkPngChunks(in); }, nullptr, PngRefusedForItsSide},
    {"bmp", nullptr, BmpIsComplete, nullptr},
    {"gif", nullptr, [](ByteSource& in, int, int) { return GifIsComplete(in); }, nullptr},
    {"xbm", nullptr, XbmIsComplete, nullptr},
};

const FormatChecks* ChecksOf(const QByteArray& format)
{
    for (const FormatChecks& checks : kFormatChecks) {
        if (format == checks.format)
            return &checks;
    }
    return nullptr;
}

// A device that the checks after a read can walk: one that seeks.
bool CanWalk(const QIODevice* device)
{
    return device != nullptr && !device->isSequential();
}

} // namespace

std::optional<ReadingPlan> CheckBeforeReading(QIODevice& device, const QByteArray& format)
{
    const FormatChecks* checks = ChecksOf(format);
    if (checks == nullptr || checks->beforeReading == nullptr)
        return std::nullopt;
    ByteSource in(device);
    return checks->beforeReading(in);
}

bool IsComplete(QIODevice* device, const QByteArray& format, int width, int height)
{
    const FormatChecks* checks = ChecksOf(format);
    if (checks == nullptr || checks->isComplete == nullptr || !CanWalk(device))
        return true;
    ByteSource in(*device);
    return checks->isComplete(in, width, height);
}

DecodeResult ReasonForDamage(QIODevice* device, const QByteArray& format, const DecodeResult& failed)
{
    const FormatChecks* checks = ChecksOf(format);
    if (checks == nullptr || checks->reasonForDamage == nullptr || !CanWalk(device))
        return failed;
    ByteSource in(*device);
    return checks->reasonForDamage(in, failed);
}

} // namespace zarvex
