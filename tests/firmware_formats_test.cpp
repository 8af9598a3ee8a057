#include "imaging/write/buffered_writer.h"
#include "imaging/write/bmp_writer.h"
#include "imaging/write/c_header.h"
#include "imaging/encode.h"
#include "imaging/firmware_formats.h"
#include "imaging/helper_threads.h"
#include "imaging/image.h"
#include "imaging/write/png_writer.h"
#include "imaging/write/raw_indices.h"
#include "address_space.h"
#include "run_command.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImageReader>
#include <QRandomGenerator>

#include <zlib.h>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace zarvex {
namespace {

using testing::ReadBytes;
using testing::RecordingDevice;
using testing::RunCommand;
using testing::WriteBytes;

// A colour table whose entries all differ, so that any reordering or dropped entry shows.
ColorTable DistinctTable()
{
    ColorTable table;
    for (int n = 0; n < 256; ++n)
        table[n] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(255 - n),
                    static_cast<std::uint8_t>((n * 7) & 0xFF), 0};
    return table;
}

// A width x height image: with noise, random indices; otherwise pixel (x, y) holds (31 * y + x) mod 256.
IndexedImage MakeImage(int width, int height, bool noise = false, std::uint32_t seed = 1)
{
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height));
    const ColorTable table = DistinctTable();
    image.SetColorTable(0, 256, table.data());
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.RowBytes(y)[x] = noise ? static_cast<std::uint8_t>(random.bounded(256))
                                         : static_cast<std::uint8_t>((31 * y + x) & 0xFF);
    return image;
}

