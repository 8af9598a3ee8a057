#include "imaging/image.h"
#include "imaging/qt/qt_pictures.h"
#include "imaging/indexed_image.h"
#include "imaging/system/page_populator.h"
#include "imaging/qt/qt_bridge.h"
#include "imaging/decoding.h"
#include "imaging/read/tiff_reader.h"
#include "png_builder.h"
#include "streamed_rows.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include <cstring>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <array>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace zarvex {
namespace {

using testing::Encoded;
using testing::kPngSignatureBytes;
using testing::PngChunk;
using testing::PngHeaderFields;
using testing::ReadBytes;
using testing::SamePixels;
using testing::WriteBytes;

// A PNG whose IHDR claims width x height, every CRC valid, with an empty IDAT.
QByteArray PngHeaderClaiming(std::uint32_t width, std::uint32_t height)
{
    return kPngSignatureBytes + PngChunk("IHDR", PngHeaderFields(width, height, 8, 2)) +
           PngChunk("IDAT", QByteArray()) + PngChunk("IEND", QByteArray());
}

TEST(DecodeTest, KeepsColourUnderTransparentPixels)
{
    // A straight-alpha picture whose colours must survive even where alpha is 0.
    QImage argb(3, 1, QImage::Format_ARGB32);
    argb.setPixel(0, 0, qRgba(200, 100, 50, 0));
    argb.setPixel(1, 0, qRgba(10, 20, 30, 128));
    argb.setPixel(2, 0, qRgba(1, 2, 3, 255));
    QImage deep = argb.convertToFormat(QImage::Format_RGBA64);
    QImage indexed(2, 1, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(90, 80, 70, 0), qRgba(5, 6, 7, 255)});
    indexed.setPixel(0, 0, 0);
    indexed.setPixel(1, 0, 1);

    struct Case {
        const char* what;
        QByteArray bytes;
        std::vector<ColorRef> expected;
    };
    const Case cases[] = {
        {"8-bit RGBA PNG", Encoded(argb, "png"),
         {MakeColorRef(200, 100, 50), MakeColorRef(10, 20, 30), MakeColorRef(1, 2, 3)}},
        {"16-bit RGBA PNG", Encoded(deep, "png"),
         {MakeColorRef(200, 100, 50), MakeColorRef(10, 20, 30), MakeColorRef(1, 2, 3)}},
        {"palette PNG with transparency", Encoded(indexed, "png"), {MakeColorRef(90, 80, 70), MakeColorRef(5, 6, 7)}},
        {"RGBA TIFF with straight alpha", Encoded(argb, "tiff"),
         {MakeColorRef(200, 100, 50), MakeColorRef(10, 20, 30), MakeColorRef(1, 2, 3)}},
    };
    for (const Case& c : cases) {
        Image image;
        ASSERT_EQ(image.DecodeData(c.bytes), DecodeStatus::Ok) << c.what;
        ASSERT_EQ(image.Width(), static_cast<int>(c.expected.size())) << c.what;
        for (int x = 0; x < image.Width(); ++x)
            EXPECT_EQ(image.ReadPixel(x, 0), c.expected[static_cast<std::size_t>(x)]) << c.what << " x=" << x;
    }
}

TEST(DecodeTest, FailuresLeaveTheImageEmpty)
{
    QTemporaryDir dir;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(qRgb(1, 2, 3));
    const QByteArray png = Encoded(picture, "png");
    struct Case {
        const char* name;
        QByteArray bytes;
        DecodeStatus expected;
    };
    const Case cases[] = {
        {"empty.png", QByteArray(), DecodeStatus::EmptyFile},
        {"text.png", QByteArray("just some words\n"), DecodeStatus::NotAPicture},
        {"text.bmp", QByteArray("BM and then nothing useful"), DecodeStatus::Damaged},
        {"cut.png", png.left(png.size() / 2), DecodeStatus::Damaged},
        {"header-only.png", png.left(33), DecodeStatus::Damaged},
        {"huge.png", PngHeaderClaiming(65535, 65535), DecodeStatus::TooLarge},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        WriteBytes(path, c.bytes);
        Image image;
        image.Release();
        EXPECT_EQ(image.Decode(path), c.expected) << c.name;
        EXPECT_TRUE(image.IsNull()) << c.name;
    }
    Image image;
    EXPECT_EQ(image.Decode(dir.filePath(QStringLiteral("missing.png"))), DecodeStatus::NotFound);
    EXPECT_EQ(image.Decode(dir.path()), DecodeStatus::IsFolder);

    // A failed decode after a good one empties the image.
    const QString good = dir.filePath(QStringLiteral("good.png"));
    WriteBytes(good, png);
    ASSERT_EQ(image.Decode(good), DecodeStatus::Ok);
    EXPECT_EQ(image.Decode(dir.filePath(QStringLiteral("text.png"))), DecodeStatus::NotAPicture);
    EXPECT_TRUE(image.IsNull());
}

