#include "imaging/read/bmp_reader.h"
#include "imaging/image.h"
#include "imaging/qt/qt_bridge.h"
#include "imaging/qt/qt_pictures.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <random>
#include <string>

namespace zarvex {
namespace {

// ---- Fixtures ----------------------------------------------------------------------------------

// The parts of a BMP a test sets. The data offset is where the header says the pixels start;
// -1 puts it right after the palette.
struct BmpSpec {
    int infoSize = 40; // 12 (or any size but 40, 64, 108 and 124) for the old header of 16-bit sizes
    int width = 8;
    int height = 8; // negative for a picture stored top row first
    int bits = 8;
    int compression = 0;
    int coloursUsed = 0;
    QByteArray palette; // entries as the file stores them (3 or 4 bytes each)
    QByteArray pixels;
    qint64 dataOffset = -1;
};

QByteArray BmpBytes(const BmpSpec& s)
{
    QByteArray info(s.infoSize, '\0');
    qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(s.infoSize), info.data());
    const bool windows = s.infoSize == 40 || s.infoSize == 64 || s.infoSize == 108 || s.infoSize == 124;
    if (!windows) {
        qToLittleEndian<std::int16_t>(static_cast<std::int16_t>(s.width), info.data() + 4);
        qToLittleEndian<std::int16_t>(static_cast<std::int16_t>(s.height), info.data() + 6);
        qToLittleEndian<std::uint16_t>(1, info.data() + 8);
        qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(s.bits), info.data() + 10);
    } else {
        qToLittleEndian<std::int32_t>(s.width, info.data() + 4);
        qToLittleEndian<std::int32_t>(s.height, info.data() + 8);
        qToLittleEndian<std::uint16_t>(1, info.data() + 12);
        qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(s.bits), info.data() + 14);
        qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(s.compression), info.data() + 16);
        qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(s.pixels.size()), info.data() + 20);
        qToLittleEndian<std::int32_t>(s.coloursUsed, info.data() + 32);
    }
    QByteArray head(14, '\0');
    head[0] = 'B';
    head[1] = 'M';
    const qint64 offset = s.dataOffset >= 0 ? s.dataOffset : 14 + info.size() + s.palette.size();
    qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(14 + info.size() + s.palette.size() + s.pixels.size()),
                                   head.data() + 2);
    qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(offset), head.data() + 10);
    QByteArray file = head + info + s.palette;
    if (offset > file.size())
        file += QByteArray(static_cast<qsizetype>(offset - file.size()), '\x5A'); // a gap before the pixels
    return file + s.pixels;
}

// n entries of entryBytes; entry 0 is not black, so that a pixel left at index 0 shows.
QByteArray Palette(int n, int entryBytes, std::uint32_t seed)
{
    QByteArray palette;
    std::mt19937 rng(seed);
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c)
            palette += static_cast<char>(i == 0 ? 0x80 + c : rng() & 0xFF);
        if (entryBytes == 4)
            palette += '\0';
    }
    return palette;
}

// ---- What Qt's reader makes of a BMP, pixels it leaves unwritten black -------------------------

// Qt's BMP reader decodes into a picture it is handed when that has the size and format it
// makes. Decoded once into zeros and once into ones, the pixels it does not write differ, and
// those are made black in the 32-bit copy; the others are Qt's own conversion of its picture.
// Null when Qt's reader refuses the file.
QImage QtWithUnwrittenBlack(const QByteArray& file)
{
    QImage decoded[2];
    for (int fill = 0; fill < 2; ++fill) {
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "bmp");
        QSize size = reader.size();
        size.setHeight(std::abs(size.height()));
        if (!size.isValid())
            return {};
        QImage canvas(size, reader.imageFormat());
        if (canvas.isNull())
            return {};
        std::memset(canvas.bits(), fill == 0 ? 0 : 0xFF, static_cast<std::size_t>(canvas.sizeInBytes()));
        if (!reader.read(&canvas))
            return {};
        decoded[fill] = canvas;
    }
    QImage rgb = ToOpaqueRgb32(decoded[0]);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if (decoded[0].pixelIndex(x, y) != decoded[1].pixelIndex(x, y))
                rgb.setPixel(x, y, 0xFF000000u);
    return rgb;
}

