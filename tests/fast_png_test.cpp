/*
 * Builds PNG files chunk by chunk from known samples and checks that the fast reader, and the
 * decode that hands on its rows one by one, give the pixels Qt's reader gives. Raw rows are
 * filtered, deflated, cut into IDAT chunks and framed, and the finished bytes then go to the
 * readers under test. A null image stands for a file that was declined, and for such files the
 * image layer must end where Qt's reader does, in pixels or in refusal. One list of declined files
 * serves both the whole-picture and the streamed tests. The last test carries streamed rows on
 * through the conversion and compares palette indices with those of the whole picture.
 */
#include "conversion/conversion_job.h"
#include "imaging/read/background_decode.h"
#include "imaging/read/fast_png.h"
#include "imaging/qt/qt_bridge.h"
#include "imaging/decoding.h"
#include "imaging/image.h"
#include "imaging/qt/qt_pictures.h"
#include "png_builder.h"
#include "streamed_conversion.h"
#include "streamed_rows.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>

#include <cstring>
#include <random>
#include <thread>
#include <string>
#include <vector>

namespace zarvex {
namespace {

using testing::FilteredRows;
using testing::IdatChunks;
using testing::kPngSignatureBytes;
using testing::PngChunk;
using testing::PngHeaderFields;
using testing::ZlibStream;

// Null when the reader declines the file, which the tests use as the sign of it. RGB32 is asked
// for so that the result can be compared directly with Picture::Expected and QtDecoded.
QImage FastDecoded(const QByteArray& png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    return ToQImage(DecodeCommonPng(buffer), QImage::Format_RGB32);
}

// What Qt's own PNG reader makes of the file, in the form the image layer keeps.
QImage QtDecoded(const QByteArray& png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QImage image = reader.read();
    // A null image is passed on as it is, so that callers can tell a file Qt refuses from one it
    // reads.
    return image.isNull() ? image : ToOpaqueRgb32(image);
}

// The same seed gives the same bytes on every run and platform, as the standard fixes the output
// of mt19937, so a failing picture can be made again.
std::vector<std::uint8_t> NoiseBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) {
        // Mostly noise, with runs of the extremes, so that the filters' sums wrap.
        const unsigned r = rng();
        // About two bytes in seven are extremes: r = 14 gives 0 and r = 15 gives 255, while r =
        // 0x1234 leaves remainder 5 and gives 0x12. Neighbours of 255 and 255 add up to 510, which
        // a filter must keep as 254.
        b = (r % 7 == 0) ? 0 : (r % 7 == 1) ? 255 : static_cast<std::uint8_t>(r >> 8);
    }
    return bytes;
}

// An 8-bit colour picture, RGB (type 2) or RGBA (type 6); Bpp takes any other type for three
// channels, so grey and palette tests lay out their rows themselves. Whoever fills bytes must give
// it RowBytes() * height entries, since Expected reads them without a check.
struct Picture {
    int width = 0, height = 0, colourType = 2;
    std::vector<std::uint8_t> bytes; // the rows, unfiltered
    int Bpp() const { return colourType == 6 ? 4 : 3; }
    int RowBytes() const { return width * Bpp(); }

    // The picture as the image layer should hold it: RGB32, alpha dropped.
    QImage Expected() const
    {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Pixel (2, 1) of an RGB picture 5 wide starts at 1 * 15 + 2 * 3 = 21. The cast
                // makes the row's offset a size_t product, so that a large picture does not
                // overflow int.
                const std::uint8_t* p = bytes.data() + static_cast<std::size_t>(y) * RowBytes() + x * Bpp();
                // Only the first three bytes are read; in an RGBA picture the fourth is stepped
                // over by Bpp.
                image.setPixel(x, y, qRgb(p[0], p[1], p[2]));
            }
        return image;
    }
};

Picture NoisePicture(int width, int height, int colourType, unsigned seed = 1)
{
    // Size and type are set first because RowBytes, which sizes the noise, is worked out from
    // them.
    Picture p{width, height, colourType, {}};
    p.bytes = NoiseBytes(static_cast<std::size_t>(p.RowBytes()) * height, seed);
    return p;
}