// A path given as bytes is opened by the system's own calls: each kind of path is refused or
// read as by its name, and so is a descriptor of the file or a pipe that carries its bytes.
TEST(DecodeTest, ByTheBytesOfAPathOrADescriptorAsByItsName)
{
    QTemporaryDir dir;
    QImage picture(5, 3, QImage::Format_RGB32);
    picture.fill(qRgb(9, 8, 7));
    picture.setPixel(4, 2, qRgb(200, 100, 50));
    WriteBytes(dir.filePath(QStringLiteral("good.png")), Encoded(picture, "png"));
    WriteBytes(dir.filePath(QStringLiteral("empty.png")), QByteArray());
    WriteBytes(dir.filePath(QStringLiteral("text.png")), QByteArray("just some words\n"));
    const struct {
        const char* name;
        DecodeStatus expected;
    } cases[] = {
        {"good.png", DecodeStatus::Ok},
        {"empty.png", DecodeStatus::EmptyFile},
        {"text.png", DecodeStatus::NotAPicture},
        {"missing.png", DecodeStatus::NotFound},
        {"good.png/below.png", DecodeStatus::NotFound}, // a file where a folder should be
        {".", DecodeStatus::IsFolder},
    };
    // Writes bytes into a pipe from a thread of its own, for a reader at the other end.
    const auto decodeThroughPipe = [](const QByteArray& bytes, Image& image) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        std::thread writer([&bytes, in = ends[1]] {
            for (qsizetype at = 0; at < bytes.size();) {
                const ssize_t n = ::write(in, bytes.constData() + at, static_cast<std::size_t>(bytes.size() - at));
                if (n <= 0)
                    break;
                at += n;
            }
            ::close(in);
        });
        const DecodeResult result = image.DecodeDescriptor(ends[0]);
        writer.join();
        ::close(ends[0]);
        return result;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        Image byName, byBytes;
        ASSERT_EQ(byName.Decode(path), c.expected);
        EXPECT_EQ(byBytes.DecodeNative(QFile::encodeName(path)), c.expected);
        EXPECT_TRUE(SamePixels(ToQImage(byBytes), ToQImage(byName)));
        if (c.expected == DecodeStatus::IsFolder || c.expected == DecodeStatus::NotFound)
            continue;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        Image byDescriptor;
        EXPECT_EQ(byDescriptor.DecodeDescriptor(fd), c.expected);
        EXPECT_EQ(::close(fd), 0); // still open
        EXPECT_TRUE(SamePixels(ToQImage(byDescriptor), ToQImage(byName)));
        Image byPipe;
        EXPECT_EQ(decodeThroughPipe(ReadBytes(path), byPipe), c.expected);
        EXPECT_TRUE(SamePixels(ToQImage(byPipe), ToQImage(byName)));
    }
}

// A JPEG whose Exif orientation says "rotate 90 degrees clockwise to show" (6) comes out upright:
// a picture stored 4 x 2, left half red and right half blue, shows 2 x 4, red on top.
TEST(DecodeTest, PhotographsComeOutUpright)
{
    QImage stored(4, 2, QImage::Format_RGB32);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y)
            stored.setPixel(x, y, x < 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    const QByteArray jpeg = Encoded(stored, "jpeg");
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
    const QByteArray rotated = testing::WithExifOrientation6(jpeg);

    Image plain, upright;
    ASSERT_EQ(plain.DecodeData(jpeg), DecodeStatus::Ok);
    ASSERT_EQ(upright.DecodeData(rotated), DecodeStatus::Ok);
    EXPECT_EQ(QSize(plain.Width(), plain.Height()), QSize(4, 2));
    ASSERT_EQ(QSize(upright.Width(), upright.Height()), QSize(2, 4));
    EXPECT_GT(RedOf(upright.ReadPixel(0, 0)), 200);
    EXPECT_GT(BlueOf(upright.ReadPixel(1, 3)), 200);
}

TEST(DecodeTest, ContentDecidesNotTheName)
{
    QTemporaryDir dir;
    QImage picture(7, 5, QImage::Format_RGB32);
    picture.fill(qRgb(9, 8, 7));
    const QString path = dir.filePath(QStringLiteral("actually a png.bmp"));
    WriteBytes(path, Encoded(picture, "png"));
    Image image;
    ASSERT_EQ(image.Decode(path), DecodeStatus::Ok);
    EXPECT_EQ(image.Width(), 7);
    EXPECT_EQ(image.ReadPixel(6, 4), MakeColorRef(9, 8, 7));
}

// The 32-bit copy of a decoded picture is Qt's own conversion, byte for byte, at sizes that the
// conversion takes in many bands: tall, wide and in between, in formats whose rows are not 4
// bytes a pixel (indexed, bits, grey, 16-bit and 24-bit), with alpha straight and premultiplied.
TEST(OpaqueCopyTest, IsQtsConversionForTallAndWidePictures)
{
    const QImage::Format formats[] = {QImage::Format_Indexed8, QImage::Format_Mono,       QImage::Format_MonoLSB,
                                      QImage::Format_Grayscale8, QImage::Format_Grayscale16, QImage::Format_RGB888,
                                      QImage::Format_RGBA64,     QImage::Format_RGBA8888,    QImage::Format_ARGB32_Premultiplied};
    const QSize sizes[] = {{1, 200003}, {3, 70001}, {701, 301}, {70001, 3}, {65536, 2}, {257, 255}};
    std::uint32_t state = 12345;
    for (const QImage::Format format : formats) {
        for (const QSize size : sizes) {
            QImage picture(size, format);
            ASSERT_FALSE(picture.isNull());
            for (int y = 0; y < size.height(); ++y) {
                uchar* row = picture.scanLine(y);
                for (qsizetype i = 0; i < picture.bytesPerLine(); ++i) {
                    state = state * 1664525u + 1013904223u;
                    row[i] = static_cast<uchar>(state >> 24);
                }
            }
            if (picture.depth() <= 8 && format != QImage::Format_Grayscale8) {
                QList<QRgb> table;
                for (int i = 0; i < (format == QImage::Format_Indexed8 ? 200 : 2); ++i) // indices past 200 too
                    table.append(qRgba(i * 7, 255 - i, i * 3, i));
                picture.setColorTable(table);
            }
            // What the copy must be: Qt's conversion of the whole picture, alpha then dropped.
            QImage expected;
            if (picture.depth() <= 8 && format != QImage::Format_Grayscale8) {
                QImage opaque = picture;
                QList<QRgb> table = opaque.colorTable();
                for (QRgb& c : table)
                    c |= 0xFF000000u;
                opaque.setColorTable(table);
                expected = opaque.convertToFormat(QImage::Format_RGB32);
            } else if (picture.hasAlphaChannel() && format != QImage::Format_ARGB32_Premultiplied) {
                expected = picture.convertToFormat(QImage::Format_ARGB32);
                for (int y = 0; y < expected.height(); ++y) {
                    auto* row = reinterpret_cast<QRgb*>(expected.scanLine(y));
                    for (int x = 0; x < expected.width(); ++x)
                        row[x] |= 0xFF000000u;
                }
                expected.reinterpretAsFormat(QImage::Format_RGB32);
            } else {
                expected = picture.convertToFormat(QImage::Format_RGB32);
            }
            const QImage copy = ToOpaqueRgb32(picture);
            EXPECT_TRUE(testing::SamePixels(copy, expected))
                << "format " << static_cast<int>(format) << " at " << size.width() << "x" << size.height();
        }
    }
}