std::uint32_t U32Big(const QByteArray& b, qsizetype at)
{
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

// The CRC of PNG chunks, bit by bit: a second way of working it out.
std::uint32_t BitwiseCrc(const QByteArray& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        crc ^= std::uint8_t(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

struct Chunk {
    QByteArray type;
    QByteArray data;
};

// Splits a PNG file into its chunks, checking the signature, each length and each CRC.
std::vector<Chunk> ParsePng(const QByteArray& png)
{
    std::vector<Chunk> chunks;
    EXPECT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const qsizetype length = U32Big(png, at);
        EXPECT_LE(at + 12 + length, png.size());
        if (at + 12 + length > png.size())
            break;
        Chunk c{png.mid(at + 4, 4), png.mid(at + 8, length)};
        EXPECT_EQ(U32Big(png, at + 8 + length), BitwiseCrc(c.type + c.data)) << c.type.constData();
        chunks.push_back(c);
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
    return chunks;
}

// The rows as a PNG's image data holds them before compression: each row its filter byte 0 and
// its indices, top row first.
QByteArray FilteredRows(const IndexedImage& image)
{
    QByteArray rows;
    rows.reserve(qsizetype(image.Width() + 1) * image.Height());
    for (int y = 0; y < image.Height(); ++y) {
        rows.append('\0');
        rows.append(reinterpret_cast<const char*>(image.RowBytes(y)), image.Width());
    }
    return rows;
}

// The data of the IDAT chunks joined: the one zlib stream of the image data.
QByteArray ImageData(const std::vector<Chunk>& chunks)
{
    QByteArray zlib;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT")
            zlib += c.data;
    return zlib;
}

// The stream inflated by zlib, which checks that it is one whole stream and checks its Adler-32;
// empty when zlib refuses it or it holds other than size bytes.
QByteArray InflatedByZlib(const QByteArray& zlib, qsizetype size)
{
    QByteArray out(size + 1, '\0'); // one byte more, so that a longer stream shows
    uLongf length = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(zlib.constData()),
                   static_cast<uLong>(zlib.size())) != Z_OK ||
        length != static_cast<uLongf>(size))
        return {};
    out.resize(size);
    return out;
}

// What the rows of an image are in the raw formats: top row first, Width() bytes each.
QByteArray TopDownIndices(const IndexedImage& image)
{
    QByteArray out;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            out.append(static_cast<char>(image.ReadIndex(x, y)));
    return out;
}

struct SizeCase {
    int width;
    int height;
    bool noise;
};
// 1100 x 1000 noise hardly compresses, so its data spans more than one IDAT chunk.
const SizeCase kSizes[] = {{1, 1, false}, {5, 3, false}, {300, 7, true}, {1, 300, true}, {1100, 1000, true}};

TEST(IndexedPngTest, HoldsTheWholePaletteInOrderAndTheIndicesAsPixelValues)
{
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const IndexedImage image = MakeImage(c.width, c.height, c.noise);
        const QByteArray png = EncodeIndexedPng(image);
        const std::vector<Chunk> chunks = ParsePng(png);
        ASSERT_GE(chunks.size(), 4u);

        // IHDR, PLTE, one or more IDAT, IEND, and nothing else (no transparency chunk).
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks[1].type, "PLTE");
        EXPECT_EQ(chunks.back().type, "IEND");
        EXPECT_TRUE(chunks.back().data.isEmpty());
        QByteArray zlib;
        for (std::size_t k = 2; k + 1 < chunks.size(); ++k) {
            EXPECT_EQ(chunks[k].type, "IDAT");
            zlib += chunks[k].data;
        }
        if (c.width == 1100) {
            EXPECT_GT(chunks.size(), 4u);
        }

        const QByteArray& ihdr = chunks.front().data;
        ASSERT_EQ(ihdr.size(), 13);
        EXPECT_EQ(U32Big(ihdr, 0), std::uint32_t(c.width));
        EXPECT_EQ(U32Big(ihdr, 4), std::uint32_t(c.height));
        EXPECT_EQ(ihdr.mid(8), QByteArray("\x08\x03\x00\x00\x00", 5)); // 8 bits, palette, deflate, no interlace

        const QByteArray& plte = chunks[1].data;
        ASSERT_EQ(plte.size(), 256 * 3);
        const ColorTable table = DistinctTable();
        for (int n = 0; n < 256; ++n) {
            EXPECT_EQ(std::uint8_t(plte[3 * n]), table[n].red) << n;
            EXPECT_EQ(std::uint8_t(plte[3 * n + 1]), table[n].green) << n;
            EXPECT_EQ(std::uint8_t(plte[3 * n + 2]), table[n].blue) << n;
        }

        // The image data inflated by hand: each row a filter byte 0 and the row's indices.
        QByteArray sized;
        const std::uint32_t rawSize = std::uint32_t(c.width + 1) * std::uint32_t(c.height);
        for (int shift : {24, 16, 8, 0})
            sized.append(static_cast<char>((rawSize >> shift) & 0xFF));
        const QByteArray raw = qUncompress(sized + zlib);
        ASSERT_EQ(raw.size(), qsizetype(rawSize));
        const QByteArray indices = TopDownIndices(image);
        for (int y = 0; y < c.height; ++y) {
            EXPECT_EQ(raw[qsizetype(y) * (c.width + 1)], 0) << "row " << y;
            EXPECT_EQ(raw.mid(qsizetype(y) * (c.width + 1) + 1, c.width), indices.mid(qsizetype(y) * c.width, c.width))
                << "row " << y;
        }

        // And as an image reader sees it: indexed, 256 colours in table order, the indices.
        QBuffer buffer;
        buffer.setData(png);
        QImageReader reader(&buffer, "png");
        const QImage back = reader.read();
        ASSERT_FALSE(back.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(back.format(), QImage::Format_Indexed8);
        ASSERT_EQ(back.colorCount(), 256);
        for (int n = 0; n < 256; ++n)
            EXPECT_EQ(back.color(n), qRgb(table[n].red, table[n].green, table[n].blue)) << n;
        bool same = true;
        for (int y = 0; y < c.height && same; ++y)
            for (int x = 0; x < c.width && same; ++x)
                same = back.pixelIndex(x, y) == image.ReadIndex(x, y);
        EXPECT_TRUE(same);
    }
}

// The pictures a compressor treats differently: nothing to match, long runs inside a row and
// from row to row, rows of one pixel and one row of many.
enum class Content { Ramp, Noise, FlatAreas };

struct PictureCase {
    const char* name;
    int width;
    int height;
    Content content;
};

std::ostream& operator<<(std::ostream& out, const PictureCase& c) { return out << c.name; }

// Flat areas: blocks of one index, 37 pixels wide and 23 high, with one stray pixel in each, so
// that the longest matches reach across rows but not forever.
IndexedImage MakePicture(const PictureCase& c)
{
    if (c.content != Content::FlatAreas)
        return MakeImage(c.width, c.height, c.content == Content::Noise, 5);
    IndexedImage image = MakeImage(c.width, c.height);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            image.RowBytes(y)[x] = static_cast<std::uint8_t>(x % 37 == 11 && y % 23 == 5 ? 255 - (x / 37)
                                                                                          : (x / 37) * 13 + (y / 23) * 7);
    return image;
}

