#include "decode_estimate.h"

#include "image_limits.h"
#include "png_format.h"

#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>

#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarvex {

namespace {

// The most that the image layer lets one decode take, the picture and its 32-bit copy together:
// a claim above it is refused as out of memory before anything is allocated.
constexpr qint64 kLargestDecodeBytes = qint64{2} << 30;

// The formats whose readers tell the size and layout from the first bytes, by their signatures;
// any other file (SVG among them, whose size Qt finds only by parsing all of it) is not opened
// here, and costs the most.
QByteArray FormatWithAHeader(const QByteArray& head)
{
    if (head.startsWith(kPngSignature))
        return "png";
    if (head.startsWith("\xFF\xD8\xFF"))
        return "jpeg";
    if (head.startsWith("BM"))
        return "bmp";
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return "gif";
    if (head.startsWith("II*") || head.startsWith(QByteArray("MM\0*", 4)))
        return "tiff";
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return "webp";
    return {};
}

qint64 RowBytes(int width, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    return (static_cast<qint64>(width) * depth + 31) / 32 * 4;
}

// The picture as its reader lays it out and its 32-bit copy, with what the image layer adds to
// them; 0 when the image layer refuses a picture of that cost before allocating it.
qint64 PictureBytes(QImageReader& reader, const QByteArray& format, QSize size)
{
    const QImage::Format layout = reader.imageFormat() != QImage::Format_Invalid ? reader.imageFormat()
                                                                                  : QImage::Format_ARGB32;
    const qint64 decoded = RowBytes(size.width(), layout) * size.height();
    const qint64 rgb = RowBytes(size.width(), QImage::Format_RGB32) * size.height();
    const bool inPlace = layout == QImage::Format_RGB32 || layout == QImage::Format_ARGB32;
    qint64 bytes = decoded + (inPlace ? 0 : rgb);
    if (bytes > kLargestDecodeBytes)
        return 0;
    // An indexed BMP may be decoded twice, to find the pixels that its runs leave unwritten.
    if (format == "bmp" && !inPlace)
        bytes += decoded;
    // A photograph stored on its side is turned upright into a second picture.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        bytes += rgb;
    return bytes;
}

} // namespace

DecodeEstimate EstimateDecode(const QByteArray& path)
{
    DecodeEstimate estimate{QSize(), kLargestDecodeBytes};
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {QSize(), 0}; // refused before anything is read
    QFile file;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return estimate; // a pipe or a device: whatever it holds
    }
    const QByteArray format = FormatWithAHeader(file.peek(16));
    if (format.isEmpty())
        return {QSize(), kLargestDecodeBytes + st.st_size};
    QImageReader reader(&file, format);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.height() < 0 && size.height() > std::numeric_limits<int>::min())
        size.setHeight(-size.height()); // a top-down BMP
    if (!size.isValid() || size.isEmpty())
        return {QSize(), (reader.canRead() ? kLargestDecodeBytes : 0) + st.st_size};
    if (!IsAllowedImageSize(size.width(), size.height()))
        return {size, st.st_size};
    return {size, PictureBytes(reader, format, size) + st.st_size};
}

} // namespace zarvex
