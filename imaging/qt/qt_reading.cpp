#include "imaging/qt/qt_reading.h"

#include "imaging/decoding.h"
#include "imaging/drawing_check.h"
#include "imaging/image.h"
#include "imaging/png_format.h"
#include "imaging/qt/qt_pictures.h"
#include "imaging/tiff_reader.h"

#include <QBuffer>
#include <QImageReader>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <limits>
#include <mutex>

namespace zarvex {

namespace {

// Qt refuses by default to allocate more than 256 MB for one decoded picture. The largest
// picture we accept, 16384 x 16384, needs 1 GiB at 32 bits and 2 GiB in the 64-bit formats
// that 16-bit PNG and TIFF decode into; anything claiming more is refused before the handler
// allocates.
constexpr int kReaderAllocationLimitMb = 2048;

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

// PNG: every chunk's length must fit in the file. libpng allocates a chunk's claimed length
// before it reads the chunk, so a 10 KB file whose text chunk claims 2 GiB would cost 2 GiB (and
// several such files at once, one per worker, many times that) before it is refused. Chunks are
// walked by their lengths up to IEND; a file that ends before IEND is left to the decoder, which
// refuses it. The walk also finds the one chunk Qt's reader mishandles: the transparent colour
// (tRNS) of a 16-bit RGB picture, with which it writes 48-bit pixels into a 64-bit picture and
// leaves a quarter of every row unwritten. Alpha plays no part in the conversion, so such a file
// is read without that chunk, and its colours come out as stored.
struct PngWalk {
    bool fits = true;
    qint64 skipFrom = -1; // the chunk to leave out, whole: [skipFrom, skipFrom + skipLength)
    qint64 skipLength = 0;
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

// A read-only view of a device with one range of bytes left out.
class DeviceWithout : public QIODevice {
public:
    DeviceWithout(QIODevice& base, qint64 from, qint64 length) : base_(base), from_(from), length_(length) {}
    bool isSequential() const override { return false; }
    qint64 size() const override { return base_.size() - length_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 at = pos();
        qint64 n = at < from_ ? std::min(maxSize, from_ - at) : maxSize;
        if (!base_.seek(at < from_ ? at : at + length_))
            return -1;
        n = base_.read(data, n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice& base_;
    const qint64 from_, length_;
};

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

// Whether the file behind a successful read holds the whole picture. Decoders that finish a
// picture cut short without an error are caught here, because a partly grey or partly empty
// picture is not what the user has.
bool IsComplete(QIODevice* device, const QByteArray& format, int width, int height)
{
    if (device == nullptr || device->isSequential())
        return true;
    ByteSource in(*device);
    if (format == "bmp")
        return BmpIsComplete(in, width, height);
    if (format == "gif")
        return GifIsComplete(in);
    if (format == "xbm")
        return XbmIsComplete(in, width, height);
    return true; // the other decoders report data that stops early as an error
}

// The memory a decoded picture, its 32-bit copy and the reader's own buffers may take together
// (kLargestDecodeBytes). A picture of the largest size in 8-bit, 24-bit or 32-bit colour fits;
// one of 64 bits a pixel (16-bit PNG or TIFF) at that size would need 3 GiB before the conversion
// starts, and is refused as out of memory instead of being attempted, and so is a 16384 x 16384
// TIFF with alpha stored in one strip, for which libtiff holds the whole picture a second time.
constexpr qint64 kDecodeBudgetBytes = kLargestDecodeBytes;

qint64 RowBytes(int width, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    return (static_cast<qint64>(width) * depth + 31) / 32 * 4;
}

// What decoding into a w x h picture of format costs, with its 32-bit copy unless the format is
// converted in place.
qint64 DecodeCost(QSize size, QImage::Format format)
{
    const qint64 decoded = RowBytes(size.width(), format) * size.height();
    const bool inPlace = QImage::toPixelFormat(format).bitsPerPixel() == 32;
    return decoded + (inPlace ? 0 : RowBytes(size.width(), QImage::Format_RGB32) * size.height());
}

// A picture of the size and format a reader says it will decode into, every byte set to fill.
// Qt's readers decode into the picture they are handed when it already has that size and format,
// and some of them leave pixels unwritten (PNG rows that an interlaced pass only partly fills):
// those pixels keep these bytes instead of whatever the memory held before. A fill of 0 comes
// from calloc, so that the pages of a large picture are only mapped as the reader reaches them.
// Null when the memory cannot be had.
QImage CanvasFor(QSize size, QImage::Format format, int fill)
{
    const qint64 rowBytes = RowBytes(size.width(), format);
    void* memory = fill == 0 ? std::calloc(static_cast<std::size_t>(size.height()), static_cast<std::size_t>(rowBytes))
                             : std::malloc(static_cast<std::size_t>(rowBytes * size.height()));
    if (memory == nullptr)
        return {};
    if (fill != 0)
        std::memset(memory, fill, static_cast<std::size_t>(rowBytes * size.height()));
    return QImage(static_cast<uchar*>(memory), size.width(), size.height(), static_cast<qsizetype>(rowBytes), format,
                  [](void* p) { std::free(p); }, memory);
}

// The size a reader claims, with the height of a top-down BMP (stored negative) made positive.
QSize ClaimedSize(QImageReader& reader)
{
    QSize size = reader.size();
    if (size.height() < 0 && size.height() > std::numeric_limits<int>::min())
        size.setHeight(-size.height());
    return size;
}

// The format of the common pictures by their signatures.
QByteArray FormatFromSignature(QIODevice* device)
{
    if (device == nullptr || (!device->isOpen() && !device->open(QIODevice::ReadOnly)))
        return {};
    const QByteArray head = device->peek(8);
    if (head.startsWith(kPngSignature))
        return "png";
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return "gif";
    if (head.startsWith("BM"))
        return "bmp";
    return {};
}

} // namespace

namespace {

// Qt splits the conversion of a large picture over its thread pool and waits for every piece; a
// piece whose thread could not be started is never done, and the wait never ends. Qt leaves a
// picture of fewer than 2^17 pixels (or of one row) whole, so the conversion goes band by band
// over views of at most 2^16 pixels' rows, with the same converters and so the same bytes. Each
// band's copy is small, and a tall picture costs a few thousand of them, not one a row. Null
// when the memory cannot be had.
QImage ConvertByRows(const QImage& image, QImage::Format to)
{
    QImage out(image.width(), image.height(), to);
    if (out.isNull())
        return {};
    const QList<QRgb> table = image.colorTable();
    const auto rowBytes = static_cast<std::size_t>(RowBytes(image.width(), to));
    constexpr int kBandPixels = 1 << 16;
    const int bandRows = std::max(1, kBandPixels / std::max(1, image.width()));
    for (int y = 0; y < image.height(); y += bandRows) {
        const int rows = std::min(bandRows, image.height() - y);
        QImage band(image.constScanLine(y), image.width(), rows, image.bytesPerLine(), image.format());
        if (!table.isEmpty())
            band.setColorTable(table);
        const QImage converted = band.convertToFormat(to);
        if (converted.isNull())
            return {};
        for (int r = 0; r < rows; ++r)
            std::memcpy(out.scanLine(y + r), converted.constScanLine(r), rowBytes);
    }
    return out;
}

// The same conversion as ConvertByRows between two 32-bit formats, written back into the
// picture's own memory a band of rows at a time, so that no second full picture is made. A band
// stays below the size at which Qt would split its conversion over threads.
QImage ConvertInPlace(QImage image, QImage::Format to)
{
    if (image.bits() == nullptr) // detaching a shared picture can run out of memory
        return {};
    const int width = image.width();
    const int bandRows = std::max(1, 65535 / std::max(1, width));
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < image.height(); y += bandRows) {
        const int rows = std::min(bandRows, image.height() - y);
        const QImage band(image.scanLine(y), width, rows, image.bytesPerLine(), image.format());
        const QImage converted = band.convertToFormat(to);
        if (converted.isNull())
            return {};
        for (int r = 0; r < rows; ++r)
            std::memcpy(image.scanLine(y + r), converted.constScanLine(r), rowBytes);
    }
    image.reinterpretAsFormat(to);
    return image;
}

} // namespace

QImage ToOpaqueRgb32(QImage image)
{
    switch (image.format()) {
    case QImage::Format_Invalid:
        return {};
    case QImage::Format_RGB32:
        return image;
    case QImage::Format_ARGB32: {
        // Straight (not premultiplied) alpha: the colour bytes are already as stored, so only
        // the alpha byte is forced to opaque, in place.
        if (image.bits() == nullptr) // detaching a shared picture can run out of memory
            return {};
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] |= 0xFF000000u;
        }
        image.reinterpretAsFormat(QImage::Format_RGB32);
        return image;
    }
    case QImage::Format_Indexed8:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
        // The colour table may carry alpha; keep each entry's colour and make it opaque.
        QList<QRgb> table = image.colorTable();
        for (QRgb& c : table)
            c = qRgb(qRed(c), qGreen(c), qBlue(c));
        image.setColorTable(table);
        return ConvertByRows(image, QImage::Format_RGB32);
    }
    default:
        break;
    }
    if (image.pixelFormat().alphaUsage() == QPixelFormat::UsesAlpha &&
        image.pixelFormat().premultiplied() == QPixelFormat::NotPremultiplied) {
        // Straight alpha in another layout (RGBA8888, 16-bit or float formats): convert to the
        // straight 32-bit layout first, which moves channels without blending, then drop alpha.
        if (image.depth() == 32)
            return ToOpaqueRgb32(ConvertInPlace(std::move(image), QImage::Format_ARGB32));
        return ToOpaqueRgb32(ConvertByRows(image, QImage::Format_ARGB32));
    }
    // Premultiplied alpha (Qt's TIFF reader gives it for every TIFF with alpha, unassociated or
    // not, and the vector reader draws into it): the conversion divides the colour by alpha
    // again, which is the stored colour up to rounding where alpha is low, and black where alpha
    // is 0: that colour is lost in the reader. At 32 bits a pixel it is done in place.
    if (image.depth() == 32)
        return ConvertInPlace(std::move(image), QImage::Format_RGB32);
    return ConvertByRows(image, QImage::Format_RGB32);
}