const PictureCase kPictures[] = {
    {"OnePixel", 1, 1, Content::Ramp},
    {"OddRamp7x5", 7, 5, Content::Ramp},
    {"OneWideRowOfNoise", 16384, 1, Content::Noise},
    {"OneColumnOfNoise", 1, 3001, Content::Noise},
    {"OddNoise333x211", 333, 211, Content::Noise},
    {"FlatAreas1001x707", 1001, 707, Content::FlatAreas},
    {"OneFlatRow4093x1", 4093, 1, Content::FlatAreas},
    // Rows large enough to be compressed in pieces, split at offsets that are not row boundaries.
    {"NoiseInExactlyFourPieces1023x1024", 1023, 1024, Content::Noise},
    {"TwoRowsOverSevenPieces1000000x2", 1000000, 2, Content::FlatAreas},
    {"RowsOfTheWidestPngInTenPieces65535x40", 65535, 40, Content::Noise},
    {"RowsOfOnePixelInFourPieces1x600000", 1, 600000, Content::Ramp},
    {"FlatAreasInFifteenPieces4000x1000", 4000, 1000, Content::FlatAreas},
};

class IndexedPngRoundTrip : public ::testing::TestWithParam<PictureCase> {};

// The compressor may choose any stream; what a reader gets back may not change: the indices
// through a reader that keeps them, and their colours through the image layer's own decoding.
TEST_P(IndexedPngRoundTrip, DecodesToTheSameIndicesAndPalette)
{
    const PictureCase& c = GetParam();
    const IndexedImage image = MakePicture(c);
    const EncodedPng png = EncodeIndexedPngFile(image);
    ASSERT_EQ(png.status, SaveStatus::Ok);
    EXPECT_EQ(png.bytes, EncodeIndexedPng(image));
    const QByteArray rows = FilteredRows(image);
    EXPECT_TRUE(InflatedByZlib(ImageData(ParsePng(png.bytes)), rows.size()) == rows)
        << "the image data is not one valid zlib stream of the filtered rows";

    QBuffer buffer;
    buffer.setData(png.bytes);
    QImageReader reader(&buffer, "png");
    const QImage indexed = reader.read();
    ASSERT_FALSE(indexed.isNull()) << reader.errorString().toStdString();
    ASSERT_EQ(indexed.format(), QImage::Format_Indexed8);
    ASSERT_EQ(indexed.size(), QSize(c.width, c.height));
    const ColorTable table = DistinctTable();
    ASSERT_EQ(indexed.colorCount(), 256);
    for (int n = 0; n < 256; ++n)
        EXPECT_EQ(indexed.color(n), qRgb(table[n].red, table[n].green, table[n].blue)) << n;

    Image decoded;
    ASSERT_EQ(decoded.DecodeData(png.bytes).status, DecodeStatus::Ok);
    ASSERT_EQ(decoded.Width(), c.width);
    ASSERT_EQ(decoded.Height(), c.height);
    int wrongIndices = 0, wrongColours = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const RgbQuad& e = table[image.ReadIndex(x, y)];
            wrongIndices += indexed.pixelIndex(x, y) != image.ReadIndex(x, y);
            wrongColours += (decoded.Row(y)[x] & 0xFFFFFFu) != (qRgb(e.red, e.green, e.blue) & 0xFFFFFFu);
        }
    EXPECT_EQ(wrongIndices, 0);
    EXPECT_EQ(wrongColours, 0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, IndexedPngRoundTrip, ::testing::ValuesIn(kPictures),
                         ::testing::PrintToStringParamName());

// Error diffusion's indices: a few neighbouring entries around a slowly changing colour, changing
// at nearly every pixel. What a compressor gains on them is what it gains on real dithered photos.
IndexedImage MakeDitheredImage(int width, int height)
{
    IndexedImage image = MakeImage(width, height);
    QRandomGenerator random(11);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.RowBytes(y)[x] = static_cast<std::uint8_t>((x / 97 + y / 61) * 9 + random.bounded(4) * 8);
    return image;
}

// Compressed in pieces, the data stays as small as zlib's default level makes it in one call.
TEST(IndexedPngTest, ADitheredPictureIsAboutAsSmallAsZlibsDefaultLevelMakesIt)
{
    const IndexedImage image = MakeDitheredImage(1999, 1501);
    const QByteArray rows = FilteredRows(image);
    uLongf zlibSize = compressBound(static_cast<uLong>(rows.size()));
    QByteArray zlib(static_cast<qsizetype>(zlibSize), '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(zlib.data()), &zlibSize, reinterpret_cast<const Bytef*>(rows.constData()),
                        static_cast<uLong>(rows.size()), Z_DEFAULT_COMPRESSION),
              Z_OK);
    const qsizetype ours = ImageData(ParsePng(EncodeIndexedPng(image))).size();
    EXPECT_LE(double(ours), 1.05 * double(zlibSize)) << ours << " bytes against zlib's " << zlibSize;
}