// filterOf gives the PNG filter type, 0 to 4, for a row number. Bpp goes along because the sub,
// average and Paeth filters look back by one whole pixel, 3 or 4 bytes here.
template <typename FilterOf>
QByteArray Stream(const Picture& p, FilterOf filterOf)
{
    return ZlibStream(FilteredRows(p.bytes, p.RowBytes(), p.height, p.Bpp(), filterOf));
}

// The depth is fixed at 8 bits; tests of other depths write their own IHDR.
QByteArray Header(const Picture& p)
{
    return PngChunk("IHDR", PngHeaderFields(p.width, p.height, 8, p.colourType));
}

// Both data and the parts around it are finished chunks, not raw payloads. A palette or
// transparency belongs in beforeData, since PNG wants it ahead of the first IDAT; an empty data
// gives a file without any.
QByteArray Png(const QByteArray& header, const QByteArray& beforeData, const QByteArray& data,
               const QByteArray& afterData = {})
{
    return kPngSignatureBytes + header + beforeData + data + afterData + PngChunk("IEND", {});
}

// The fast reader accepts the file and gives the picture's own pixels, which are also what Qt's
// reader gives.
void ExpectReadAsQtReadsIt(const QByteArray& png, const Picture& p)
{
    // The assertion below returns from this helper alone, so after a declined file the caller's
    // loop still goes on to its next case.
    const QImage fast = FastDecoded(png);
    ASSERT_FALSE(fast.isNull());
    EXPECT_EQ(fast.format(), QImage::Format_RGB32);
    EXPECT_TRUE(testing::SamePixels(fast, p.Expected()));
    EXPECT_TRUE(testing::SamePixels(fast, QtDecoded(png)));
}

TEST(FastPngTest, EveryFilterLayoutAndSplitDecodesAsQtDoes)
{
    struct Size { int width, height; };
    // The small sizes reach the filters' edges: 1 x 1 has no neighbour at all, 1 x 4 only one
    // above, and the wider ones have left, upper and upper-left neighbours.
    const Size sizes[] = {{1, 1}, {1, 4}, {2, 2}, {3, 5}, {17, 4}, {64, 7}};
    // The last pattern runs 4, 2, 0, 3, 1, so the first row is Paeth with nothing above it, and
    // each filter follows a different one than in the pattern before. The lambdas capture nothing,
    // which lets them be plain function pointers.
    const struct { const char* name; int (*filterOf)(int); } patterns[] = {
        {"none", [](int) { return 0; }},        {"sub", [](int) { return 1; }},
        {"up", [](int) { return 2; }},          {"average", [](int) { return 3; }},
        {"paeth", [](int) { return 4; }},       {"each in turn", [](int y) { return y % 5; }},
        {"others in turn", [](int y) { return (3 * y + 4) % 5; }},
    };
    for (const int colourType : {2, 6})
        for (const Size size : sizes)
            for (const auto& pattern : patterns)
                for (const int split : {0, 5}) {
                    SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << " colour type "
                                                      << colourType << ", filters " << pattern.name
                                                      << ", IDAT split " << split);
                    // The seed follows from the size, 17 x 4 giving 531, so each size has its own
                    // noise, while all patterns and splits of one size and colour type decode to
                    // the same picture.
                    const Picture p = NoisePicture(size.width, size.height, colourType, size.width * 31 + size.height);
                    const QByteArray png = Png(Header(p), {}, IdatChunks(Stream(p, pattern.filterOf), split));
                    ExpectReadAsQtReadsIt(png, p);
                }
}

TEST(FastPngTest, LargePictureDecodesAsQtDoes)
{
    // Large enough (16 MB of pixels) for the buffer's pages to be mapped ahead from a second
    // thread while the stream inflates.
    Picture p{2048, 2050, 6, {}};
    // 8192 bytes a row times 2050 rows is 16,793,600, two rows above 16 MiB. A smaller picture
    // could miss the path this test is for.
    p.bytes.resize(static_cast<std::size_t>(p.RowBytes()) * p.height);
    // The product i * y, reduced by 251, makes the rows differ by more than a shift, so a
    // misplaced row shows. At i = 100, y = 2 the sum is 700 + 26 + 200 = 926, kept as 158.
    for (int y = 0; y < p.height; ++y)
        for (int i = 0; i < p.RowBytes(); ++i)
            p.bytes[static_cast<std::size_t>(y) * p.RowBytes() + i] = static_cast<std::uint8_t>((i * 7 + y * 13 + (i * y) % 251) & 0xFF);
    const QByteArray png = Png(Header(p), {}, IdatChunks(Stream(p, [](int y) { return y % 5; }), 1 << 16));
    ExpectReadAsQtReadsIt(png, p);
}