namespace {

// Tells the reader how to read: the common formats by their first bytes, so that only their
// reader is loaded; anything else by every installed reader, which costs loading them all. A
// picture's content decides how it is read, not its name: a PNG named .bmp is a PNG.
void PrepareReader(QImageReader& reader)
{
    static std::once_flag limitSet;
    std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kReaderAllocationLimitMb); });
    const QByteArray sniffed = FormatFromSignature(reader.device());
    if (!sniffed.isEmpty()) {
        reader.setDecideFormatFromContent(false);
        reader.setAutoDetectImageFormat(false);
        reader.setFormat(sniffed);
    } else {
        reader.setDecideFormatFromContent(true);
    }
    // Photographs are shown upright: the orientation the file records is applied.
    reader.setAutoTransform(true);
}

DecodeResult TooLargeClaim(QSize claimed)
{
    DecodeResult tooLarge(DecodeStatus::TooLarge);
    tooLarge.claimed = claimed;
    return tooLarge;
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
DecodeResult PngRefusedForItsSide(QIODevice* device, const DecodeResult& failed)
{
    if (device == nullptr || device->isSequential())
        return failed;
    ByteSource in(*device);
    constexpr qint64 kWidthAt = 16, kHeightAt = 20; // IHDR's fields, after the signature and the chunk's length and type
    const qint64 width = in.Field(kWidthAt, 4, true), height = in.Field(kHeightAt, 4, true);
    if (width < 1 || height < 1 || !IsAllowedImageSize(width, height) ||
        (width <= kLongestSideForQtsPngReader && height <= kLongestSideForQtsPngReader) || !OnlyQtsReaderReads(in))
        return failed;
    DecodeResult tooLong(DecodeStatus::SideTooLongForReader);
    tooLong.claimed = QSize(static_cast<int>(width), static_cast<int>(height));
    return tooLong;
}

// The largest buffer that Qt's reader fills beside the picture it decodes into, where that can
// come near the picture's own size: libtiff's tiles, and its strips where Qt's reader reads a
// TIFF into 32-bit pixels a strip at a time (other layouts it reads a row at a time).
qint64 ReaderBufferBytes(QImageReader& reader, QImage::Format format)
{
    QIODevice* device = reader.device();
    if (device == nullptr || reader.format() != "tiff")
        return 0;
    const qint64 back = device->pos();
    // Qt's TIFF reader reads the file from its first byte, and so does this.
    const TiffChunks chunks = device->seek(0) ? TiffChunkBufferBytes(*device) : TiffChunks{};
    device->seek(back);
    const bool byStrips = QImage::toPixelFormat(format).bitsPerPixel() == 32;
    return chunks.tiled || byStrips ? chunks.bytes : 0;
}

// Reads the picture into decoded, within the size limit before and after. The reader decodes
// into a zeroed canvas when it says what it will make, so that a pixel it leaves unwritten is 0
// (black, or the colour table's first entry) and the same on every run.
DecodeResult ReadWithinLimits(QImageReader& reader, QSize claimed, QImage& decoded)
{
    if (claimed.isValid() && !IsAllowedImageSize(claimed.width(), claimed.height()))
        return TooLargeClaim(claimed);
    const QImage::Format claimedFormat = claimed.isValid() ? reader.imageFormat() : QImage::Format_Invalid;
    if (claimedFormat != QImage::Format_Invalid && !claimed.isEmpty()) {
        if (DecodeCost(claimed, claimedFormat) + ReaderBufferBytes(reader, claimedFormat) > kDecodeBudgetBytes)
            return DecodeStatus::OutOfMemory;
        // An animated WebP is composed in the reader's own frame, which replaces any canvas: one
        // made here would only take the address space of a second picture.
        const bool ownFrame = reader.format() == "webp" && reader.supportsAnimation();
        if (!ownFrame) {
            decoded = CanvasFor(claimed, claimedFormat, 0);
            if (decoded.isNull())
                return DecodeStatus::OutOfMemory;
        }
    }
    if (!reader.read(&decoded) || decoded.isNull()) {
        switch (reader.error()) {
        case QImageReader::DeviceError:
            return DecodeStatus::ReadError;
        case QImageReader::UnsupportedFormatError:
            return DecodeStatus::NotAPicture;
        default:
            return DecodeStatus::Damaged;
        }
    }
    if (!IsAllowedImageSize(decoded.width(), decoded.height()))
        return TooLargeClaim(decoded.size());
    return DecodeStatus::Ok;
}

// Reads a picture with Qt's readers, for the image layer, into the picture it is given.
class QtReading {
public:
    QtReading(bool keepAlpha, Image& picture) : keepAlpha_(keepAlpha), picture_(picture) {}

    DecodeResult Read(QImageReader& reader); // prepares the reader, then one of these two

private:
    DecodeResult ReadDrawing(QImageReader& reader);  // a vector drawing, within its bounds
    DecodeResult ReadPrepared(QImageReader& reader); // any other picture

    const bool keepAlpha_;
    Image& picture_;
};

} // namespace