// However many threads help, the pieces and so the bytes are the same: here every helper of the
// process is taken first, so that the calling thread compresses every piece itself.
TEST(IndexedPngTest, TheBytesDoNotDependOnTheThreadsThatHelp)
{
    const IndexedImage image = MakeDitheredImage(2000, 1000);
    const QByteArray helped = EncodeIndexedPng(image);
    const int cores = ProcessorCores();
    const int taken = ClaimHelpers(cores, cores);
    const QByteArray alone = EncodeIndexedPng(image);
    ReleaseHelpers(taken);
    ASSERT_FALSE(alone.isEmpty());
    EXPECT_TRUE(alone == helped);
}

TEST(IndexedPngTest, AnEmptyImageHasNoFile)
{
    const EncodedPng png = EncodeIndexedPngFile(IndexedImage());
    EXPECT_EQ(png.status, SaveStatus::EmptyImage);
    EXPECT_TRUE(png.bytes.isEmpty());
}

// The address sanitizer reserves more address space than any limit allows.
#if defined(__SANITIZE_ADDRESS__)
#define ZARVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARVEX_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__linux__) && !defined(ZARVEX_ADDRESS_SANITIZER)

// Encodes a 16384 x 8192 picture (128 MiB) with room for no more than half that again, and
// exits with the status as its code.
[[noreturn]] void EncodeWithLittleRoomAndExit()
{
    IndexedImage image;
    if (!image.Create(16384, 8192))
        std::_Exit(100);
    if (!testing::LimitAddressSpace(rlim_t{64} << 20))
        std::_Exit(101);
    std::_Exit(static_cast<int>(EncodeIndexedPngFile(image).status));
}

TEST(IndexedPngTest, BuffersThatCannotBeHadAreAnOutOfMemoryFailure)
{
    EXPECT_EXIT(EncodeWithLittleRoomAndExit(), ::testing::ExitedWithCode(static_cast<int>(SaveStatus::OutOfMemory)),
                "");
}
#endif

TEST(RawIndicesTest, AreTheBmpRowsTopDownWithoutPadding)
{
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const IndexedImage image = MakeImage(c.width, c.height, c.noise, 7);
        const QByteArray bin = EncodeRawIndices(image);
        ASSERT_EQ(bin.size(), qsizetype(c.width) * c.height);
        EXPECT_EQ(bin, TopDownIndices(image));

        // The same bytes as the BMP's pixel data, its rows taken in the other order and unpadded.
        const QByteArray bmp = EncodeBmp8(image);
        const qsizetype stride = (c.width + 3) / 4 * 4;
        ASSERT_EQ(bmp.size(), 1078 + stride * c.height);
        QByteArray fromBmp;
        for (int fileRow = c.height - 1; fileRow >= 0; --fileRow)
            fromBmp += bmp.mid(1078 + fileRow * stride, c.width);
        EXPECT_EQ(bin, fromBmp);
    }
}

// A device that keeps what it is given and counts the writes that reach it, each a system call
// when the device is a file; it can be made to refuse every write from a given one on.
class CountingDevice : public QIODevice {
public:
    explicit CountingDevice(int failFrom = -1) : failFrom_(failFrom) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    int Writes() const { return writes_; }
    const QByteArray& Bytes() const { return bytes_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        if (failFrom_ >= 0 && writes_ >= failFrom_)
            return -1;
        ++writes_;
        bytes_.append(data, size);
        return size;
    }

private:
    const int failFrom_;
    int writes_ = 0;
    QByteArray bytes_;
};

// Tall, narrow images have millions of rows: the rows are gathered into blocks, not written one
// by one, and a row wider than a block still arrives whole and in order.
TEST(RawIndicesTest, AreWrittenInLargePiecesWhateverTheRowWidth)
{
    const SizeCase cases[] = {{1, 3'000'000, true}, {3, 1'000'001, true}, {1000, 3000, true},
                              {1 << 20, 3, true},   {(1 << 20) + 7, 2, true}, {5, 3, false}};
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const IndexedImage image = MakeImage(c.width, c.height, c.noise, 3);
        CountingDevice device;
        ASSERT_TRUE(WriteRawIndices(device, image));
        EXPECT_EQ(device.Bytes(), TopDownIndices(image));
        // Whatever the rows, every write but the last is a whole block of the buffered writer.
        const qint64 total = qint64{c.width} * c.height;
        const qint64 most = total / static_cast<qint64>(BufferedWriter::kBlockBytes) + 1;
        EXPECT_LE(device.Writes(), most);
    }
}