TEST(FastPngTest, MetadataChunksAreRead)
{
    // Chunks that describe the picture without changing the bytes the decoder gives.
    const Picture p = NoisePicture(9, 6, 2);
    const QByteArray data = IdatChunks(Stream(p, [](int y) { return y % 5; }));
    // The payloads hold zero bytes, so their lengths are given; without them QByteArray would stop
    // at the first zero. "Title", the separator and "lake" make 10.
    const QByteArray before = PngChunk("gAMA", QByteArray("\x00\x00\x75\x30", 4)) +
                              PngChunk("sRGB", QByteArray(1, '\0')) +
                              PngChunk("pHYs", QByteArray("\x00\x00\x0b\x13\x00\x00\x0b\x13\x01", 9)) +
                              PngChunk("tEXt", QByteArray("Title\0lake", 10));
    // A chunk after the image data must be read past as well, not only those ahead of it.
    const QByteArray png = Png(Header(p), before, data, PngChunk("tIME", QByteArray(7, '\x01')));
    ExpectReadAsQtReadsIt(png, p);
}

// Grey pictures at every depth up to 8, grey with alpha, and palette pictures at every depth,
// with and without the palette's transparency: Qt's pixels, at odd sizes and with every filter.
TEST(FastPngTest, GreyAndPalettePicturesDecodeAsQtDoes)
{
    struct Size { int width, height; };
    const Size sizes[] = {{1, 1}, {3, 5}, {17, 4}, {9, 33}};
    // Entry i is (i, 255 - i, 37 * i mod 256), entry 10 being (10, 245, 114), so that no two
    // entries are alike and swapped channels show. The alpha values wrap too: entry 100 has 300 -
    // 256 = 44.
    QByteArray palette, alpha;
    for (int i = 0; i < 256; ++i) {
        palette += static_cast<char>(i);
        palette += static_cast<char>(255 - i);
        palette += static_cast<char>((i * 37) & 0xFF);
        alpha += static_cast<char>(i * 3);
    }
    const struct { int colourType, depth; bool transparency; } kinds[] = {
        {0, 1, false}, {0, 2, false}, {0, 4, false}, {0, 8, false}, {4, 8, false},
        {3, 1, false}, {3, 2, false}, {3, 4, true}, {3, 8, false}, {3, 8, true},
    };
    for (const auto& k : kinds)
        for (const Size size : sizes) {
            SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << " colour type " << k.colourType
                                              << " at " << k.depth << " bits" << (k.transparency ? ", tRNS" : ""));
            const int channels = k.colourType == 4 ? 2 : 1;
            // Rows of less than a byte a pixel are rounded up to whole bytes: 17 pixels of 4 bits
            // take 68 bits, so 9 bytes. The spare bits of the last byte hold noise as well, which
            // a reader must not take for pixels.
            const int rowBytes = (size.width * channels * k.depth + 7) / 8;
            std::vector<std::uint8_t> rows = NoiseBytes(static_cast<std::size_t>(rowBytes) * size.height,
                                                        size.width * 7 + k.depth);
            // Up to 4 bits the palette is full, 2, 4 or 16 entries, so every index that fits the
            // depth is valid. At 8 bits it stops at 200.
            const int entries = std::min(1 << k.depth, 200);
            // Unreduced noise would hold indices from 200 to 255, and a picture with an index past
            // its palette is one the fast reader declines.
            if (k.colourType == 3 && k.depth == 8)
                for (auto& b : rows)
                    b = static_cast<std::uint8_t>(b % entries); // every index within the palette
            QByteArray before;
            // The transparency covers only part of the palette, 9 of 16 entries or 101 of 200; PNG
            // makes the rest opaque. It follows PLTE, as the format requires.
            if (k.colourType == 3)
                before = PngChunk("PLTE", palette.left(entries * 3)) +
                         (k.transparency ? PngChunk("tRNS", alpha.left(entries / 2 + 1)) : QByteArray());
            // The filter distance is the channel count because no sample here is wider than a
            // byte; below 8 bits PNG still looks back one whole byte.
            const QByteArray png = Png(PngChunk("IHDR", PngHeaderFields(size.width, size.height, k.depth, k.colourType)),
                                       before,
                                       IdatChunks(ZlibStream(FilteredRows(rows, rowBytes, size.height, channels,
                                                                          [](int y) { return y % 5; }))));
            const QImage fast = FastDecoded(png);
            ASSERT_FALSE(fast.isNull());
            EXPECT_TRUE(testing::SamePixels(fast, QtDecoded(png)));
        }
}

