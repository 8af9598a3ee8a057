#include "imaging/decoding.h"

#include "imaging/image_limits.h"
#include "imaging/system/platform.h"
#include "imaging/png/png_format.h"
#include "imaging/qt_formats.h"

#include <QFile>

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

qint64 RowBytes(int width, int bitsPerPixel)
{
    return (static_cast<qint64>(width) * bitsPerPixel + 31) / 32 * 4;
}

// What a header says: the size as stored, the layout the picture is decoded into, and whether
// the picture may be turned upright into a second one.
using Header = QtHeader;

// PNG's colour types and the chunks read here.
constexpr int kPngGrey = 0;
constexpr int kPngPalette = 3;
constexpr int kPngEightBits = 8;
constexpr qint64 kPngHeaderChunkLength = 13;
constexpr int kMostChunksBeforePixels = 4096;

// The layout that the PNG readers decode into, from the bit depth, colour type and interlace
// method: our own reader writes every picture of up to 8 bits a sample, and 16-bit grey, straight
// into 32 bits; Qt's, which reads the interlaced ones, gives grey and palette pictures 8 bits a
// pixel (or fewer) and 16-bit ones 64 bits.
Header PngLayout(int depth, int colourType, bool interlaced)
{
    constexpr int kRgb32Bits = 32, kRgba64Bits = 64, kEightBits = 8;
    if (!interlaced && (depth <= kPngEightBits || colourType == kPngGrey))
        return {QSize(), kRgb32Bits, true, false, false};
    if (depth > kPngEightBits)
        return {QSize(), kRgba64Bits, false, false, false};
    if (colourType == kPngGrey)
        return {QSize(), kEightBits, false, false, false};
    if (colourType == kPngPalette)
        return {QSize(), kEightBits, false, true, false};
    return {QSize(), kRgb32Bits, true, false, false}; // 32 bits, with alpha for grey with alpha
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
    Header header = PngLayout(head[24], head[25], head[28] != 0);
    header.size = QSize(static_cast<int>(width), static_cast<int>(height));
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

// The picture as its reader lays it out and its 32-bit copy, with what the image layer adds to
// them; 0 when the image layer refuses a picture of that cost before allocating it.
qint64 PictureBytes(const Header& header, const QByteArray& format)
{
    const QSize size = header.size;
    const qint64 decoded = RowBytes(size.width(), header.bitsPerPixel) * size.height();
    const qint64 rgb = RowBytes(size.width(), 32) * size.height();
    qint64 bytes = decoded + (header.convertedInPlace ? 0 : rgb);
    if (bytes > kLargestDecodeBytes)
        return 0;
    // A BMP of palette indices is read by a reader of our own straight into 32 bits.
    if (format == "bmp" && header.paletteIndices)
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
    std::optional<Header> header;
    if (format == "png") {
        header = ReadPngHeader(file);
    } else {
        // The other headers are told by Qt's readers; without them nothing is known of the
        // picture, which may then cost the most.
        const QtFormats* qt = LoadQtFormats();
        if (qt == nullptr)
            return {QSize(), kLargestDecodeBytes + facts->size};
        header = qt->ReadHeader(file, format);
    }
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