TEST(RawIndicesTest, AFailingWriteFailsTheWhole)
{
    for (const int failFrom : {0, 1, 2}) {
        SCOPED_TRACE(failFrom);
        CountingDevice device(failFrom);
        EXPECT_FALSE(WriteRawIndices(device, MakeImage(1, 5'000'000, true))); // three blocks
    }
}

TEST(CIdentifierTest, MakesAValidNameFromTheFileName)
{
    const struct {
        const char* path;
        const char* identifier;
    } cases[] = {
        {"sprite.h", "sprite"},
        {"assets/Title_Screen.H", "Title_Screen"},
        {"my sprite-2.h", "my_sprite_2"},
        {"logo.v2.h", "logo_v2"},
        {"3d-logo.h", "bitmap_3d_logo"},
        {"42.h", "bitmap_42"},
        {"int.h", "int_bitmap"},
        {"class.h", "class_bitmap"},
        {"uint8_t.h", "uint8_t_bitmap"},
        {"main.h", "main_bitmap"},
        {"INT8_MAX.h", "INT8_MAX_bitmap"},
        {"UINT_LEAST16_C.h", "UINT_LEAST16_C_bitmap"},
        {"int8.h", "int8_bitmap"},   // INT8_WIDTH is a macro of <stdint.h>
        {"Size.h", "Size_bitmap"},   // and so is SIZE_WIDTH
        {"NULL.h", "NULL_bitmap"},
        {"linux.h", "linux_bitmap"}, // a macro in GCC's default modes
        {"_Bool.h", "Bool"},
        {"__x__.h", "x"},
        {"a__b.h", "a_b"},           // C++ reserves every name holding "__"
        {"Int.h", "Int"},
        {"caf\u00e9.h", "caf"},
        {"sprite (1).png", "sprite_1"}, // no "_" at the end, so no SPRITE_1__WIDTH
        {"hero walk-.png", "hero_walk"},
        {"2 (copy).h", "bitmap_2_copy"},
        {"\u00fc\u00f6.h", "bitmap"},  // made only of letters outside ASCII
        {"\xf0\x9f\x99\x82.h", "bitmap"},
        {"class_.h", "class_bitmap"},
        {"int_.h", "int_bitmap"},
        {".h", "bitmap"},
        {"noextension", "noextension"},
    };
    for (const auto& c : cases) {
        const QString id = CIdentifierFor(QString::fromUtf8(c.path));
        EXPECT_EQ(id, QString::fromLatin1(c.identifier)) << c.path;
        EXPECT_EQ(CheckCIdentifier(id), CIdentifierCheck::Ok) << c.path;
        // Neither the name nor its macros may hold "__", which C++ reserves.
        EXPECT_FALSE((id.toUpper() + QStringLiteral("_WIDTH")).contains(QStringLiteral("__"))) << c.path;
    }
}

TEST(CIdentifierTest, ChecksANameGivenForTheArray)
{
    const struct {
        const char* name;
        CIdentifierCheck check;
    } cases[] = {
        {"logo", CIdentifierCheck::Ok},
        {"Title_Screen2", CIdentifierCheck::Ok},
        {"int8_bitmap", CIdentifierCheck::Ok},
        {"", CIdentifierCheck::Empty},
        {"a-b", CIdentifierCheck::BadCharacter},
        {"caf\u00e9", CIdentifierCheck::BadCharacter},
        {"2d", CIdentifierCheck::StartsWithDigit},
        {"_logo", CIdentifierCheck::ReservedUnderscore},
        {"a__b", CIdentifierCheck::ReservedUnderscore},
        {"logo_", CIdentifierCheck::TrailingUnderscore},
        {"a_", CIdentifierCheck::TrailingUnderscore},
        {"while", CIdentifierCheck::ReservedWord},
        {"namespace", CIdentifierCheck::ReservedWord},
        {"main", CIdentifierCheck::ReservedWord},
        {"INT8_MAX", CIdentifierCheck::ReservedWord},
        {"INTMAX_C", CIdentifierCheck::ReservedWord},
        {"SIZE_MAX", CIdentifierCheck::ReservedWord},
        {"ptrdiff_t", CIdentifierCheck::ReservedWord},
        {"offsetof", CIdentifierCheck::ReservedWord},
        {"unix", CIdentifierCheck::ReservedWord},
        {"uint64", CIdentifierCheck::MacroClash},
        {"wchar", CIdentifierCheck::MacroClash},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckCIdentifier(QString::fromUtf8(c.name)), c.check) << c.name;
}