TEST(ScaledCopyTest, OwnSizeIsExactAndOtherSizesFill)
{
    QImage picture(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            picture.setPixel(x, y, qRgb(x * 50, y * 100, 7));
    const Image source = ImageFromQImage(picture);
    const Image same = source.ScaledCopy(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(same.ReadPixel(x, y), source.ReadPixel(x, y));

    for (auto [w, h] : {std::pair{1, 1}, std::pair{161, 7}, std::pair{1, 40}, std::pair{3, 5}}) {
        const Image copy = source.ScaledCopy(w, h);
        EXPECT_EQ(copy.Width(), w);
        EXPECT_EQ(copy.Height(), h);
        EXPECT_EQ(ToQImage(copy).format(), QImage::Format_RGB32);
    }
    for (auto [w, h] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-3, 3}, std::pair{2147483647, 2}, std::pair{99999, 99999}})
        EXPECT_TRUE(source.ScaledCopy(w, h).IsNull()) << w << "x" << h;
    EXPECT_TRUE(Image().ScaledCopy(4, 4).IsNull());
}

TEST(IndexedImageTest, IsStoredBottomUpWithPaddedRows)
{
    for (auto [w, h, stride] : {std::tuple{1, 1, 4}, std::tuple{5, 3, 8}, std::tuple{161, 7, 164}, std::tuple{8, 2, 8}}) {
        IndexedImage image;
        ASSERT_TRUE(image.Create(w, h));
        EXPECT_EQ(image.Stride(), stride);
        EXPECT_EQ(image.Pitch(), -stride);
        // The top row is the last row in memory; each row below it lies one stride lower.
        const std::span<const std::uint8_t> storage = image.BottomUpBytes();
        ASSERT_EQ(storage.size(), static_cast<std::size_t>(stride) * h);
        EXPECT_EQ(image.TopRow(), storage.data() + (h - 1) * stride);
        EXPECT_EQ(image.RowBytes(h - 1), storage.data());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < stride; ++x)
                EXPECT_EQ(image.RowBytes(y)[x], 0);
        for (const RgbQuad& e : image.GetColorTable())
            EXPECT_EQ(e, RgbQuad{});
        image.WritePixel(w - 1, 0, MakeColorRef(1, 2, 3), [](ColorRef) { return std::uint8_t{42}; });
        EXPECT_EQ(image.ReadIndex(w - 1, 0), 42);
        EXPECT_EQ(ToQImage(image).pixelIndex(w - 1, 0), 42); // upright for display and Qt's writers
    }
    IndexedImage image;
    EXPECT_FALSE(image.Create(0, 4));
    EXPECT_FALSE(image.Create(2147483647, 2147483647));
    EXPECT_TRUE(image.IsNull());
    EXPECT_EQ(image.TopRow(), nullptr);
}

TEST(IndexedImageTest, MappingPagesAheadLeavesTheContentsToTheWriter)
{
    // Large enough for the second thread to run (more than PagePopulator::kWorthIt), an odd
    // width for padded rows; and an empty image, for which nothing runs.
    const int width = 2001, height = 2300;
    IndexedImage image;
    ASSERT_TRUE(image.Create(width, height));
    ASSERT_GT(static_cast<std::size_t>(image.Stride() * height), PagePopulator::kWorthIt);
    {
        const PageMapping pages = image.MapPagesForTopDownWrites();
        for (int y = 0; y < height; y += 3) // every third row written, from the top down
            for (int x = 0; x < width; ++x)
                image.RowBytes(y)[x] = static_cast<std::uint8_t>(x + y);
    }
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < image.Stride(); ++x)
            wrong += image.RowBytes(y)[x] != (y % 3 == 0 && x < width ? static_cast<std::uint8_t>(x + y) : 0);
    EXPECT_EQ(wrong, 0);
    const PageMapping none = IndexedImage().MapPagesForTopDownWrites();
    EXPECT_FALSE(none.Running());
}

// Memory that is mapped already (written, or cleared by the allocator) has nothing to be mapped
// ahead of its writer, and starting a thread for it would only cost the thread's start.
TEST(PagePopulatorTest, StartsNoThreadWherePagesAreMappedAlready)
{
    constexpr std::size_t size = 2 * PagePopulator::kWorthIt;
    const std::unique_ptr<char[]> written(new char[size]);
    std::memset(written.get(), 1, size);
    EXPECT_FALSE(PagePopulator(written.get(), size, 0).Running());
    EXPECT_FALSE(PagePopulator(written.get(), size, size).Running());
#if defined(ZARVEX_PORTABLE_PLATFORM)
    GTEST_SKIP() << "the fallback without POSIX calls maps no pages ahead: they are mapped as they are written";
#elif defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // Fresh memory from the system: its pages are mapped when first written, or ahead of that.
    void* fresh = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(fresh, MAP_FAILED);
    {
        const PagePopulator pages(fresh, size, 0);
        EXPECT_TRUE(pages.Running());
    }
    EXPECT_EQ(static_cast<const char*>(fresh)[size - 1], 0); // still zero: only mapped
    munmap(fresh, size);
#endif
}