// 16-bit grey at every one of the 65536 levels: Qt's 8-bit levels. With alpha it is left to
// Qt's reader, which refuses it at the largest size for its memory.
TEST(FastPngTest, SixteenBitGreyDecodesAsQtDoesAtEveryLevel)
{
    for (const int colourType : {0, 4}) {
        SCOPED_TRACE(::testing::Message() << "colour type " << colourType);
        const int channels = colourType == 4 ? 2 : 1;
        // 256 x 256 pixels are exactly the 65536 levels, one pixel for each.
        const int width = 256, height = 256, rowBytes = width * channels * 2;
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(rowBytes) * height);
        for (int v = 0; v < 65536; ++v) {
            // Level v is pixel v in reading order, its sample stored high byte first as PNG has
            // it: 0x1234 becomes 0x12, 0x34.
            std::uint8_t* p = rows.data() + static_cast<std::size_t>(v) * channels * 2;
            p[0] = static_cast<std::uint8_t>(v >> 8);
            p[1] = static_cast<std::uint8_t>(v);
            if (channels == 2) {
                p[2] = static_cast<std::uint8_t>(v * 7 >> 8); // alpha, dropped
                p[3] = static_cast<std::uint8_t>(v * 13);
            }
        }
        const QByteArray png = Png(PngChunk("IHDR", PngHeaderFields(width, height, 16, colourType)), {},
                                   IdatChunks(ZlibStream(FilteredRows(rows, rowBytes, height, channels * 2,
                                                                      [](int y) { return y % 5; }))));
        const QImage fast = FastDecoded(png);
        // For grey with alpha the null image is the expected result, so there are no pixels left
        // to compare.
        if (colourType == 4) {
            EXPECT_TRUE(fast.isNull());
            continue;
        }
        ASSERT_FALSE(fast.isNull());
        EXPECT_TRUE(testing::SamePixels(fast, QtDecoded(png)));
    }
}