TEST(CHeaderTest, SaysTheSizePaletteAndDitherAndListsTheIndices)
{
    const IndexedImage image = MakeImage(20, 2);
    const QByteArray text = EncodeCHeader(image, QStringLiteral("sprite"), {QStringLiteral("vga"), QStringLiteral("floyd-steinberg")});
    const QList<QByteArray> lines = text.split('\n');

    EXPECT_TRUE(lines.front().startsWith("/* sprite: a 20 x 2 bitmap")) << lines.front().constData();
    EXPECT_TRUE(text.contains(" * Palette: vga. Dither: floyd-steinberg.\n"));
    EXPECT_TRUE(text.contains("\n#ifndef SPRITE_BITMAP_H\n#define SPRITE_BITMAP_H\n"));
    EXPECT_TRUE(text.contains("\n#include <stdint.h>\n"));
    EXPECT_TRUE(text.contains("\n#define SPRITE_WIDTH 20\n#define SPRITE_HEIGHT 2\n"));
    EXPECT_TRUE(text.contains("\n#ifndef ZARVEX_BITMAP_ATTRIBUTE\n#define ZARVEX_BITMAP_ATTRIBUTE\n#endif\n"
                              "#ifndef SPRITE_ATTRIBUTE\n#define SPRITE_ATTRIBUTE ZARVEX_BITMAP_ATTRIBUTE\n#endif\n"));
    EXPECT_TRUE(text.contains("\nstatic const uint8_t sprite[40] SPRITE_ATTRIBUTE = {"));
    EXPECT_TRUE(text.endsWith("};\n\n#endif /* SPRITE_BITMAP_H */\n"));

    // 40 values: two full lines of 16 and one of 8, in hex, in top-down order.
    QList<QByteArray> data;
    for (const QByteArray& line : lines)
        if (line.startsWith("    0x"))
            data << line;
    ASSERT_EQ(data.size(), 3);
    EXPECT_EQ(data[0], "    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,");
    EXPECT_EQ(data[1], "    0x10, 0x11, 0x12, 0x13, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a,");
    EXPECT_EQ(data[2], "    0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30, 0x31, 0x32");

    // Names that could end the comment or are unknown do not break the file.
    const QByteArray odd = EncodeCHeader(image, QStringLiteral("_3d"), {QStringLiteral("x*/y\nz"), QString()});
    EXPECT_TRUE(odd.contains(" * Palette: x__y_z. Dither: not recorded.\n")) << odd.left(400).constData();
    EXPECT_EQ(odd.count("*/"), 3); // the ends of the first comment, the size comment and the guard comment
    EXPECT_TRUE(odd.contains("#define BITMAP_3D_WIDTH 20\n")); // no macro starts with "_" and a capital
    EXPECT_TRUE(EncodeCHeader(IndexedImage(), QStringLiteral("x"), {}).isEmpty());
}

// The array's text worked out a second way: every index as two lower-case hex digits after
// "0x", 16 to a line.
QByteArray ExpectedElements(const IndexedImage& image)
{
    QByteArrayList lines, line;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            line << "0x" + QByteArray::number(image.ReadIndex(x, y), 16).rightJustified(2, '0');
            if (line.size() == 16) {
                lines << "    " + line.join(", ");
                line.clear();
            }
        }
    if (!line.isEmpty())
        lines << "    " + line.join(", ");
    return lines.join(",\n") + '\n';
}

// Sizes around the line of 16 and around the pieces a row is made in (4096 indices).
TEST(CHeaderTest, ListsEveryIndexOnceInOrderAtAnySize)
{
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {1, 17}, {15, 1}, {16, 1}, {17, 3}, {5, 3}, {161, 7}, {4095, 1}, {4096, 2}, {4097, 3}, {9000, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const IndexedImage image = MakeImage(size.width, size.height, true, std::uint32_t(size.width * 31 + size.height));
        const QByteArray expected = ExpectedElements(image);
        const QByteArray header = EncodeCHeader(image, QStringLiteral("tile"), {});
        const qsizetype begin = header.indexOf("] TILE_ATTRIBUTE = { /* TILE_WIDTH * TILE_HEIGHT */\n");
        ASSERT_GE(begin, 0);
        EXPECT_EQ(header.mid(header.indexOf('\n', begin) + 1),
                  expected + "};\n\n#endif /* TILE_BITMAP_H */\n");
        const QByteArray source = EncodeCSource(image, QStringLiteral("tile"), {});
        EXPECT_TRUE(source.endsWith(" */\n" + expected + "};\n"));
    }
}