TEST(IndexedImageTest, SetColorTableSetsTheGivenRange)
{
    IndexedImage image;
    ASSERT_TRUE(image.Create(2, 2));
    const RgbQuad entries[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    image.SetColorTable(254, 3, entries); // the third falls outside the table and is ignored
    EXPECT_EQ(image.GetColorTable()[254], entries[0]);
    EXPECT_EQ(image.GetColorTable()[255], entries[1]);
    EXPECT_EQ(image.GetColorTable()[0], RgbQuad{});
    EXPECT_EQ(ToQImage(image).color(255), qRgb(6, 5, 4));
}

// ---- Pixels a decoder leaves unwritten -------------------------------------------------------

// A BMP with a 40-byte header, the given palette (blue, green, red, 0 per entry) and pixel data.
QByteArray BmpFile(int width, int height, int bits, int compression, const QByteArray& palette, const QByteArray& pixels)
{
    QByteArray info(40, '\0');
    qToLittleEndian<std::uint32_t>(40, info.data());
    qToLittleEndian<std::int32_t>(width, info.data() + 4);
    qToLittleEndian<std::int32_t>(height, info.data() + 8);
    qToLittleEndian<std::uint16_t>(1, info.data() + 12);
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(bits), info.data() + 14);
    qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(compression), info.data() + 16);
    qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(pixels.size()), info.data() + 20);
    QByteArray head(14, '\0');
    head[0] = 'B';
    head[1] = 'M';
    const auto offset = static_cast<std::uint32_t>(14 + info.size() + palette.size());
    qToLittleEndian<std::uint32_t>(offset + static_cast<std::uint32_t>(pixels.size()), head.data() + 2);
    qToLittleEndian<std::uint32_t>(offset, head.data() + 10);
    return head + info + palette + pixels;
}

// Entry i is grey level i, or 255 - i for a palette whose first entry is white.
QByteArray GreyPalette(int entries, bool whiteFirst)
{
    QByteArray palette;
    for (int i = 0; i < entries; ++i) {
        const char v = static_cast<char>(whiteFirst ? 255 - i : i);
        const char entry[4] = {v, v, v, '\0'};
        palette += QByteArray(entry, 4);
    }
    return palette;
}

// A picture of noise in the same size and format as the fixture, decoded and released first, so
// that the memory the next decode gets has held something else.
QByteArray NoiseBmp(int width, int height, int bits, std::uint32_t seed)
{
    QImage noise(width, height, bits == 8 ? QImage::Format_Indexed8 : QImage::Format_RGB32);
    if (bits == 8) {
        QList<QRgb> table;
        for (int i = 0; i < 256; ++i)
            table.append(qRgb(i, 255 - i, (i * 7) & 0xFF));
        noise.setColorTable(table);
    }
    std::uint32_t state = seed;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            if (bits == 8)
                noise.setPixel(x, y, state >> 24);
            else
                noise.setPixel(x, y, state | 0xFF000000u);
        }
    return Encoded(noise, "bmp");
}

// Decodes file into image right after a picture of noise of the same size (bits 8 or 32) was
// decoded and released, so that memory a decoder leaves unwritten would show the noise.
void DecodeAfterNoise(const QByteArray& file, int width, int height, int bits, std::uint32_t seed, Image& image)
{
    Image noise;
    ASSERT_EQ(noise.DecodeData(NoiseBmp(width, height, bits, seed)), DecodeStatus::Ok);
    noise.Release();
    ASSERT_EQ(image.DecodeData(file), DecodeStatus::Ok);
}

QByteArray PixelBytes(const Image& image)
{
    const QImage& q = ToQImage(image);
    return QByteArray(reinterpret_cast<const char*>(q.constBits()), q.sizeInBytes());
}

TEST(UnwrittenPixelsTest, AreBlackAndTheSameAfterAnyOtherPicture)
{
    // Run-length data, bottom row first: (count, index) runs, 00 00 end of line, 00 01 end of
    // the picture, 00 02 dx dy a jump. Pixels no code reaches are unwritten. Each case names
    // the top-down rows (y) and the first pixels of them that the data writes, with their grey.
    constexpr int kW = 64, kH = 48;
    const struct {
        const char* what;
        int bits;
        int compression;
        bool whiteFirst;
        QByteArray data;
        int writtenRow; // y of the one row the data writes, -1 for none
        int writtenPixels;
        int grey;
    } cases[] = {
        {"RLE8, only an end marker", 8, 1, false, QByteArray("\x00\x01", 2), -1, 0, 0},
        {"RLE8, only an end marker, entry 0 white", 8, 1, true, QByteArray("\x00\x01", 2), -1, 0, 0},
        {"RLE8, a short run then the end", 8, 1, false, QByteArray("\x05\xC8\x00\x01", 4), kH - 1, 5, 200},
        {"RLE8, a short run then a jump past the end", 8, 1, false, QByteArray("\x05\xC8\x00\x02\xFF\xFF\x00\x01", 8),
         kH - 1, 5, 200},
        {"RLE8, a short run and no end marker", 8, 1, true, QByteArray("\x05\xC8", 2), kH - 1, 5, 55},
        {"RLE4, only an end marker, entry 0 white", 4, 2, true, QByteArray("\x00\x01", 2), -1, 0, 0},
        {"RLE4, a short run then the end", 4, 2, false, QByteArray("\x06\x77\x00\x01", 4), kH - 1, 6, 7},
    };
    for (const auto& c : cases) {
        const QByteArray file = BmpFile(kW, kH, c.bits, c.compression, GreyPalette(1 << c.bits, c.whiteFirst), c.data);
        QByteArray first;
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            Image image;
            ASSERT_NO_FATAL_FAILURE(DecodeAfterNoise(file, kW, kH, 8, seed, image)) << c.what;
            const QByteArray bytes = PixelBytes(image);
            if (seed == 1)
                first = bytes;
            EXPECT_EQ(bytes, first) << c.what << ": differs after another picture";
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const bool written = y == c.writtenRow && x < c.writtenPixels;
                    const ColorRef want = written ? MakeColorRef(c.grey, c.grey, c.grey) : MakeColorRef(0, 0, 0);
                    ASSERT_EQ(image.ReadPixel(x, y), want) << c.what << " at " << x << "," << y;
                }
        }
    }
}