// libpng refuses pictures taller or wider than a million pixels unless told otherwise, so Qt's
// reader calls a valid grey or palette picture of 1 x 1000001 damaged; within the pixel limit,
// such a picture is read.
TEST(FastPngTest, GreyAndPalettePicturesOverAMillionRowsAreRead)
{
    constexpr int kRows = 1000001;
    std::vector<std::uint8_t> rows(kRows);
    // The values 0, 1 and 2 are valid both as grey levels and as indices into the three-entry
    // palette, so one compressed stream serves both colour types.
    for (int y = 0; y < kRows; ++y)
        rows[static_cast<std::size_t>(y)] = static_cast<std::uint8_t>(y % 3);
    const QByteArray stream = ZlibStream(FilteredRows(rows, 1, kRows, 1, [](int) { return 0; }));
    // Red, green and blue in that order, so the row's value tells which channel must be 255.
    const QByteArray palette("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 9);
    for (const int colourType : {0, 3}) {
        const QByteArray png = Png(PngChunk("IHDR", PngHeaderFields(1, kRows, 8, colourType)),
                                   colourType == 3 ? PngChunk("PLTE", palette) : QByteArray(), IdatChunks(stream, 1 << 20));
        Image image;
        ASSERT_EQ(image.DecodeData(png), DecodeStatus::Ok) << "colour type " << colourType;
        ASSERT_EQ(image.Height(), kRows);
        // The first three rows show each value once. The last, row 1000000, leaves remainder 1, so
        // it must be green or grey level 1; a picture cut short or moved by a row would fail
        // there.
        for (const int y : {0, 1, 2, kRows - 1}) {
            const int v = y % 3;
            const ColorRef want = colourType == 0 ? MakeColorRef(v, v, v)
                                                  : MakeColorRef(v == 0 ? 255 : 0, v == 1 ? 255 : 0, v == 2 ? 255 : 0);
            EXPECT_EQ(image.ReadPixel(0, y), want) << "colour type " << colourType << ", row " << y;
        }
    }
}

// Files the fast reader leaves to Qt's: each must come out of the image layer exactly as Qt's
// reader alone makes it, or be refused when Qt refuses it.
struct DeclinedCase {
    // Also used as a file name in the temporary folder, so it must hold no slash.
    const char* name;
    QByteArray png;
};

// Files the fast reader declines, each for one reason.
std::vector<DeclinedCase> DeclinedCases()
{
    const Picture rgb = NoisePicture(5, 4, 2);
    // Each row is a filter byte and 15 sample bytes, 16 in all. The cases below that drop or
    // repeat a row, or change its filter type, count on that length.
    const QByteArray rows = FilteredRows(rgb.bytes, rgb.RowBytes(), rgb.height, 3, [](int y) { return y % 5; });
    const QByteArray stream = ZlibStream(rows);
    const QByteArray header = Header(rgb);
    const QByteArray good = Png(header, {}, IdatChunks(stream));

    // Takes the array by value, so the original stays whole for the other cases. No checksum is
    // worked out again, which is how a changed byte in a finished chunk becomes a bad CRC.
    auto withByte = [](QByteArray bytes, qsizetype at, char value) {
        bytes[at] = value;
        return bytes;
    };
    // Eight bytes of signature, the 25 of the IHDR chunk, then the length and type of the IDAT
    // chunk: 41. The chunk's CRC begins stream.size() bytes later, which holds because the stream
    // lies in one chunk.
    const qsizetype dataStart = 8 + header.size() + 8; // the first byte of the IDAT payload

    // Its 36 bytes are just three rows of two 6-byte pixels.
    const Picture deep = NoisePicture(4, 3, 2); // read as 16-bit samples: 6 bytes a pixel
    // The same 12 bytes also serve as a 2 x 3 picture of 16-bit samples.
    const std::vector<std::uint8_t> grey = NoiseBytes(12, 3); // 4 x 3, one byte a pixel
    // The first byte is the row's filter type, none, and the other three are the pixel.
    const QByteArray interlacedPixel("\x00\x10\x20\x30", 4); // a 1 x 1 picture has one Adam7 pass

    // Offsets count from each part's start. Byte 16 of rows is the second row's filter type, where
    // 5 is not defined. Byte 9 of a chunk is the second of its payload, so the text's separator
    // changes under an old CRC. Cutting 12 bytes removes the empty IEND chunk. A 4-bit palette has
    // room for 16 entries, and 17 are given. The 4000 x 4000 header calls for 48,004,000 bytes of
    // filtered rows, and the stream holds 64.
    return {
        {"16 bits a channel",
         Png(PngChunk("IHDR", PngHeaderFields(2, 3, 16, 2)), {}, IdatChunks(ZlibStream(FilteredRows(deep.bytes, 12, 3, 6, [](int) { return 2; }))))},
        {"16-bit grey with a transparent level", Png(PngChunk("IHDR", PngHeaderFields(2, 3, 16, 0)),
                                                     PngChunk("tRNS", QByteArray(2, '\0')),
                                                     IdatChunks(ZlibStream(FilteredRows(grey, 4, 3, 2, [](int) { return 1; }))))},
        {"grey with a transparent level", Png(PngChunk("IHDR", PngHeaderFields(4, 3, 8, 0)),
                                              PngChunk("tRNS", QByteArray(2, '\0')),
                                              IdatChunks(ZlibStream(FilteredRows(grey, 4, 3, 1, [](int) { return 1; }))))},
        {"palette of more entries than its depth has",
         Png(PngChunk("IHDR", PngHeaderFields(4, 3, 4, 3)), PngChunk("PLTE", QByteArray(17 * 3, '\x40')),
             IdatChunks(ZlibStream(FilteredRows(std::vector<std::uint8_t>(6, 0x12), 2, 3, 1, [](int) { return 0; }))))},
        {"palette index past the palette",
         Png(PngChunk("IHDR", PngHeaderFields(4, 3, 8, 3)), PngChunk("PLTE", QByteArray(200 * 3, '\x40')),
             IdatChunks(ZlibStream(FilteredRows(std::vector<std::uint8_t>(12, 230), 4, 3, 1, [](int) { return 0; }))))},
        {"palette picture without a palette",
         Png(PngChunk("IHDR", PngHeaderFields(4, 3, 8, 3)), {},
             IdatChunks(ZlibStream(FilteredRows(std::vector<std::uint8_t>(12, 1), 4, 3, 1, [](int) { return 0; }))))},
        {"interlaced", Png(PngChunk("IHDR", PngHeaderFields(1, 1, 8, 2, 1)), {}, IdatChunks(ZlibStream(interlacedPixel)))},
        {"transparent colour", Png(header, PngChunk("tRNS", QByteArray(6, '\0')), IdatChunks(stream))},
        {"orientation", Png(header, PngChunk("eXIf", QByteArray("MM\0\x2a\0\0\0\x08\0\0", 10)), IdatChunks(stream))},
        {"bad IDAT CRC", withByte(good, dataStart + stream.size(), good[dataStart + stream.size()] ^ 1)},
        {"bad text CRC", Png(header, withByte(PngChunk("tEXt", QByteArray("a\0b", 3)), 9, 'c'), IdatChunks(stream))},
        {"unknown critical chunk", Png(header, PngChunk("ABCD", QByteArray(3, 'x')), IdatChunks(stream))},
        {"IDAT run broken by a chunk",
         Png(header, {}, IdatChunks(stream.left(6)) + PngChunk("tEXt", QByteArray("a\0b", 3)) + IdatChunks(stream.mid(6)))},
        {"a row missing", Png(header, {}, IdatChunks(ZlibStream(rows.left(rows.size() - 16))))},
        {"a row too many", Png(header, {}, IdatChunks(ZlibStream(rows + rows.right(16))))},
        {"undefined filter type", Png(header, {}, IdatChunks(ZlibStream(withByte(rows, 16, 5))))},
        {"bytes after the stream", Png(header, {}, IdatChunks(stream + QByteArray(4, '\x07')))},
        {"bad Adler-32", Png(header, {}, IdatChunks(withByte(stream, stream.size() - 1, stream.back() ^ 0x5A)))},
        {"no IEND", good.left(good.size() - 12)},
        {"cut inside IDAT", good.left(dataStart + stream.size() / 2)},
        {"no IDAT", Png(header, {}, {})},
        {"far more data than the size needs", Png(header, {}, IdatChunks(stream + QByteArray(8192, '\x07')))},
        {"far too little data for the size",
         Png(PngChunk("IHDR", PngHeaderFields(4000, 4000, 8, 2)), {}, IdatChunks(stream))},
    };
}

TEST(FastPngTest, WhatItDeclinesIsDecidedByQt)
{
    const std::vector<DeclinedCase> cases = DeclinedCases();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checked first, since a file the fast reader took would make the comparison with Qt's
        // reader below prove nothing about the fallback.
        EXPECT_TRUE(FastDecoded(c.png).isNull());
        const QImage qt = QtDecoded(c.png);
        Image fromMemory;
        // The same bytes are decoded from memory and from a file, as the image layer has an entry
        // for each and both must fall back alike.
        const DecodeStatus memoryStatus = fromMemory.DecodeData(c.png).status;
        const QString path = dir.filePath(QString::fromLatin1(c.name) + ".png");
        testing::WriteBytes(path, c.png);
        Image fromFile;
        const DecodeStatus fileStatus = fromFile.Decode(path).status;
        // Some of these files are sound to Qt and some are not, so the list does not say which:
        // Qt's own result decides whether Ok is expected.
        EXPECT_EQ(memoryStatus == DecodeStatus::Ok, !qt.isNull());
        EXPECT_EQ(fileStatus, memoryStatus);
        // Pixels are compared only when Qt gives some; for a refused file the statuses above are
        // the whole check.
        if (!qt.isNull()) {
            EXPECT_TRUE(testing::SamePixels(ToQImage(fromMemory), qt));
            EXPECT_TRUE(testing::SamePixels(ToQImage(fromFile), qt));
        }
    }
}