// A large array reaches the file in blocks of 2 MiB, not in a write per line or per row.
TEST(CHeaderTest, ReachesTheDeviceInAFewLargeWrites)
{
    const IndexedImage image = MakeImage(1, 700'000); // over 4 MB of text
    const EncodeDetails details{QStringLiteral("vga"), QStringLiteral("none")};
    for (const auto write : {WriteCHeader, WriteCSource}) {
        RecordingDevice device;
        ASSERT_TRUE(write(device, image, QStringLiteral("strip"), details));
        EXPECT_EQ(device.bytes, write == WriteCHeader ? EncodeCHeader(image, QStringLiteral("strip"), details)
                                                      : EncodeCSource(image, QStringLiteral("strip"), details));
        ASSERT_EQ(device.writes.size(), 3u);
        EXPECT_EQ(device.writes[0], qint64{2} << 20);
        EXPECT_EQ(device.writes[1], qint64{2} << 20);
    }
}

// A failed write fails the header, and nothing is written after it.
TEST(CHeaderTest, AFailedWriteFailsTheHeader)
{
    const IndexedImage image = MakeImage(1000, 1000);
    RecordingDevice device(qint64{3} << 20);
    EXPECT_FALSE(WriteCHeader(device, image, QStringLiteral("tile"), {}));
    EXPECT_EQ(device.writes.size(), 2u);
}

#ifdef ZARVEX_TEST_CXX
// The headers compiled into a program, as C and as C++, with the warnings as errors: the program
// writes each array to a file, and the bytes must be the .bin's.
TEST(CHeaderTest, CompilesAndHoldsTheSameBytesAsTheBin)
{
    QTemporaryDir dir;
    struct Case {
        const char* file;
        const char* array;
        const char* macro;
        int width;
        int height;
    };
    // Names that are keywords, names of the standard headers or predefined macros, or that would
    // make reserved identifiers or macros: each header must still compile beside the others.
    const Case cases[] = {
        {"sprite.h", "sprite", "SPRITE", 37, 11},
        {"3d-logo.h", "bitmap_3d_logo", "BITMAP_3D_LOGO", 1, 1},
        {"int.h", "int_bitmap", "INT_BITMAP", 16, 3},
        {"big tile.h", "big_tile", "BIG_TILE", 320, 240},
        {"main.h", "main_bitmap", "MAIN_BITMAP", 3, 2},
        {"INT8_MAX.h", "INT8_MAX_bitmap", "INT8_MAX_BITMAP", 2, 2},
        {"int8.h", "int8_bitmap", "INT8_BITMAP", 2, 1},
        {"size.h", "size_bitmap", "SIZE_BITMAP", 1, 2},
        {"NULL.h", "NULL_bitmap", "NULL_BITMAP", 1, 1},
        {"offsetof.h", "offsetof_bitmap", "OFFSETOF_BITMAP", 1, 1},
        {"linux.h", "linux_bitmap", "LINUX_BITMAP", 4, 1},
        {"unix.h", "unix_bitmap", "UNIX_BITMAP", 1, 4},
        {"_Bool.h", "Bool", "BOOL", 2, 3},
        {"a__b.h", "a_b", "A_B", 3, 3},
        {"\xc3\xbc\xc3\xb6.h", "bitmap", "BITMAP", 5, 1},
        {"new.h", "new_bitmap", "NEW_BITMAP", 1, 3},
        {"wchar_t.h", "wchar_t_bitmap", "WCHAR_T_BITMAP", 1, 1},
    };
    QByteArray program = "#include <stdio.h>\n#include <stddef.h>\n#include <stdint.h>\n";
    for (const Case& c : cases)
        program += QByteArray("#include \"") + c.file + "\"\n";
    program += "static int dump(const char* path, const uint8_t* data, size_t size, long w, long h) {\n"
               "    FILE* f = fopen(path, \"wb\");\n"
               "    if (!f || (long)size != w * h || fwrite(data, 1, size, f) != size) return 1;\n"
               "    return fclose(f) != 0;\n"
               "}\n"
               "int main(void) {\n"
               "    int failed = 0;\n";
    std::vector<IndexedImage> images;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        images.push_back(MakeImage(c.width, c.height, true, std::uint32_t(k + 11)));
        ASSERT_TRUE(Encode(images.back(), dir.filePath(QString::fromUtf8(c.file)),
                           {QStringLiteral("tavo2"), QStringLiteral("none")})
                        .ok());
        program += QByteArray("    failed |= dump(\"") + c.array + ".out\", " + c.array + ", sizeof " + c.array + ", " +
                   c.macro + "_WIDTH, " + c.macro + "_HEIGHT);\n";
    }
    program += "    return failed;\n}\n";
    WriteBytes(dir.filePath(QStringLiteral("main.c")), program);

    // The strict modes and the GNU ones, which predefine linux and unix.
    for (const QStringList& language : {QStringList{QStringLiteral("-x"), QStringLiteral("c"), QStringLiteral("-std=c99")},
                                        QStringList{QStringLiteral("-x"), QStringLiteral("c"), QStringLiteral("-std=gnu11")},
                                        QStringList{QStringLiteral("-x"), QStringLiteral("c"), QStringLiteral("-std=c2x")},
                                        QStringList{QStringLiteral("-x"), QStringLiteral("c++"), QStringLiteral("-std=c++17")},
                                        QStringList{QStringLiteral("-x"), QStringLiteral("c++"), QStringLiteral("-std=gnu++20")}}) {
        SCOPED_TRACE(language.join(QLatin1Char(' ')).toStdString());
        const auto built = RunCommand(QStringLiteral(ZARVEX_TEST_CXX),
                                      language + QStringList{QStringLiteral("-Wall"), QStringLiteral("-Wextra"),
                                                             QStringLiteral("-pedantic"), QStringLiteral("-Werror"),
                                                             QStringLiteral("main.c"), QStringLiteral("-o"),
                                                             QStringLiteral("dump")},
                                      dir.path());
        ASSERT_EQ(built.exitCode, 0) << built.err.toStdString();
        const auto ran = RunCommand(dir.filePath(QStringLiteral("dump")), {}, dir.path());
        ASSERT_EQ(ran.exitCode, 0);
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const QString out = dir.filePath(QString::fromLatin1(cases[k].array) + QStringLiteral(".out"));
            EXPECT_EQ(ReadBytes(out), EncodeRawIndices(images[k])) << cases[k].file;
            QFile::remove(out);
        }
    }
}
#endif