TEST(UnwrittenPixelsTest, SixteenBitPngWithATransparentColourKeepsItsColours)
{
    // 16-bit RGB with a tRNS colour: Qt's reader would write 48-bit pixels into 64-bit rows,
    // leaving a quarter of each row unwritten and every pixel's colours shifted.
    constexpr int kW = 37, kH = 21;
    QByteArray rows;
    for (int y = 0; y < kH; ++y) {
        rows += '\0';
        for (int x = 0; x < kW; ++x) {
            const int r = (x * 7) & 0xFF, g = (y * 11) & 0xFF, b = (x ^ y) & 0xFF;
            // Each 16-bit sample is its 8-bit value times 257, which every reduction maps back.
            const char pixel[6] = {static_cast<char>(r), static_cast<char>(r), static_cast<char>(g),
                                   static_cast<char>(g), static_cast<char>(b), static_cast<char>(b)};
            rows += QByteArray(pixel, 6);
        }
    }
    const QByteArray trns("\x00\x00\x00\x00\x00\x00", 6); // black is transparent
    const QByteArray png = kPngSignatureBytes + PngChunk("IHDR", PngHeaderFields(kW, kH, 16, 2)) +
                           PngChunk("tRNS", trns) + PngChunk("IDAT", testing::ZlibStream(rows)) +
                           PngChunk("IEND", QByteArray());
    QByteArray first;
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        Image image;
        ASSERT_NO_FATAL_FAILURE(DecodeAfterNoise(png, kW, kH, 32, seed, image));
        const QByteArray bytes = PixelBytes(image);
        if (seed == 1)
            first = bytes;
        EXPECT_EQ(bytes, first) << "differs after another picture";
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                ASSERT_EQ(image.ReadPixel(x, y), MakeColorRef((x * 7) & 0xFF, (y * 11) & 0xFF, (x ^ y) & 0xFF))
                    << x << "," << y;
    }
}

// ---- TIFFs of one sample a pixel ---------------------------------------------------------------

// An uncompressed little-endian TIFF of one sample a pixel in strips of rowsPerStrip rows, with
// a colour map when map is not empty (three runs of 256 16-bit entries). Cut bytes are left off
// the end of the last strip.
struct TiffStrips {
    int rowsPerStrip = 1;
    bool deflated = false; // each strip a zlib stream
    int extra = 0;         // bytes each deflated stream holds beyond its strip
    int cut = 0;           // bytes left off the end of the file
};

QByteArray SingleSampleTiff(int width, int height, int bits, int photometric, TiffStrips layout,
                            const QByteArray& samples, const QList<std::uint16_t>& map = {})
{
    const int rowBytes = (width * bits + 7) / 8;
    const int rowsPerStrip = layout.rowsPerStrip;
    const int strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    QList<QByteArray> data;
    for (int i = 0; i < strips; ++i) {
        QByteArray strip = samples.mid(static_cast<qsizetype>(i) * rowsPerStrip * rowBytes,
                                       static_cast<qsizetype>(std::min(rowsPerStrip, height - i * rowsPerStrip)) * rowBytes);
        if (layout.deflated)
            strip = qCompress(strip + QByteArray(layout.extra, '\x42')).mid(4); // without Qt's length prefix
        data.append(strip);
    }
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    std::vector<Entry> entries = {{256, 4, 1, static_cast<std::uint32_t>(width)},
                                  {257, 4, 1, static_cast<std::uint32_t>(height)},
                                  {258, 3, 1, static_cast<std::uint32_t>(bits)},
                                  {259, 3, 1, layout.deflated ? 8u : 1u},
                                  {262, 3, 1, static_cast<std::uint32_t>(photometric)},
                                  {273, 4, static_cast<std::uint32_t>(strips), 0},
                                  {277, 3, 1, 1},
                                  {278, 4, 1, static_cast<std::uint32_t>(rowsPerStrip)},
                                  {279, 4, static_cast<std::uint32_t>(strips), 0}};
    if (!map.isEmpty())
        entries.push_back({320, 3, static_cast<std::uint32_t>(map.size()), 0});
    const std::uint32_t ifdBytes = 2 + static_cast<std::uint32_t>(entries.size()) * 12 + 4;
    std::uint32_t at = 8 + ifdBytes;
    QByteArray arrays;
    auto u32 = [](std::uint32_t v) {
        char b[4];
        qToLittleEndian(v, b);
        return QByteArray(b, 4);
    };
    const std::uint32_t offsetsAt = at, countsAt = at + 4 * strips, mapAt = at + 8 * strips;
    const std::uint32_t dataAt = mapAt + static_cast<std::uint32_t>(map.size()) * 2;
    std::uint32_t next = dataAt;
    for (const QByteArray& strip : data) {
        arrays += u32(next);
        next += static_cast<std::uint32_t>(strip.size());
    }
    for (const QByteArray& strip : data)
        arrays += u32(static_cast<std::uint32_t>(strip.size()));
    for (const std::uint16_t m : map) {
        char b[2];
        qToLittleEndian(m, b);
        arrays += QByteArray(b, 2);
    }
    entries[5].value = strips == 1 ? dataAt : offsetsAt;
    entries[8].value = strips == 1 ? static_cast<std::uint32_t>(data[0].size()) : countsAt;
    if (!map.isEmpty())
        entries.back().value = mapAt;
    QByteArray file("II*\0", 4);
    file += u32(8);
    char n[2];
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(entries.size()), n);
    file += QByteArray(n, 2);
    for (const Entry& e : entries) {
        char b[12];
        qToLittleEndian(e.tag, b);
        qToLittleEndian(e.type, b + 2);
        qToLittleEndian(e.count, b + 4);
        if (e.type == 3 && e.count == 1)
            qToLittleEndian<std::uint32_t>(e.value & 0xFFFF, b + 8);
        else
            qToLittleEndian(e.value, b + 8);
        file += QByteArray(b, 12);
    }
    file += u32(0) + arrays + data.join();
    return file.left(file.size() - layout.cut);
}