TEST(FastPngTest, ReadsFilesThroughTheImageLayer)
{
    const Picture p = NoisePicture(31, 9, 6);
    // The filters run 4, 3, 2, 1, 0 and start again, so the top row is Paeth. The picture has
    // alpha, which Expected leaves out.
    const QByteArray png = Png(Header(p), {}, IdatChunks(Stream(p, [](int y) { return 4 - y % 5; }), 64));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("photo.png");
    testing::WriteBytes(path, png);
    Image image;
    ASSERT_EQ(image.Decode(path), DecodeStatus::Ok);
    EXPECT_TRUE(testing::SamePixels(ToQImage(image), p.Expected()));
}

// Puts the streamed rows together into one image, so that they can be compared with a whole
// decode; null when the stream was declined.
QImage StreamedRows(const QByteArray& file) { return testing::RowsStreamedFrom<StreamedPng>(file); }

// Streamed row by row, every picture the fast reader takes gives its very rows: colour, alpha,
// grey and palette pictures of every depth, every filter, split streams, single rows and
// columns, and pictures many times taller than the ring.
TEST(StreamedPngTest, GivesTheRowsOfTheFastReader)
{
    // The name goes with each file only to say in the trace which one failed.
    std::vector<std::pair<std::string, QByteArray>> files;
    for (const int colourType : {2, 6})
        for (const auto& [w, h] : {std::pair{1, 1}, {1, 300}, {301, 1}, {17, 4}, {64, 7}, {5, 700}})
            for (const int split : {0, 5}) {
                const Picture p = NoisePicture(w, h, colourType, w * 31 + h);
                files.emplace_back(std::to_string(w) + "x" + std::to_string(h) + " colour type " +
                                       std::to_string(colourType) + " split " + std::to_string(split),
                                   Png(Header(p), {}, IdatChunks(Stream(p, [](int y) { return y % 5; }), split)));
            }
    // The same colours as in the palette test above, whole this time: 256 entries of three bytes.
    QByteArray palette;
    for (int i = 0; i < 256; ++i)
        palette += QByteArray(1, static_cast<char>(i)) + QByteArray(1, static_cast<char>(255 - i)) +
                   QByteArray(1, static_cast<char>((i * 37) & 0xFF));
    const struct { int colourType, depth; } kinds[] = {{0, 1}, {0, 4}, {0, 8}, {0, 16}, {4, 8}, {3, 2}, {3, 8}};
    for (const auto& k : kinds) {
        const int width = 9, height = 133;
        const int channels = k.colourType == 4 ? 2 : 1;
        // The 9 pixels take 2 bytes at 1 bit, 5 at 4 bits and 18 at 16 bits.
        const int rowBytes = (width * channels * k.depth + 7) / 8;
        std::vector<std::uint8_t> rows = NoiseBytes(static_cast<std::size_t>(rowBytes) * height, k.depth);
        // The palette has as many entries as the depth can name, 4 at 2 bits and 256 at 8, so the
        // noise needs no reduction to stay within it.
        const QByteArray before = k.colourType == 3 ? PngChunk("PLTE", palette.left((1 << k.depth) * 3)) : QByteArray();
        // The filter distance is the pixel's size in bytes but at least one: 1 bit gives 1 / 8 =
        // 0, raised to 1, while 16-bit grey and 8-bit grey with alpha give 2. The filters run 1,
        // 4, 2, 0, 3.
        files.emplace_back("colour type " + std::to_string(k.colourType) + " at " + std::to_string(k.depth) + " bits",
                           Png(PngChunk("IHDR", PngHeaderFields(width, height, k.depth, k.colourType)), before,
                               IdatChunks(ZlibStream(FilteredRows(rows, rowBytes, height,
                                                                  std::max(1, channels * k.depth / 8),
                                                                  [](int y) { return (3 * y + 1) % 5; })),
                                          7)));
    }
    for (const auto& [name, png] : files) {
        SCOPED_TRACE(name);
        const QImage whole = FastDecoded(png);
        // Without this, two null images would compare equal and a file declined by both readers
        // would pass.
        ASSERT_FALSE(whole.isNull());
        EXPECT_EQ(StreamedRows(png), whole);
    }
}