DecodeResult QtReading::Read(QImageReader& reader)
{
    PrepareReader(reader);
    const QByteArray format = reader.format();
    if (format == "svg" || format == "svgz")
        return ReadDrawing(reader);
    return ReadPrepared(reader);
}

DecodeResult QtReading::ReadDrawing(QImageReader& reader)
{
    // The drawing is checked before Qt's reader parses it, which it does to say the size; the
    // reader then gets the checked text, so that a gzip stream is inflated once, within bounds.
    if (reader.device() == nullptr)
        return DecodeStatus::ReadError;
    const DrawingCheck check = CheckDrawing(*reader.device());
    if (!check.result.ok())
        return check.result;
    QBuffer text;
    text.setData(check.document);
    if (!text.open(QIODevice::ReadOnly))
        return DecodeStatus::ReadError;
    QImageReader drawing(&text, "svg");
    drawing.setDecideFormatFromContent(false);
    drawing.setAutoDetectImageFormat(false);
    const QSize claimed = drawing.size();
    if (claimed.isValid() && !IsAllowedImageSize(claimed.width(), claimed.height()))
        return TooLargeClaim(claimed);
    if (!DrawingFits(check.fills, claimed))
        return DecodeStatus::DrawingTooComplex;
    return ReadPrepared(drawing);
}