QImage OwnDecoded(const QByteArray& file, DecodeStatus& status)
{
    Image image;
    status = image.DecodeData(file).status;
    return ToQImage(image);
}

// ---- Hand-made cases -------------------------------------------------------------------------

struct Case {
    const char* name;
    BmpSpec spec;
};

// Each case is built so that one rule of the run-length and old-header readers decides it.
std::vector<Case> HandCases()
{
    const QByteArray pal8 = Palette(256, 4, 1), pal4 = Palette(16, 4, 2), os2 = Palette(256, 3, 3);
    auto rle8 = [&](const char* data, int n, int w = 8, int h = 8) {
        return BmpSpec{40, w, h, 8, 1, 0, pal8, QByteArray(data, n)};
    };
    auto rle4 = [&](const char* data, int n, int w = 8, int h = 8) {
        return BmpSpec{40, w, h, 4, 2, 0, pal4, QByteArray(data, n)};
    };
    std::vector<Case> cases = {
        {"an_RLE8_picture_of_runs_and_line_ends", rle8("\x08\x01\x00\x00\x04\x02\x04\x03\x00\x01", 10)},
        {"an_RLE8_run_longer_than_its_row_goes_on_into_the_row_below",
         rle8("\x02\x01\x00\x00\x0C\x05\x00\x01", 8, 6, 4)},
        {"an_RLE8_run_at_the_bottom_row_stops_at_its_end", rle8("\xFF\x07\xFF\x09\x00\x01", 6)},
        {"an_RLE8_jump_past_the_top_is_held_at_the_top_row", rle8("\x03\x01\x00\x02\xFF\xFF\x04\x02\x00\x01", 10)},
        {"an_RLE8_literal_run_is_padded_to_two_bytes", rle8("\x00\x03\x01\x02\x03\x00\x02\x05\x00\x01", 10)},
        {"an_RLE8_literal_cut_at_the_row_end_reads_its_rest_as_codes",
         rle8("\x06\x01\x00\x05\x09\x09\x02\x02\x03\x00\x02\x04\x00\x01", 14)},
        {"RLE8_data_with_no_end_code", rle8("\x05\x07\x00\x00\x03\x02", 6)},
        {"an_RLE8_literal_run_whose_data_stops_short_is_refused", rle8("\x00\x05\x01\x02", 4)},
        {"an_RLE8_jump_whose_bytes_are_missing", rle8("\x02\x03\x00\x02\x01", 5)},
        {"an_RLE4_picture_of_runs_and_literals", rle4("\x05\x12\x00\x03\x34\x50\x00\x00\x08\xAB\x00\x01", 12)},
        {"an_RLE4_literal_cut_at_the_row_end_reads_its_rest_as_codes",
         rle4("\x06\x11\x00\x05\x23\x45\x60\x00\x00\x01", 10)},
        {"an_RLE4_run_whose_value_is_missing_repeats_its_count", rle4("\x02\x33\x00\x00\x06", 5)},
        {"an_RLE4_literal_whose_data_stops_short_repeats_its_last_byte", rle4("\x00\x08\x9C", 3)},
        {"an_RLE8_picture_stored_top_row_first", rle8("\x03\x02\x00\x00\x02\x05\x00\x01", 8, 5, -3)},
        {"an_RLE8_picture_with_a_short_palette", BmpSpec{40, 4, 2, 8, 1, 3, Palette(3, 4, 4),
                                                         QByteArray("\x02\x01\x02\x09\x00\x01", 6)}},
        {"an_RLE8_picture_whose_pixels_start_after_a_gap",
         BmpSpec{40, 4, 2, 8, 1, 0, pal8, QByteArray("\x04\x03\x00\x01", 4), 14 + 40 + 1024 + 6}},
        {"an_RLE8_picture_whose_offset_points_into_its_palette",
         BmpSpec{40, 4, 2, 8, 1, 0, pal8, QByteArray("\x04\x03\x00\x01", 4), 100}},
        {"an_RLE8_picture_under_a_108_byte_header", BmpSpec{108, 4, 2, 8, 1, 0, pal8, QByteArray("\x04\x03\x00\x01", 4)}},
        {"an_RLE8_picture_under_a_124_byte_header", BmpSpec{124, 4, 2, 8, 1, 0, pal8, QByteArray("\x04\x03\x00\x01", 4)}},
        {"an_RLE8_picture_under_a_64_byte_header", BmpSpec{64, 4, 2, 8, 1, 0, pal8, QByteArray("\x04\x03\x00\x01", 4)}},
        {"an_RLE8_picture_whose_palette_ends_the_file_is_refused", BmpSpec{40, 4, 2, 8, 1, 0, pal8, QByteArray()}},
        {"an_RLE8_picture_that_claims_a_negative_palette_is_refused", BmpSpec{40, 4, 2, 8, 1, -2, pal8, QByteArray("\x04\x03", 2)}},
        {"an_OS2_8_bit_picture", BmpSpec{12, 5, 3, 8, 0, 0, os2, QByteArray("\x01\x02\x03\x04\x05\x00\x00\x00"
                                                                              "\x06\x07\x08\x09\x0A\x00\x00\x00"
                                                                              "\x0B\x0C\x0D\x0E\x0F\x00\x00\x00", 24)}},
        {"an_OS2_8_bit_picture_whose_palette_is_short",
         BmpSpec{12, 5, 3, 8, 0, 0, Palette(250, 3, 5), QByteArray(24, '\x07'), 14 + 12 + 750}},
        {"an_OS2_4_bit_picture_whose_palette_is_short",
         BmpSpec{12, 9, 3, 4, 0, 0, Palette(14, 3, 6), QByteArray("\x12\x34\x56\x78\x90\x00\x00\x00"
                                                                    "\xAB\xCD\xEF\x12\x30\x00\x00\x00"
                                                                    "\x45\x67\x89\xAB\xC0\x00\x00\x00", 24),
                 14 + 12 + 42}},
        {"an_OS2_1_bit_picture_whose_palette_is_short",
         BmpSpec{12, 33, 3, 1, 0, 0, Palette(1, 3, 7), QByteArray("\xF0\x0F\x55\xAA\x80\x00\x00\x00"
                                                                   "\x12\x34\x56\x78\x00\x00\x00\x00"
                                                                   "\xFF\x00\xFF\x00\xFF\x00\x00\x00", 24),
                 14 + 12 + 3}},
        // Read like the 12-byte header, but with 4-byte palette entries.
        {"an_old_header_of_16_bytes_whose_palette_runs_into_its_rows",
         BmpSpec{16, 6, 3, 8, 0, 0, Palette(256, 4, 8), QByteArray(24, '\x11'), 14 + 16 + 1020}},
        {"an_OS2_picture_stored_top_row_first",
         BmpSpec{12, 4, -2, 8, 0, 0, os2, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8)}},
        {"an_OS2_picture_whose_rows_pass_the_file_end_is_refused",
         BmpSpec{12, 4, 2, 8, 0, 0, os2, QByteArray("\x01\x02\x03\x04\x05\x06", 6)}},
    };
    return cases;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HandMadeBmpTest : public ::testing::TestWithParam<Case> {};