QImage QtReadTiff(const QByteArray& file)
{
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "tiff");
    // Into a zeroed picture, as the image layer hands Qt's readers one: bytes a decoder leaves
    // unwritten are then 0, not what the memory held.
    QImage image(reader.size(), reader.imageFormat());
    if (!image.isNull())
        image.fill(0);
    if (!reader.read(&image))
        return {};
    return ToOpaqueRgb32(image);
}

QByteArray NoiseSamples(qsizetype n, std::uint32_t seed)
{
    QByteArray bytes(n, '\0');
    for (char& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<char>(seed >> 24);
    }
    return bytes;
}

QImage StreamedTiffRows(const QByteArray& file) { return testing::RowsStreamedFrom<StreamedTiff>(file); }

// Every TIFF of one sample a pixel gives Qt's pixels; streamed row by row it gives the same rows
// or is declined (for the whole-picture reading), never other rows and never a refusal of its own.
TEST(SingleSampleTiffTest, GivesQtsPixels)
{
    QList<std::uint16_t> map;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            map.append(static_cast<std::uint16_t>((i * (c + 3) * 257 + c * 1000) & 0xFFFF));
    struct Case {
        const char* what;
        QByteArray file;
        bool refused;
    };
    std::vector<Case> cases;
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{161, 7}, std::pair{3, 1001}}) {
        QImage grey(w, h, QImage::Format_Grayscale8);
        QImage colours(w, h, QImage::Format_Indexed8), whiteFirst(w, h, QImage::Format_Indexed8);
        QImage mono(w, h, QImage::Format_Mono);
        QList<QRgb> table, descending;
        for (int i = 0; i < 256; ++i) {
            table.append(qRgb(i, 255 - i, (i * 5) & 0xFF));
            descending.append(qRgb(255 - i, 255 - i, 255 - i));
        }
        colours.setColorTable(table);
        whiteFirst.setColorTable(descending);
        mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        std::uint32_t seed = static_cast<std::uint32_t>(w * 31 + h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int v = static_cast<int>(seed >> 24);
                grey.setPixel(x, y, qRgb(v, v, v));
                colours.setPixel(x, y, static_cast<uint>(v));
                whiteFirst.setPixel(x, y, static_cast<uint>(v));
                mono.setPixel(x, y, static_cast<uint>(v & 1));
            }
        cases.push_back({"grey written by Qt", Encoded(grey, "tiff"), false});
        cases.push_back({"colour map written by Qt", Encoded(colours, "tiff"), false});
        cases.push_back({"white-first grey written by Qt", Encoded(whiteFirst, "tiff"), false});
        cases.push_back({"1-bit written by Qt", Encoded(mono, "tiff"), false});
        for (const int rows : {1, 2, 64}) {
            const QByteArray eight = NoiseSamples(static_cast<qsizetype>(w) * h, seed);
            const QByteArray one = NoiseSamples(static_cast<qsizetype>((w + 7) / 8) * h, seed);
            const TiffStrips plain{rows}, deflated{rows, true};
            cases.push_back({"8-bit grey in strips", SingleSampleTiff(w, h, 8, 1, plain, eight), false});
            cases.push_back({"8-bit white-first grey in strips", SingleSampleTiff(w, h, 8, 0, plain, eight), false});
            cases.push_back({"8-bit colour map in strips", SingleSampleTiff(w, h, 8, 3, plain, eight, map), false});
            cases.push_back({"1-bit grey in strips", SingleSampleTiff(w, h, 1, 1, plain, one), false});
            cases.push_back({"1-bit white-first grey in strips", SingleSampleTiff(w, h, 1, 0, plain, one), false});
            cases.push_back({"8-bit grey, last strip cut", SingleSampleTiff(w, h, 8, 1, {rows, false, 0, 1}, eight), true});
            cases.push_back({"8-bit grey in deflated strips", SingleSampleTiff(w, h, 8, 1, deflated, eight), false});
            cases.push_back({"1-bit grey in deflated strips", SingleSampleTiff(w, h, 1, 1, deflated, one), false});
            // Streams that inflate to more than their strips: Qt's reader takes the first bytes.
            cases.push_back({"8-bit grey in deflated strips that hold more",
                             SingleSampleTiff(w, h, 8, 1, {rows, true, 300}, eight), false});
            // ... where a copy of earlier bytes runs on past the strip's end, which libdeflate
            // leaves unwritten when the strip is inflated whole.
            const QByteArray flat(static_cast<qsizetype>(w) * h, '\x42');
            cases.push_back({"8-bit flat grey in deflated strips that hold more",
                             SingleSampleTiff(w, h, 8, 1, {rows, true, 300}, flat), false});
            // The stream's last bytes (its check sum) missing: the strip passes the end of the file.
            cases.push_back({"8-bit grey in deflated strips, the file's last 2 bytes missing",
                             SingleSampleTiff(w, h, 8, 1, {rows, true, 0, 2}, eight), true});
        }
    }
    for (const Case& c : cases) {
        const QImage expected = QtReadTiff(c.file);
        Image image;
        const DecodeStatus status = image.DecodeData(c.file).status;
        const QImage streamed = StreamedTiffRows(c.file);
        // Strips that each decode whole, as this test writes them, are streamed.
        const QByteArray what(c.what);
        if (!c.refused && (what.endsWith(" in strips") || what.endsWith(" in deflated strips"))) {
            EXPECT_FALSE(streamed.isNull()) << c.what;
        }
        if (!streamed.isNull()) {
            EXPECT_EQ(status, DecodeStatus::Ok) << c.what;
            EXPECT_EQ(streamed, ToQImage(image)) << c.what;
        }
        if (c.refused) {
            EXPECT_TRUE(expected.isNull()) << c.what;
            EXPECT_EQ(status, DecodeStatus::Damaged) << c.what;
            continue;
        }
        ASSERT_FALSE(expected.isNull()) << c.what;
        ASSERT_EQ(status, DecodeStatus::Ok) << c.what;
        EXPECT_TRUE(testing::SamePixels(ToQImage(image), expected))
            << c.what << " at " << expected.width() << "x" << expected.height();
    }
}