DecodeResult QtReading::ReadPrepared(QImageReader& reader)
{
    QIODevice* device = reader.device();
    const QSize claimed = ClaimedSize(reader);
    const QByteArray format = reader.format(); // known only until the picture has been read
    QImage decoded;
    if (const DecodeResult read = ReadWithinLimits(reader, claimed, decoded); !read.ok())
        return format == "png" && read == DecodeStatus::Damaged ? PngRefusedForItsSide(device, read) : read;
    // Some readers (animated WebP, MNG) compose the frame in a picture of their own and hand over
    // that one, shared: letting the reader go leaves the picture to us alone, so that it is made
    // opaque in place instead of copied.
    reader.setDevice(nullptr);
    if (!IsComplete(device, format, decoded.width(), decoded.height()))
        return DecodeStatus::Damaged;
    if (DecodeCost(decoded.size(), decoded.format()) > kDecodeBudgetBytes)
        return DecodeStatus::OutOfMemory;

    // The alpha goes before the picture is made opaque, and only when it is asked for.
    std::optional<AlphaPlane> alpha = keepAlpha_ ? AlphaOf(decoded) : AlphaPlane();
    if (!alpha)
        return DecodeStatus::OutOfMemory;
    // Moved, so that a 32-bit picture is made opaque in place.
    QImage rgb = ToOpaqueRgb32(std::move(decoded));
    if (rgb.isNull())
        return DecodeStatus::OutOfMemory;
    picture_ = ImageFromQImage(std::move(rgb), std::move(*alpha));
    return picture_.IsNull() ? DecodeStatus::OutOfMemory : DecodeStatus::Ok;
}

DecodeResult ReadWithQtReaders(QIODevice& device, bool keepAlpha, Image& picture)
{
    QtReading reading(keepAlpha, picture);
    if (device.peek(8) == kPngSignature) {
        // Before Qt's reader reads any header: it would allocate what the chunks claim.
        ByteSource in(device);
        const PngWalk walk = WalkPngChunks(in);
        if (!walk.fits)
            return DecodeStatus::Damaged;
        if (!device.seek(0))
            return DecodeStatus::ReadError;
        if (walk.skipFrom >= 0) {
            DeviceWithout view(device, walk.skipFrom, walk.skipLength);
            if (!view.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                return DecodeStatus::ReadError;
            QImageReader reader(&view);
            return reading.Read(reader);
        }
    }
    QImageReader reader(&device);
    return reading.Read(reader);
}

} // namespace zarvex
