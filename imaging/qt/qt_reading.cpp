#include "imaging/qt/qt_reading.h"

#include "imaging/decoding.h"
#include "imaging/read/drawing_check.h"
#include "imaging/image.h"
#include "imaging/png/png_format.h"
#include "imaging/qt/format_checks.h"
#include "imaging/qt/opaque_rgb32.h"
#include "imaging/qt/qt_pictures.h"
#include "imaging/read/tiff_reader.h"

#include <QBuffer>
#include <QImageReader>

#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

namespace zarvex {

namespace {

// Qt refuses by default to allocate more than 256 MB for one decoded picture. The largest
// picture we accept, 16384 x 16384, needs 1 GiB at 32 bits and 2 GiB in the 64-bit formats
// that 16-bit PNG and TIFF decode into; anything claiming more is refused before the handler
// allocates.
constexpr int kReaderAllocationLimitMb = 2048;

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

// The memory a decoded picture, its 32-bit copy and the reader's own buffers may take together
// (kLargestDecodeBytes). A picture of the largest size in 8-bit, 24-bit or 32-bit colour fits;
// one of 64 bits a pixel (16-bit PNG or TIFF) at that size would need 3 GiB before the conversion
// starts, and is refused as out of memory instead of being attempted, and so is a 16384 x 16384
// TIFF with alpha stored in one strip, for which libtiff holds the whole picture a second time.
constexpr qint64 kDecodeBudgetBytes = kLargestDecodeBytes;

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
        return read == DecodeStatus::Damaged ? ReasonForDamage(device, format, read) : read;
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
    // Before Qt's reader reads any header: it would allocate what a PNG's chunks claim.
    if (const std::optional<ReadingPlan> plan = CheckBeforeReading(device, FormatFromSignature(&device))) {
        if (!plan->fits)
            return DecodeStatus::Damaged;
        if (!device.seek(0))
            return DecodeStatus::ReadError;
        if (plan->skipFrom >= 0) {
            DeviceWithout view(device, plan->skipFrom, plan->skipLength);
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