// ---- What a file claims against what it holds ------------------------------------------------

TEST(ClaimsTest, APngChunkLongerThanTheFileIsRefused)
{
    const QByteArray rows = QByteArray(1 + 4 * 3, '\0').repeated(4);
    const QByteArray header = kPngSignatureBytes + PngChunk("IHDR", PngHeaderFields(4, 4, 8, 2));
    const QByteArray rest = PngChunk("IDAT", testing::ZlibStream(rows)) + PngChunk("IEND", QByteArray());
    // A text chunk whose length says 2 GiB - 1 in a file of a few kilobytes: refused before any
    // reader allocates what it claims. One that is really there is read past.
    QByteArray lying = PngChunk("tEXt", QByteArray("Comment\0", 8) + QByteArray(3000, 'x'));
    qToBigEndian<std::uint32_t>(0x7FFFFFFF, lying.data());
    const QByteArray honest = PngChunk("tEXt", QByteArray("Comment\0", 8) + QByteArray(3000, 'x'));
    // The 16-bit form goes to Qt's reader, the 8-bit one to our own first.
    const QByteArray deepHeader = kPngSignatureBytes + PngChunk("IHDR", PngHeaderFields(4, 4, 16, 2));
    const QByteArray deepRest =
        PngChunk("IDAT", testing::ZlibStream(QByteArray(1 + 4 * 6, '\0').repeated(4))) + PngChunk("IEND", QByteArray());
    Image image;
    EXPECT_EQ(image.DecodeData(header + honest + rest), DecodeStatus::Ok);
    EXPECT_EQ(image.DecodeData(deepHeader + honest + deepRest), DecodeStatus::Ok);
    EXPECT_EQ(image.DecodeData(header + lying + rest), DecodeStatus::Damaged);
    EXPECT_EQ(image.DecodeData(deepHeader + lying + deepRest), DecodeStatus::Damaged);
    EXPECT_TRUE(image.IsNull());
}

TEST(ClaimsTest, APictureWhoseMemoryIsBeyondTheBudgetIsRefusedBeforeItIsRead)
{
    // 16384 x 16384 at 16 bits a channel: 2 GiB decoded plus 1 GiB for its 32-bit copy. The
    // same size at 8 bits a channel is within the budget and reaches the (empty) pixel data.
    for (const int depth : {16, 8}) {
        const QByteArray png = kPngSignatureBytes + PngChunk("IHDR", PngHeaderFields(16384, 16384, depth, 2)) +
                               PngChunk("IDAT", QByteArray()) + PngChunk("IEND", QByteArray());
        Image image;
        EXPECT_EQ(image.DecodeData(png), depth == 16 ? DecodeStatus::OutOfMemory : DecodeStatus::Damaged) << depth;
    }
}

TEST(OpaqueCopyTest, ThirtyTwoBitPicturesAreMadeOpaqueInTheirOwnMemory)
{
    // Over several bands of rows and an odd width: the bytes of Qt's conversion, in the memory
    // the reader decoded into, so that the largest picture is never held twice.
    for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBA8888,
                                        QImage::Format_RGBA8888_Premultiplied, QImage::Format_RGBX8888}) {
        QImage picture(301, 700, format);
        std::uint32_t state = 99;
        for (int y = 0; y < picture.height(); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                state = state * 1664525u + 1013904223u;
                row[x] = state;
            }
        }
        // Premultiplied pixels need colour no greater than alpha.
        if (picture.pixelFormat().premultiplied() == QPixelFormat::Premultiplied)
            picture = picture.convertToFormat(QImage::Format_ARGB32).convertToFormat(format);
        QImage expected = picture.convertToFormat(
            picture.pixelFormat().premultiplied() == QPixelFormat::Premultiplied || !picture.hasAlphaChannel()
                ? QImage::Format_RGB32
                : QImage::Format_ARGB32);
        for (int y = 0; y < expected.height(); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(expected.scanLine(y));
            for (int x = 0; x < expected.width(); ++x)
                row[x] |= 0xFF000000u;
        }
        expected.reinterpretAsFormat(QImage::Format_RGB32);
        const uchar* memory = picture.constBits();
        const QImage opaque = ToOpaqueRgb32(std::move(picture));
        EXPECT_EQ(opaque, expected) << format;
        EXPECT_EQ(opaque.constBits(), memory) << format;
    }
}