TEST(FirmwareEncodeTest, TheExtensionChoosesTheFormat)
{
    QTemporaryDir dir;
    const IndexedImage image = MakeImage(9, 4);
    const EncodeDetails details{QStringLiteral("tv"), QStringLiteral("sierra-2-4a")};
    const struct {
        const char* name;
        QByteArray expected;
    } cases[] = {
        {"out.png", EncodeIndexedPng(image)},
        {"OUT.PNG", EncodeIndexedPng(image)},
        {"out.bin", EncodeRawIndices(image)},
        {"Out.Bin", EncodeRawIndices(image)},
        {"tile.h", EncodeCHeader(image, QStringLiteral("tile"), details)},
        {"TILE.H", EncodeCHeader(image, QStringLiteral("TILE"), details)},
        {"tile.c", EncodeCSource(image, QStringLiteral("tile"), details)},
        {"Tile (2).C", EncodeCSource(image, QStringLiteral("Tile_2"), details)},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        EXPECT_TRUE(HasEncoderFor(path)) << c.name;
        ASSERT_TRUE(Encode(image, path, details).ok()) << c.name;
        EXPECT_EQ(ReadBytes(path), c.expected) << c.name;
    }
    // Without details the header says so; the other formats do not depend on them.
    const QString plain = dir.filePath(QStringLiteral("plain.h"));
    ASSERT_TRUE(Encode(image, plain).ok());
    EXPECT_EQ(ReadBytes(plain), EncodeCHeader(image, QStringLiteral("plain"), {}));
    EXPECT_TRUE(ReadBytes(plain).contains("Palette: not recorded. Dither: not recorded."));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 9); // no temporary left behind
}

TEST(FirmwareEncodeTest, AFailedSaveLeavesTheTargetAlone)
{
    QTemporaryDir dir;
    const IndexedImage image = MakeImage(3, 3);
    for (const char* ext : {"png", "bin", "h"}) {
        SCOPED_TRACE(ext);
        const QString existing = dir.filePath(QStringLiteral("keep.") + QString::fromLatin1(ext));
        WriteBytes(existing, "old contents");
        EXPECT_EQ(Encode(IndexedImage(), existing).status, SaveStatus::EmptyImage);
        EXPECT_EQ(ReadBytes(existing), QByteArray("old contents"));

        const QString folder = dir.filePath(QStringLiteral("a folder.") + QString::fromLatin1(ext));
        ASSERT_TRUE(QDir().mkdir(folder));
        EXPECT_EQ(Encode(image, folder).status, SaveStatus::WriteFailed);
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_EQ(Encode(image, dir.filePath(QStringLiteral("missing/out.") + QString::fromLatin1(ext))).status,
                  SaveStatus::WriteFailed);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3); // only the three kept files
}

} // namespace
} // namespace zarvex