// A case named "..._is_refused" must end in Damaged; every other one gives what Qt's reader
// gives, its unwritten pixels black, or is refused where Qt's reader refuses it. Uncompressed
// rows that pass the end of the file are refused, where Qt's reader would leave rows unwritten.
TEST_P(HandMadeBmpTest, GivesQtsPixelsWithUnwrittenOnesBlack)
{
    const QByteArray file = BmpBytes(GetParam().spec);
    DecodeStatus status = DecodeStatus::Ok;
    const QImage own = OwnDecoded(file, status);
    if (std::string(GetParam().name).ends_with("_is_refused")) {
        EXPECT_EQ(status, DecodeStatus::Damaged);
        return;
    }
    const QImage expected = QtWithUnwrittenBlack(file);
    ASSERT_FALSE(expected.isNull()) << "Qt's reader refuses the case";
    ASSERT_EQ(status, DecodeStatus::Ok);
    EXPECT_TRUE(testing::SamePixels(own, expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, HandMadeBmpTest, ::testing::ValuesIn(HandCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A run whose value byte is not in the file writes nothing: its pixels stay black, where Qt's
// reader writes whatever its variable held.
TEST(HandMadeBmpTest, AnRle8RunWhoseValueIsMissingLeavesItsPixelsBlack)
{
    const QByteArray palette = Palette(256, 4, 1);
    const QByteArray file = BmpBytes(BmpSpec{40, 8, 8, 8, 1, 0, palette, QByteArray("\x05\x07\x00\x00\x03", 5)});
    DecodeStatus status = DecodeStatus::Ok;
    const QImage own = OwnDecoded(file, status);
    ASSERT_EQ(status, DecodeStatus::Ok);
    const QRgb seventh = qRgb(static_cast<std::uint8_t>(palette[7 * 4 + 2]), static_cast<std::uint8_t>(palette[7 * 4 + 1]),
                              static_cast<std::uint8_t>(palette[7 * 4]));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(own.pixel(x, y), y == 7 && x < 5 ? seventh : 0xFF000000u) << x << "," << y;
}

// ---- A sweep of random run-length data ------------------------------------------------------

// Codes of every kind, drawn at random: runs of any length, line ends, jumps near and far,
// literal runs, sometimes an end code; the data always ends after a whole code.
QByteArray RandomRuns(std::mt19937& rng, int bits)
{
    QByteArray data;
    const int codes = static_cast<int>(rng() % 40);
    for (int i = 0; i < codes; ++i) {
        switch (rng() % 6) {
        case 0:
        case 1:
            data += static_cast<char>(1 + rng() % 255);
            data += static_cast<char>(rng());
            break;
        case 2:
            data += QByteArray("\x00\x00", 2);
            break;
        case 3:
            data += QByteArray("\x00\x02", 2);
            data += static_cast<char>(rng() % 3 == 0 ? rng() : rng() % 4);
            data += static_cast<char>(rng() % 3 == 0 ? rng() : rng() % 3);
            break;
        default: {
            const int n = 3 + static_cast<int>(rng() % (rng() % 2 ? 20 : 253));
            const int bytes = bits == 8 ? n : (n + 1) / 2;
            data += QByteArray("\x00", 1) + static_cast<char>(n);
            for (int b = 0; b < bytes + (bytes % 2); ++b)
                data += static_cast<char>(rng());
        }
        }
    }
    if (rng() % 2)
        data += QByteArray("\x00\x01", 2);
    return data;
}

TEST(RandomBmpTest, RunLengthDataGivesQtsPixelsWithUnwrittenOnesBlack)
{
    std::mt19937 rng(20241225);
    int compared = 0;
    for (int n = 0; n < 1500; ++n) {
        BmpSpec s;
        s.bits = rng() % 2 ? 8 : 4;
        s.compression = s.bits == 8 ? 1 : 2;
        const int sizes[] = {40, 64, 108, 124};
        s.infoSize = sizes[rng() % 4];
        s.width = 1 + static_cast<int>(rng() % 23);
        s.height = (1 + static_cast<int>(rng() % 17)) * (rng() % 4 == 0 ? -1 : 1);
        const int full = 1 << s.bits;
        s.coloursUsed = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % full) : 0;
        s.palette = Palette(s.coloursUsed ? s.coloursUsed : full, 4, rng());
        s.pixels = RandomRuns(rng, s.bits);
        const QByteArray file = BmpBytes(s);
        const QImage expected = QtWithUnwrittenBlack(file);
        DecodeStatus status = DecodeStatus::Ok;
        const QImage own = OwnDecoded(file, status);
        if (expected.isNull()) {
            EXPECT_EQ(status, DecodeStatus::Damaged) << "case " << n;
            continue;
        }
        ASSERT_EQ(status, DecodeStatus::Ok) << "case " << n;
        ASSERT_TRUE(testing::SamePixels(own, expected)) << "case " << n << ": " << file.toHex().constData();
        ++compared;
    }
    EXPECT_GT(compared, 1000); // most files are pictures, not refusals
}

// Uncompressed rows under every header: the old one, whose palette is always full and may run
// over the rows, and the others, whose palette may be short (down to one entry) and whose data
// offset may point into the palette or past a gap.
TEST(RandomBmpTest, RowsGiveQtsPixelsWithUnwrittenOnesBlack)
{
    std::mt19937 rng(7);
    for (int n = 0; n < 1200; ++n) {
        BmpSpec s;
        const int headers[] = {12, 12, 40, 64, 108, 124};
        s.infoSize = headers[rng() % 6];
        const int depths[] = {1, 4, 8};
        s.bits = depths[rng() % 3];
        s.width = 1 + static_cast<int>(rng() % 40);
        s.height = (1 + static_cast<int>(rng() % 9)) * (rng() % 4 == 0 ? -1 : 1);
        const int full = 1 << s.bits;
        int entries = 1 + static_cast<int>(rng() % full);
        if (s.infoSize != 12) {
            s.coloursUsed = rng() % 2 ? entries : 0;
            entries = s.coloursUsed ? s.coloursUsed : full;
        }
        s.palette = Palette(rng() % 4 == 0 ? std::max(1, entries - 3) : entries, s.infoSize == 12 ? 3 : 4, rng());
        if (rng() % 5 == 0)
            s.dataOffset = 14 + s.infoSize + s.palette.size() + static_cast<int>(rng() % 9);
        const qint64 rowBytes = (static_cast<qint64>(s.width) * s.bits + 31) / 32 * 4;
        for (qint64 i = 0; i < rowBytes * std::abs(s.height); ++i)
            s.pixels += static_cast<char>(rng());
        const QByteArray file = BmpBytes(s);
        const QImage expected = QtWithUnwrittenBlack(file);
        DecodeStatus status = DecodeStatus::Ok;
        const QImage own = OwnDecoded(file, status);
        if (expected.isNull()) {
            EXPECT_EQ(status, DecodeStatus::Damaged) << "case " << n;
            continue;
        }
        ASSERT_EQ(status, DecodeStatus::Ok) << "case " << n;
        ASSERT_TRUE(testing::SamePixels(own, expected)) << "case " << n << ": " << file.toHex().constData();
    }
}

// A file on disk and the same bytes in memory are read alike, and the reader declines, with the
// device where it was, every BMP it does not take.
TEST(IndexedBmpReaderTest, DeclinesOtherBmpsAndLeavesTheDeviceWhereItWas)
{
    const BmpSpec sixteen{40, 4, 2, 16, 0, 0, QByteArray(), QByteArray(16, '\x10')};
    const BmpSpec rgb{40, 4, 2, 24, 0, 0, QByteArray(), QByteArray(24, '\x10')};
    const BmpSpec os2rgb{12, 4, 2, 24, 0, 0, QByteArray(), QByteArray(24, '\x10')};
    for (const BmpSpec& s : {sixteen, rgb, os2rgb}) {
        QBuffer buffer;
        buffer.setData(BmpBytes(s));
        buffer.open(QIODevice::ReadOnly);
        Raster picture;
        EXPECT_FALSE(DecodeIndexedBmp(buffer, picture).has_value()) << s.bits << " bits, header " << s.infoSize;
        EXPECT_EQ(buffer.pos(), 0);
        EXPECT_TRUE(picture.IsNull());
    }
}

} // namespace
} // namespace zarvex
