#include "image.h"

#include "fast_png.h"
#include "jpeg_reader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cerrno>
#include <cstdint>

#include <limits>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    return true; // the other decoders report data that stops early as an error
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

Image::Image(QImage rgb32) : image_(std::move(rgb32))
{
    Q_ASSERT(image_.isNull() || image_.format() == QImage::Format_RGB32);
}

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
        return image.convertToFormat(QImage::Format_RGB32);
    }
    default:
        break;
    }
    if (image.pixelFormat().alphaUsage() == QPixelFormat::UsesAlpha &&
        image.pixelFormat().premultiplied() == QPixelFormat::NotPremultiplied) {
        // Straight alpha in another layout (RGBA8888, 16-bit or float formats): convert to the
        // straight 32-bit layout first, which moves channels without blending, then drop alpha.
        return ToOpaqueRgb32(image.convertToFormat(QImage::Format_ARGB32));
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

DecodeResult Image::Decode(const QString& path)
{
    Release();
    const QFileInfo info(path);
    if (!info.exists())
        return DecodeStatus::NotFound;
    if (info.isDir())
        return DecodeStatus::IsFolder;
    if (!info.isFile())
        return DecodeStatus::NotAPicture;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.error() == QFileDevice::PermissionsError ? DecodeStatus::PermissionDenied : DecodeStatus::NotFound;
    if (file.size() == 0)
        return DecodeStatus::EmptyFile;
    return Read(file);
}

DecodeResult Image::DecodeData(const QByteArray& data)
{
    Release();
    if (data.isEmpty())
        return DecodeStatus::EmptyFile;
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return DecodeStatus::ReadError;
    return Read(buffer);
}

DecodeResult Image::DecodeNative(const QByteArray& path)
{
    Release();
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
        case ENOENT:
        case ENOTDIR:
            return DecodeStatus::NotFound;
        case EACCES:
        case EPERM:
            return DecodeStatus::PermissionDenied;
        default: {
            DecodeResult failed(DecodeStatus::ReadError);
            failed.systemError = error;
            return failed;
        }
        }
    }
    const DecodeResult result = DecodeDescriptor(fd);
    ::close(fd);
    return result;
}

DecodeResult Image::DecodeDescriptor(int fd)
{
    Release();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        DecodeResult failed(DecodeStatus::ReadError);
        failed.systemError = errno;
        return failed;
    }
    if (S_ISDIR(st.st_mode))
        return DecodeStatus::IsFolder;
    if (S_ISREG(st.st_mode)) {
        if (st.st_size == 0)
            return DecodeStatus::EmptyFile;
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return DecodeStatus::ReadError;
        return Read(file);
    }
    // A pipe, socket or character device: read to its end, so that the readers can seek.
    QByteArray data;
    for (;;) {
        constexpr qsizetype kChunk = 1 << 20;
        const qsizetype at = data.size();
        if (at > kMaxStreamBytes)
            return DecodeStatus::TooLarge;
        data.resize(at + kChunk);
        const ssize_t n = ::read(fd, data.data() + at, static_cast<std::size_t>(kChunk));
        if (n < 0 && errno == EINTR) {
            data.resize(at);
            continue;
        }
        if (n < 0) {
            DecodeResult failed(DecodeStatus::ReadError);
            failed.systemError = errno;
            return failed;
        }
        data.resize(at + n);
        if (n == 0)
            break;
    }
    return DecodeData(data);
}

DecodeResult Image::Read(QIODevice& device)
{
    // JPEGs are read by a reader of our own over libjpeg-turbo, which bounds what a file may
    // cost and refuses pictures whose data is cut short; Qt's reader is not offered them.
    if (LooksLikeJpeg(device)) {
        QImage jpeg;
        const DecodeResult result = DecodeJpeg(device, jpeg);
        if (result.ok())
            image_ = std::move(jpeg);
        return result;
    }
    // Most pictures users bring are photographs and screenshots in PNG; those have a reader of
    // their own, and everything it declines is read by Qt's readers from the start.
    if (device.peek(8) == kPngSignature) {
        QImage fast = DecodeCommonPng(device);
        if (!fast.isNull()) {
            image_ = std::move(fast);
            return DecodeStatus::Ok;
        }
        if (!device.seek(0))
            return DecodeStatus::ReadError;
    }
    QImageReader reader(&device);
    return Read(reader);
}

DecodeResult Image::Read(QImageReader& reader)
{
    static std::once_flag limitSet;
    std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kReaderAllocationLimitMb); });
    // A picture's content decides how it is read, not its name: a PNG named .bmp is a PNG. The
    // common formats are told by their first bytes here, so that only their reader is loaded;
    // anything else is offered to every installed reader, which costs loading them all.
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

    const QSize claimed = reader.size();
    const QByteArray format = reader.format(); // known only until the picture has been read
    if (claimed.isValid() && !IsAllowedImageSize(claimed.width(), claimed.height())) {
        DecodeResult tooLarge(DecodeStatus::TooLarge);
        tooLarge.claimed = claimed;
        return tooLarge;
    }

    QImage decoded;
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
    if (!IsAllowedImageSize(decoded.width(), decoded.height())) {
        DecodeResult tooLarge(DecodeStatus::TooLarge);
        tooLarge.claimed = decoded.size();
        return tooLarge;
    }
    if (!IsComplete(reader.device(), format, decoded.width(), decoded.height()))
        return DecodeStatus::Damaged;
    QImage rgb = ToOpaqueRgb32(std::move(decoded));
    if (rgb.isNull())
        return DecodeStatus::OutOfMemory;
    image_ = std::move(rgb);
    return DecodeStatus::Ok;
}

Image Image::ScaledCopy(int width, int height) const
{
    // Qt keeps a row's size in bits in an int: 32-bit rows of 2^26 pixels and more cannot be made,
    // and asking would first cost the scaler's tables.
    constexpr int kWidestRgb32 = std::numeric_limits<int>::max() / 32;
    if (image_.isNull() || !IsAllowedImageSize(width, height) || width > kWidestRgb32)
        return {};
    if (width == image_.width() && height == image_.height())
        return *this;
    QImage scaled = image_.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return {};
    if (scaled.format() != QImage::Format_RGB32)
        scaled = ToOpaqueRgb32(std::move(scaled));
    return Image(std::move(scaled));
}

} // namespace zarvex