// A TIFF of 8-bit RGBA with straight alpha, deflate-compressed, every strip or tile the same
// compressed block. planar: the four samples in planes of their own.
QByteArray RgbaTiff(int width, int height, bool planar, QSize tile)
{
    const bool tiled = tile.isValid();
    const qint64 perPlane = tiled ? qint64{(width + tile.width() - 1) / tile.width()} *
                                        ((height + tile.height() - 1) / tile.height())
                                  : 1;
    const qint64 samples = tiled ? qint64{tile.width()} * tile.height() : qint64{width} * height;
    const int blocks = static_cast<int>(perPlane * (planar ? 4 : 1));
    const QByteArray blob = qCompress(QByteArray(samples * (planar ? 1 : 4), '\0'), 9).mid(4); // zlib, no length
    auto u16 = [](QByteArray& out, quint16 v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [](QByteArray& out, quint32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    const quint32 bitsAt = 8 + static_cast<quint32>(blob.size());
    const quint32 offsetsAt = bitsAt + 8, countsAt = offsetsAt + 4 * blocks, ifdAt = countsAt + 4 * blocks;
    QByteArray out("II*\0", 4);
    u32(out, ifdAt);
    out += blob;
    for (int i = 0; i < 4; ++i)
        u16(out, 8);
    for (int i = 0; i < blocks; ++i)
        u32(out, 8);
    for (int i = 0; i < blocks; ++i)
        u32(out, static_cast<quint32>(blob.size()));
    QList<std::array<quint32, 4>> entries; // tag, type (3 short, 4 long), count, value
    const quint32 offsets = blocks > 1 ? offsetsAt : 8, counts = blocks > 1 ? countsAt : quint32(blob.size());
    entries << std::array<quint32, 4>{256, 4, 1, quint32(width)} << std::array<quint32, 4>{257, 4, 1, quint32(height)}
            << std::array<quint32, 4>{258, 3, 4, bitsAt} << std::array<quint32, 4>{259, 3, 1, 8}
            << std::array<quint32, 4>{262, 3, 1, 2};
    if (!tiled)
        entries << std::array<quint32, 4>{273, 4, quint32(blocks), offsets};
    entries << std::array<quint32, 4>{277, 3, 1, 4};
    if (!tiled)
        entries << std::array<quint32, 4>{278, 4, 1, quint32(height)}
                << std::array<quint32, 4>{279, 4, quint32(blocks), counts};
    entries << std::array<quint32, 4>{284, 3, 1, planar ? 2u : 1u};
    if (tiled)
        entries << std::array<quint32, 4>{322, 4, 1, quint32(tile.width())}
                << std::array<quint32, 4>{323, 4, 1, quint32(tile.height())}
                << std::array<quint32, 4>{324, 4, quint32(blocks), offsets}
                << std::array<quint32, 4>{325, 4, quint32(blocks), counts};
    entries << std::array<quint32, 4>{338, 3, 1, 2};
    u16(out, static_cast<quint16>(entries.size()));
    for (const auto& e : entries) {
        u16(out, static_cast<quint16>(e[0]));
        u16(out, static_cast<quint16>(e[1]));
        u32(out, e[2]);
        if (e[1] == 3 && e[2] == 1) {
            u16(out, static_cast<quint16>(e[3]));
            u16(out, 0);
        } else {
            u32(out, e[3]);
        }
    }
    u32(out, 0);
    return out;
}

TEST(ClaimsTest, ATiffWhoseReaderWouldHoldThePictureTwiceIsRefusedBeforeItIsRead)
{
    // Planar in one strip a plane, libtiff fills a buffer of the whole picture beside Qt's: 2 GiB
    // at 16384 x 16384. The same picture in tiles needs small buffers only, and so does a small
    // picture in one strip; both are read.
    Image image;
    EXPECT_EQ(image.DecodeData(RgbaTiff(16384, 16384, true, QSize())), DecodeStatus::OutOfMemory);
    for (const bool planar : {false, true}) {
        ASSERT_EQ(image.DecodeData(RgbaTiff(37, 21, planar, QSize())), DecodeStatus::Ok) << planar;
        EXPECT_EQ(ToQImage(image).size(), QSize(37, 21));
        ASSERT_EQ(image.DecodeData(RgbaTiff(37, 21, planar, QSize(16, 16))), DecodeStatus::Ok) << planar;
        EXPECT_EQ(ToQImage(image).size(), QSize(37, 21));
        EXPECT_EQ(image.ReadPixel(36, 20), 0u);
    }
}

TEST(ClaimsTest, AnXbmShorterThanItsSizeIsRefused)
{
    // 16 x 3 needs two bytes a row, six in all.
    const QByteArray head("#define a_width 16\n#define a_height 3\nstatic char a_bits[] = {\n");
    const struct {
        const char* data;
        DecodeStatus expected;
    } cases[] = {
        {"0x01, 0x02, 0x03, 0x04, 0x05, 0x06 };\n", DecodeStatus::Ok},
        {"0x01, 0x02, 0x03, 0x04, 0x05, 0x06 };\n/* trailing words */\n", DecodeStatus::Ok},
        {"0x01, 0x02, 0x03, 0x04, 0x05 };\n", DecodeStatus::Damaged},
        {"0x00 };\n", DecodeStatus::Damaged},
    };
    for (const auto& c : cases) {
        Image image;
        EXPECT_EQ(image.DecodeData(head + c.data), c.expected) << c.data;
    }
    // The lie from the wild: 76 bytes claiming 16384 x 16384.
    Image image;
    EXPECT_EQ(image.DecodeData("#define a_width 16384\n#define a_height 16384\nstatic char a_bits[] = {0x00};\n"),
              DecodeStatus::Damaged);
}

// A PNG of a kind that only Qt's reader reads (libpng refuses a side over a million pixels) is
// refused with that as its reason and the size it claims; one within the bound that is damaged
// is still damaged, and one the fast reader takes converts beyond the bound.
TEST(DecodeTest, ALongSideOnlyQtsPngReaderWouldReadIsTheReason)
{
    const auto png = [](std::uint32_t width, std::uint32_t height, int depth, int colourType, int interlace,
                        const QByteArray& extra = {}) {
        return kPngSignatureBytes + PngChunk("IHDR", PngHeaderFields(width, height, depth, colourType, interlace)) +
               extra + PngChunk("IDAT", testing::ZlibStream(QByteArray(64, '\0'))) + PngChunk("IEND", {});
    };
    const struct {
        const char* label;
        QByteArray file;
        DecodeStatus status;
        QSize claimed;
    } cases[] = {
        {"interlaced grey", png(1, 1000001, 8, 0, 1), DecodeStatus::SideTooLongForReader, {1, 1000001}},
        {"16-bit colour", png(1000001, 1, 16, 2, 0), DecodeStatus::SideTooLongForReader, {1000001, 1}},
        {"grey with a transparent level", png(1, 1000001, 8, 0, 0, PngChunk("tRNS", QByteArray("\0\x07", 2))),
         DecodeStatus::SideTooLongForReader, {1, 1000001}},
        {"interlaced and damaged within the bound", png(1, 1000000, 8, 0, 1), DecodeStatus::Damaged, {}},
        {"of a kind the fast reader takes, and damaged", png(1, 1000001, 8, 2, 0), DecodeStatus::Damaged, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Image image;
        const DecodeResult result = image.DecodeData(c.file);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.claimed, c.claimed);
        EXPECT_TRUE(image.IsNull());
    }
}

} // namespace
} // namespace zarvex