// What the fast reader declines, the streamed decode declines too, before its rows or after.
TEST(StreamedPngTest, DeclinesWhatTheFastReaderDeclines)
{
    // A stream that gave some rows before it failed must also end as null, so that a partly filled
    // picture is not taken for a good one.
    for (const DeclinedCase& c : DeclinedCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(StreamedRows(c.png).isNull());
    }
}

// Copies Width() bytes from each row's own start instead of one block, so the comparison does not
// depend on how the rows are spaced in memory.
std::vector<std::uint8_t> IndicesOfJob(const ConversionJob& job)
{
    std::vector<std::uint8_t> indices;
    for (int y = 0; y < job.indexedImage.Height(); ++y)
        indices.insert(indices.end(), job.indexedImage.RowBytes(y), job.indexedImage.RowBytes(y) + job.indexedImage.Width());
    return indices;
}

// A PNG converted at its own size with its rows streamed gives the whole picture's indices in
// every palette and dithering; one declined after its rows began says so, for the whole-picture
// path; one with alpha is not streamed when alpha is needed, as the ring does not carry it.
TEST(StreamedPngTest, ConvertsAsTheWholePictureDoes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Picture rgb = NoisePicture(97, 150, 2, 5);
    const QByteArray stream = Stream(rgb, [](int y) { return y % 5; });
    // The stream is cut into several IDAT chunks, so the last one's checksum can be broken below
    // while the earlier chunks stay good.
    const QByteArray good = Png(Header(rgb), {}, IdatChunks(stream, 4000));
    const QString path = dir.filePath("good.png");
    testing::WriteBytes(path, good);
    // Decoded once and used as the source of all nine expected conversions; the settings hold a
    // pointer to it, so it must outlive them.
    Image whole;
    ASSERT_EQ(whole.Decode(path), DecodeStatus::Ok);
    for (PaletteMode palette : {PaletteMode::Tavo2, PaletteMode::Vga, PaletteMode::Tv})
        for (DitherMode mode : {DitherMode::None, DitherMode::FloydSteinberg, DitherMode::Sierra24A}) {
            SCOPED_TRACE(::testing::Message() << "palette " << int(palette) << " dither " << int(mode));
            ConversionJob expected;
            expected.settings = {&whole, whole.Width(), whole.Height(), mode, palette};
            ASSERT_EQ(RunConversion(expected), ConversionStatus::Ok);
            // Only dithering and palette are set here. The picture and its size come from the file
            // as ConvertStreamed reads it, where the expected job is given both.
            ConversionJob job;
            job.settings.ditherMode = mode;
            job.settings.paletteMode = palette;
            const testing::StreamedConversion streamed = testing::ConvertStreamed(QFile::encodeName(path), job);
            // If the stream did not start, the job has no result to compare, so the test stops
            // here.
            ASSERT_TRUE(streamed.started);
            EXPECT_EQ(streamed.converted, ConversionStatus::Ok);
            EXPECT_EQ(streamed.finished, DecodeStatus::Ok);
            EXPECT_FALSE(streamed.declined);
            EXPECT_EQ(IndicesOfJob(job), IndicesOfJob(expected));
        }

    // The last IDAT chunk's CRC broken: found after most rows are handed on.
    QByteArray badCrc = good;
    // The last 12 bytes are the IEND chunk, so the byte before them ends the last IDAT chunk's
    // CRC. Flipping one bit is sure to make it wrong.
    badCrc[badCrc.size() - 12 - 1] = static_cast<char>(badCrc[badCrc.size() - 12 - 1] ^ 1);
    const QString badPath = dir.filePath("bad-crc.png");
    testing::WriteBytes(badPath, badCrc);
    ConversionJob job;
    job.settings.ditherMode = DitherMode::FloydSteinberg;
    const testing::StreamedConversion declined = testing::ConvertStreamed(QFile::encodeName(badPath), job);
    // The header and first chunks are good, so the decode must start; the refusal can come only
    // later, and the caller must learn of it through declined instead of keeping the indices made
    // so far.
    ASSERT_TRUE(declined.started);
    EXPECT_TRUE(declined.declined);

    const Picture rgba = NoisePicture(20, 30, 6, 9);
    const QString alphaPath = dir.filePath("alpha.png");
    testing::WriteBytes(alphaPath, Png(Header(rgba), {}, IdatChunks(Stream(rgba, [](int) { return 1; }))));
    // One file, two decodes that differ only in whether alpha is asked for. The first must say no
    // at Start, before any row is given out.
    StreamedDecode withAlpha, withoutAlpha;
    EXPECT_FALSE(withAlpha.Start(QFile::encodeName(alphaPath), QSize(), true));
    EXPECT_TRUE(withoutAlpha.Start(QFile::encodeName(alphaPath), QSize(), false));
    // No rows are taken between Start and Finish, and the decode must still end with Ok.
    EXPECT_EQ(withoutAlpha.Finish(), DecodeStatus::Ok);
}

} // namespace
} // namespace zarvex
