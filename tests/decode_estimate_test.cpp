// The memory a picture's decode will take, told from its header alone: never less than the
// decode itself takes, and next to nothing for a file that is refused before it is decoded.

#include "imaging/decoding.h"
#include "imaging/image_limits.h"
#include "png_builder.h"
#include "test_files.h"

#include <gtest/gtest.h>


#include <functional>
#include <string>

namespace zarvex {
namespace {

using testing::Encoded;
using testing::WriteBytes;

constexpr qint64 kLargestDecode = kLargestDecodeBytes;

QImage Filled(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(30, 140, 220));
    return image.convertToFormat(format);
}

// A JPEG whose EXIF orientation says it is stored turned by a quarter.
QByteArray JpegStoredOnItsSide(int width, int height)
{
    return testing::WithExifOrientation6(Encoded(Filled(width, height, QImage::Format_RGB32), "jpeg"));
}

struct EstimateCase {
    const char* label;
    std::function<QByteArray()> file;
    QSize claimed;
    qint64 atLeast; // the picture, its copies and the file's bytes
    qint64 atMost;
};

void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.label; }

class DecodeEstimateTest : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(DecodeEstimateTest, CoversTheDecodeFromTheHeaderAlone)
{
    const EstimateCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture"));
    const QByteArray bytes = c.file();
    WriteBytes(path, bytes);
    const DecodeEstimate estimate = EstimateDecode(QFile::encodeName(path));
    EXPECT_EQ(estimate.claimed, c.claimed);
    EXPECT_GE(estimate.bytes, c.atLeast + bytes.size());
    EXPECT_LE(estimate.bytes, c.atMost + bytes.size());
}

constexpr qint64 kPixels = qint64{301} * 203;

INSTANTIATE_TEST_SUITE_P(
    Pictures, DecodeEstimateTest,
    ::testing::Values(
        // Decoded straight into 32 bits: the picture alone.
        EstimateCase{"ColourPngIsItsPictureAlone", [] { return Encoded(Filled(301, 203, QImage::Format_RGB32), "png"); },
                     {301, 203}, kPixels * 4, kPixels * 4},
        // Grey, palette and index pictures too, by the readers of our own.
        EstimateCase{"GreyPngIsItsPictureAlone",
                     [] { return Encoded(Filled(301, 203, QImage::Format_Grayscale8), "png"); }, {301, 203},
                     kPixels * 4, kPixels * 4},
        EstimateCase{"IndexedBmpIsItsPictureAlone",
                     [] { return Encoded(Filled(301, 203, QImage::Format_Indexed8), "bmp"); }, {301, 203},
                     kPixels * 4, kPixels * 4},
        // An interlaced one goes to Qt's reader: 8 bits a pixel, then copied into 32.
        EstimateCase{"AnInterlacedGreyPngIsItsPictureAndThe32BitCopy",
                     [] {
                         return testing::kPngSignatureBytes +
                                testing::PngChunk("IHDR", testing::PngHeaderFields(301, 203, 8, 0, 1)) +
                                testing::PngChunk("IDAT", testing::ZlibStream(QByteArray(64, '\0'))) +
                                testing::PngChunk("IEND", {});
                     },
                     {301, 203}, qint64{304} * 203 + kPixels * 4, qint64{304} * 203 + kPixels * 4},
        EstimateCase{"JpegIsItsPictureAlone", [] { return Encoded(Filled(301, 203, QImage::Format_RGB32), "jpeg"); },
                     {301, 203}, kPixels * 4, kPixels * 4},
        // Turned upright as its rows are decoded, into the one picture; the claim is the size as
        // stored.
        EstimateCase{"JpegStoredOnItsSideIsTurnedIntoTheOnePicture", [] { return JpegStoredOnItsSide(301, 203); },
                     {301, 203}, kPixels * 4, kPixels * 4},
        // Refused by its claim before anything is allocated.
        EstimateCase{"AClaimOverTheLimitCostsOnlyItsBytes",
                     [] {
                         return testing::kPngSignatureBytes +
                                testing::PngChunk("IHDR", testing::PngHeaderFields(20000, 20000, 8, 2)) +
                                testing::PngChunk("IDAT", testing::ZlibStream(QByteArray(64, '\0'))) +
                                testing::PngChunk("IEND", {});
                     },
                     {20000, 20000}, 0, 0},
        // The chunks before the pixels are walked past, not read: a text chunk that claims 2 GiB
        // changes nothing, and an eXIf chunk may turn the picture.
        EstimateCase{"APngChunkThatClaimsGigabytesIsWalkedPast",
                     [] {
                         const QByteArray png = Encoded(Filled(301, 203, QImage::Format_RGB32), "png");
                         return png.left(33) + QByteArray("\x7f\xff\xff\xfftEXt", 8) + QByteArray(100, 'a') +
                                png.mid(33);
                     },
                     {301, 203}, kPixels * 4, kPixels * 4},
        EstimateCase{"APngWithExifMayBeTurned",
                     [] {
                         const QByteArray png = Encoded(Filled(301, 203, QImage::Format_RGB32), "png");
                         return png.left(33) + testing::PngChunk("eXIf", QByteArray("MM\0\x2a\0\0\0\x08\0\0", 10)) +
                                png.mid(33);
                     },
                     {301, 203}, kPixels * 8, kPixels * 8},
        EstimateCase{"A16BitPngIsDecodedInto64Bits",
                     [] { return Encoded(Filled(301, 203, QImage::Format_RGBX64), "png"); }, {301, 203},
                     kPixels * 12, kPixels * 12},
        EstimateCase{"AFileOfNoFormatCostsTheLargestDecode", [] { return QByteArray("<svg width='9'/>"); }, {},
                     kLargestDecode, kLargestDecode},
        EstimateCase{"ACutHeaderCostsOnlyItsBytes", [] { return QByteArray(testing::kPngSignatureBytes + "\0\0"); }, {},
                     0, 0}),
    [](const ::testing::TestParamInfo<EstimateCase>& info) { return std::string(info.param.label); });

TEST(DecodeEstimateTest, AFileThatCannotBeOpenedCostsNothing)
{
    QTemporaryDir dir;
    const DecodeEstimate estimate = EstimateDecode(QFile::encodeName(dir.filePath(QStringLiteral("gone.png"))));
    EXPECT_FALSE(estimate.claimed.isValid());
    EXPECT_EQ(estimate.bytes, 0);
}

} // namespace
} // namespace zarvex
