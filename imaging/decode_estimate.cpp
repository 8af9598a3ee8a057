#include "decode_estimate.h"

#include "image_limits.h"
#include "platform.h"
#include "png_format.h"

#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>

#include <limits>
#include <optional>

namespace zarvex {

namespace {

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

// What a header says: the size as stored, the layout the picture is decoded into, and whether
// the picture may be turned upright into a second one.
struct Header {
    QSize size;
    QImage::Format layout = QImage::Format_ARGB32;
    bool mayTurn = false;
};

// PNG's colour types and the chunks read here.
constexpr int kPngGrey = 0;
constexpr int kPngGreyAlpha = 4;
constexpr int kPngPalette = 3;
constexpr int kPngEightBits = 8;
constexpr qint64 kPngHeaderChunkLength = 13;
constexpr int kMostChunksBeforePixels = 4096;

// The layout that the PNG readers decode into, from the bit depth, colour type and interlace
// method: our own reader writes every picture of up to 8 bits a sample, and 16-bit grey, straight
// into 32 bits; Qt's, which reads the interlaced ones, gives grey and palette pictures 8 bits a
// pixel (or fewer) and 16-bit ones 64 bits.
QImage::Format PngLayout(int depth, int colourType, bool interlaced)
{
    if (!interlaced && (depth <= kPngEightBits || colourType == kPngGrey))
        return QImage::Format_RGB32;
    if (depth > kPngEightBits)
        return QImage::Format_RGBA64;
    if (colourType == kPngGrey)
        return QImage::Format_Grayscale8;
    if (colourType == kPngPalette)
        return QImage::Format_Indexed8;
    return colourType == kPngGreyAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}

// A PNG's header, read chunk by chunk up to the pixels without the data of any chunk: Qt's reader
// would inflate every text chunk before it tells the size, gigabytes for a hostile one. An eXIf
// chunk may turn the picture. Nothing when the chunks do not read.
std::optional<Header> ReadPngHeader(QIODevice& file)
{
    const auto u32 = [](const QByteArray& b, int at) {
        return ReadPngU32(reinterpret_cast<const unsigned char*>(b.constData()) + at);
    };
    const QByteArray head = file.read(8 + 8 + kPngHeaderChunkLength);
    if (head.size() < 8 + 8 + kPngHeaderChunkLength || head.mid(12, 4) != "IHDR" ||
        u32(head, 8) != kPngHeaderChunkLength)
        return std::nullopt;
    const qint64 width = u32(head, 16);
    const qint64 height = u32(head, 20);
    if (width == 0 || height == 0 || width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max())
        return std::nullopt;
    Header header{QSize(static_cast<int>(width), static_cast<int>(height)), PngLayout(head[24], head[25], head[28] != 0), false};
    qint64 at = 8 + 8 + kPngHeaderChunkLength + 4; // past the header chunk's CRC
    for (int n = 0; n < kMostChunksBeforePixels && file.seek(at); ++n) {
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8 || chunk.mid(4, 4) == "IDAT" || chunk.mid(4, 4) == "IEND")
            break;
        header.mayTurn = header.mayTurn || chunk.mid(4, 4) == "eXIf";
        at += 8 + qint64{u32(chunk, 0)} + 4;
    }
    return header;
}

// The header as Qt's reader for format tells it; an invalid size where the reader takes the file
// but does not say its size.
std::optional<Header> ReadHeaderWithQt(QIODevice& file, const QByteArray& format)
{
    QImageReader reader(&file, format);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.height() < 0 && size.height() > std::numeric_limits<int>::min())
        size.setHeight(-size.height()); // a top-down BMP
    if (!size.isValid() || size.isEmpty())
        return reader.canRead() ? std::optional(Header{}) : std::nullopt;
    const QImage::Format layout = reader.imageFormat();
    return Header{size, layout != QImage::Format_Invalid ? layout : QImage::Format_ARGB32,
                  (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0};
}

// The picture as its reader lays it out and its 32-bit copy, with what the image layer adds to
// them; 0 when the image layer refuses a picture of that cost before allocating it.
qint64 PictureBytes(const Header& header, const QByteArray& format)
{
    const QSize size = header.size;
    const QImage::Format layout = header.layout;
    const qint64 decoded = RowBytes(size.width(), layout) * size.height();
    const qint64 rgb = RowBytes(size.width(), QImage::Format_RGB32) * size.height();
    const bool inPlace = layout == QImage::Format_RGB32 || layout == QImage::Format_ARGB32;
    qint64 bytes = decoded + (inPlace ? 0 : rgb);
    if (bytes > kLargestDecodeBytes)
        return 0;
    // A BMP of palette indices is read by a reader of our own straight into 32 bits.
    if (format == "bmp" && (layout == QImage::Format_Indexed8 || layout == QImage::Format_Mono ||
                            layout == QImage::Format_MonoLSB))
        bytes = rgb;
    // A picture stored on its side is turned upright by Qt's readers into a second picture; the
    // JPEG reader turns the rows as they are decoded, into the one picture.
    if (header.mayTurn && format != "jpeg")
        bytes += rgb;
    return bytes;
}

} // namespace

DecodeEstimate EstimateDecode(const QByteArray& path)
{
    DecodeEstimate estimate{QSize(), kLargestDecodeBytes};
    int error = 0;
    const int fd = platform::OpenForReading(path, error);
    if (fd < 0)
        return {QSize(), 0}; // refused before anything is read
    const struct Closing {
        int fd;
        ~Closing() { platform::CloseFile(fd); }
    } closing{fd};
    QFile file;
    const std::optional<platform::FileFacts> facts = platform::FactsOf(fd, error);
    if (!facts || facts->kind == platform::FileKind::Folder)
        return {QSize(), 0}; // refused before anything is read
    if (facts->kind != platform::FileKind::Regular ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return estimate; // a pipe or a device: whatever it holds
    const QByteArray format = FormatWithAHeader(file.peek(16));
    if (format.isEmpty())
        return {QSize(), kLargestDecodeBytes + facts->size};
    const std::optional<Header> header = format == "png" ? ReadPngHeader(file) : ReadHeaderWithQt(file, format);
    if (!header)
        return {QSize(), facts->size}; // a header that does not read: refused at once
    const QSize size = header->size;
    if (!size.isValid())
        return {QSize(), kLargestDecodeBytes + facts->size};
    if (!IsAllowedImageSize(size.width(), size.height()))
        return {size, facts->size};
    return {size, PictureBytes(*header, format) + facts->size};
}

} // namespace zarvex
