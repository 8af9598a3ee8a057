#include "imaging/image.h"
#include "imaging/indexed_image.h"
#include "png_builder.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace zarvex {
namespace {

using testing::Encoded;
using testing::kPngSignatureBytes;
using testing::PngChunk;
using testing::PngHeaderFields;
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
    // APP1: "Exif\0\0", a big-endian TIFF header and one IFD entry, Orientation (0x0112) = 6.
    const QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08"
                          "\x00\x01"
                          "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                          "\x00\x00\x00\x00",
                          26);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    char length[2];
    qToBigEndian(static_cast<std::uint16_t>(payload.size() + 2), length);
    const QByteArray rotated = jpeg.left(2) + QByteArray("\xFF\xE1", 2) + QByteArray(length, 2) + payload + jpeg.mid(2);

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

TEST(ScaledCopyTest, OwnSizeIsExactAndOtherSizesFill)
{
    QImage picture(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            picture.setPixel(x, y, qRgb(x * 50, y * 100, 7));
    const Image source(picture);
    const Image same = source.ScaledCopy(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(same.ReadPixel(x, y), source.ReadPixel(x, y));

    for (auto [w, h] : {std::pair{1, 1}, std::pair{161, 7}, std::pair{1, 40}, std::pair{3, 5}}) {
        const Image copy = source.ScaledCopy(w, h);
        EXPECT_EQ(copy.Width(), w);
        EXPECT_EQ(copy.Height(), h);
        EXPECT_EQ(copy.ToQImage().format(), QImage::Format_RGB32);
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
        const QImage& storage = image.BottomUpStorage();
        EXPECT_EQ(image.TopRow(), storage.constScanLine(h - 1));
        EXPECT_EQ(image.RowBytes(h - 1), storage.constScanLine(0));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < stride; ++x)
                EXPECT_EQ(image.RowBytes(y)[x], 0);
        for (const RgbQuad& e : image.GetColorTable())
            EXPECT_EQ(e, RgbQuad{});
        image.WritePixel(w - 1, 0, MakeColorRef(1, 2, 3), [](ColorRef) { return std::uint8_t{42}; });
        EXPECT_EQ(image.ReadIndex(w - 1, 0), 42);
        EXPECT_EQ(image.ToQImage().pixelIndex(w - 1, 0), 42); // upright for display and Qt's writers
    }
    IndexedImage image;
    EXPECT_FALSE(image.Create(0, 4));
    EXPECT_FALSE(image.Create(2147483647, 2147483647));
    EXPECT_TRUE(image.IsNull());
    EXPECT_EQ(image.TopRow(), nullptr);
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
    EXPECT_EQ(image.ToQImage().color(255), qRgb(6, 5, 4));
}

} // namespace
} // namespace zarvex
