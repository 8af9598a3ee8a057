// The JPEG reader: the same pixels as Qt's JPEG reader for every kind of JPEG, and a clean refusal
// for files that are cut short, lie about their size or carry too many scans. The fixtures are
// written in code by libjpeg's own compressor, which can make every variant (CMYK, arithmetic
// coding, restart markers, any scan script).

#include "conversion/conversion_job.h"
#include "imaging/read/background_decode.h"
#include "imaging/image.h"
#include "imaging/qt/qt_pictures.h"
#include "imaging/read/jpeg_reader.h"
#include "imaging/qt/qt_bridge.h"

#include "address_space.h"
#include "streamed_conversion.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace zarvex {
namespace {

struct JpegOptions {
    int components = 3;                  // 1 grey, 3 colour, 4 CMYK
    J_COLOR_SPACE stored = JCS_UNKNOWN;  // the file's colour space; unknown: libjpeg's default
    int lumaH = 2, lumaV = 2;            // sampling of the first component (4:2:0 by default)
    bool progressive = false;            // libjpeg's standard progressive script
    int singleCoefficientScans = 0;      // a progressive script of this many scans (grey only)
    bool arithmetic = false;
    int restartRows = 0;
    int quality = 90;
};

// A picture of smooth ramps and sharp edges, so that every sample is different.
QImage TestPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 255) / std::max(1, width - 1), (y * 255) / std::max(1, height - 1),
                                      ((x ^ y) * 37 + (x * y) % 50) & 0xFF));
    return image;
}

QByteArray EncodeJpeg(const QImage& picture, const JpegOptions& o)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = static_cast<JDIMENSION>(picture.width());
    c.image_height = static_cast<JDIMENSION>(picture.height());
    c.input_components = o.components;
    c.in_color_space = o.components == 1 ? JCS_GRAYSCALE : o.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    if (o.stored != JCS_UNKNOWN)
        jpeg_set_colorspace(&c, o.stored);
    jpeg_set_quality(&c, o.quality, TRUE);
    c.comp_info[0].h_samp_factor = o.components == 1 ? 1 : o.lumaH;
    c.comp_info[0].v_samp_factor = o.components == 1 ? 1 : o.lumaV;
    c.arith_code = o.arithmetic ? TRUE : FALSE;
    c.restart_in_rows = o.restartRows;
    std::vector<jpeg_scan_info> script;
    if (o.singleCoefficientScans > 0) {
        // The DC coefficients, then AC coefficients one at a time: a legal script of any length
        // up to 64 scans, the coefficients it leaves out being zero.
        script.push_back({1, {0}, 0, 0, 0, 0});
        for (int k = 1; k < o.singleCoefficientScans; ++k)
            script.push_back({1, {0}, k, k, 0, 0});
        c.scan_info = script.data();
        c.num_scans = static_cast<int>(script.size());
    } else if (o.progressive) {
        jpeg_simple_progression(&c);
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(picture.width()) * o.components);
    while (c.next_scanline < c.image_height) {
        const QRgb* in = reinterpret_cast<const QRgb*>(picture.constScanLine(static_cast<int>(c.next_scanline)));
        for (int x = 0; x < picture.width(); ++x) {
            JSAMPLE* p = row.data() + static_cast<std::size_t>(x) * o.components;
            if (o.components == 1) {
                p[0] = static_cast<JSAMPLE>(qGray(in[x]));
            } else {
                p[0] = static_cast<JSAMPLE>(qRed(in[x]));
                p[1] = static_cast<JSAMPLE>(qGreen(in[x]));
                p[2] = static_cast<JSAMPLE>(qBlue(in[x]));
                if (o.components == 4)
                    p[3] = static_cast<JSAMPLE>(255 - (x * 7) % 200); // a black channel that varies
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(outSize));
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// An APP1 segment of EXIF data, in the byte order chosen, inserted just after the start-of-image
// marker. Its image directories lie one after another from the TIFF header on; the header points
// at directory first, and each directory at the one its next names (-1: none), so that a
// directory may also be reached backwards.
struct ExifEntry {
    int tag, type, count, value;
};
struct ExifDirectory {
    std::vector<ExifEntry> entries;
    int next = -1;
};

QByteArray WithExifDirectories(const QByteArray& jpeg, const std::vector<ExifDirectory>& directories, int first,
                               bool littleEndian)
{
    auto put16 = [littleEndian](QByteArray& b, int v) {
        if (littleEndian)
            b += char(v & 0xFF), b += char((v >> 8) & 0xFF);
        else
            b += char((v >> 8) & 0xFF), b += char(v & 0xFF);
    };
    auto put32 = [&](QByteArray& b, int v) {
        if (littleEndian)
            put16(b, v & 0xFFFF), put16(b, (v >> 16) & 0xFFFF);
        else
            put16(b, (v >> 16) & 0xFFFF), put16(b, v & 0xFFFF);
    };
    // Each directory's offset: its entry count, its entries and the next one's offset.
    std::vector<int> offsets;
    int at = 8;
    for (const ExifDirectory& d : directories) {
        offsets.push_back(at);
        at += 2 + 12 * static_cast<int>(d.entries.size()) + 4;
    }
    QByteArray tiff = littleEndian ? QByteArray("II") : QByteArray("MM");
    put16(tiff, 0x2A);
    put32(tiff, offsets[static_cast<std::size_t>(first)]);
    for (const ExifDirectory& d : directories) {
        put16(tiff, static_cast<int>(d.entries.size()));
        for (const ExifEntry& e : d.entries) {
            put16(tiff, e.tag);
            put16(tiff, e.type);
            put32(tiff, e.count);
            put16(tiff, e.value);
            put16(tiff, 0);
        }
        put32(tiff, d.next < 0 ? 0 : offsets[static_cast<std::size_t>(d.next)]);
    }
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(((payload.size() + 2) >> 8) & 0xFF);
    segment += char((payload.size() + 2) & 0xFF);
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

// EXIF data of one directory with the given entries (tag, type, count, value).
QByteArray WithExif(const QByteArray& jpeg, const std::vector<ExifEntry>& entries, bool littleEndian)
{
    return WithExifDirectories(jpeg, {{entries}}, 0, littleEndian);
}

// The frame header's size fields replaced.
QByteArray WithFrameSize(QByteArray jpeg, int width, int height)
{
    for (qsizetype i = 2; i + 9 < jpeg.size();) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        const int length = (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
        if (marker >= 0xC0 && marker <= 0xCB && marker != 0xC4 && marker != 0xC8) {
            jpeg[i + 5] = char(height >> 8), jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8), jpeg[i + 8] = char(width & 0xFF);
            return jpeg;
        }
        i += 2 + length;
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// What Qt's JPEG reader makes of the bytes, upright, in the image layer's format.
QImage ReadByQt(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    return ToOpaqueRgb32(reader.read());
}

// A device that can only be read forwards, as a pipe: nothing can be measured or walked ahead.
class SequentialDevice : public QIODevice {
public:
    explicit SequentialDevice(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return data_.size() - at_ + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* to, qint64 n) override
    {
        n = std::min(n, data_.size() - at_);
        std::memcpy(to, data_.constData() + at_, static_cast<std::size_t>(n));
        at_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 at_ = 0;
};

TEST(JpegReaderTest, GivesThePixelsOfQtsReader)
{
    struct Case {
        std::string what;
        int width, height;
        JpegOptions options;
    };
    std::vector<Case> cases = {
        {"4:2:0", 64, 48, {}},
        {"4:2:0, odd size", 161, 7, {}},
        {"4:2:0, 1 x 1", 1, 1, {}},
        {"4:2:0, 7 x 5", 7, 5, {}},
        {"4:4:4", 33, 17, {.lumaH = 1, .lumaV = 1}},
        {"4:2:2", 35, 19, {.lumaH = 2, .lumaV = 1}},
        {"4:4:0", 35, 19, {.lumaH = 1, .lumaV = 2}},
        {"4:1:1", 37, 9, {.lumaH = 4, .lumaV = 1}},
        {"progressive 4:2:0", 70, 45, {.progressive = true}},
        {"progressive 4:4:4", 31, 29, {.lumaH = 1, .lumaV = 1, .progressive = true}},
        {"greyscale", 45, 21, {.components = 1}},
        {"greyscale, progressive", 45, 21, {.components = 1, .progressive = true}},
        {"RGB stored as RGB", 30, 20, {.stored = JCS_RGB, .lumaH = 1, .lumaV = 1}},
        {"CMYK (Adobe)", 29, 13, {.components = 4}},
        {"YCCK (Adobe)", 29, 13, {.components = 4, .stored = JCS_YCCK}},
        {"CMYK, progressive", 29, 13, {.components = 4, .progressive = true}},
        {"restart markers every row", 90, 50, {.restartRows = 1}},
        {"arithmetic coding", 50, 30, {.arithmetic = true}},
        {"arithmetic, progressive", 50, 30, {.progressive = true, .arithmetic = true}},
        {"quality 100", 40, 40, {.quality = 100}},
        {"quality 5", 40, 40, {.quality = 5}},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = EncodeJpeg(TestPicture(c.width, c.height), c.options);
        const QImage expected = ReadByQt(bytes);
        ASSERT_FALSE(expected.isNull()) << c.what;
        Image image;
        ASSERT_EQ(image.DecodeData(bytes), DecodeStatus::Ok) << c.what;
        EXPECT_EQ(ToQImage(image).format(), QImage::Format_RGB32) << c.what;
        EXPECT_EQ(ToQImage(image), expected) << c.what;
    }
}

TEST(JpegReaderTest, TurnsThePictureUprightAsQtsReaderDoes)
{
    // Every orientation in both byte orders, and tags Qt's reader ignores: a value out of range,
    // the wrong type, two values.
    const QByteArray plain = EncodeJpeg(TestPicture(23, 11), {});
    struct Case {
        std::vector<ExifEntry> entries;
        bool littleEndian;
        QSize upright;
    };
    std::vector<Case> cases;
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (bool little : {false, true})
            cases.push_back({{{0x0112, 3, 1, orientation}}, little, orientation >= 5 ? QSize(11, 23) : QSize(23, 11)});
    cases.push_back({{{0x010F, 2, 4, 0}, {0x0112, 3, 1, 6}}, true, QSize(11, 23)}); // after another tag
    cases.push_back({{{0x0112, 3, 1, 9}}, false, QSize(23, 11)});
    cases.push_back({{{0x0112, 4, 1, 6}}, false, QSize(23, 11)});
    cases.push_back({{{0x0112, 3, 2, 6}}, true, QSize(23, 11)});
    for (const Case& c : cases) {
        const QByteArray bytes = WithExif(plain, c.entries, c.littleEndian);
        const std::string what = "orientation " + std::to_string(c.entries.back().value) + " type " +
                                 std::to_string(c.entries.back().type) + (c.littleEndian ? " II" : " MM");
        Image image;
        ASSERT_EQ(image.DecodeData(bytes), DecodeStatus::Ok) << what;
        EXPECT_EQ(ToQImage(image).size(), c.upright) << what;
        EXPECT_EQ(ToQImage(image), ReadByQt(bytes)) << what;
    }
    // The orientation is looked for in the directories after the first too, up to the tenth, but
    // only forwards: a directory reached backwards ends the search, as it does in Qt's reader.
    const ExifEntry maker{0x010F, 2, 4, 0}, quarter{0x0112, 3, 1, 6};
    auto chain = [&](int count) { // count directories, each pointing at the next, the last turned
        std::vector<ExifDirectory> directories;
        for (int n = 0; n + 1 < count; ++n)
            directories.push_back({{maker}, n + 1});
        directories.push_back({{quarter}});
        return directories;
    };
    struct Walk {
        std::string what;
        std::vector<ExifDirectory> directories;
        int first;
        QSize upright;
    };
    const std::vector<Walk> walks = {
        {"in the second directory", chain(2), 0, QSize(11, 23)},
        {"in a directory reached backwards", {{{quarter}}, {{maker}, 0}}, 1, QSize(23, 11)},
        {"in the tenth directory", chain(10), 0, QSize(11, 23)},
        {"in the eleventh directory", chain(11), 0, QSize(23, 11)},
    };
    for (const Walk& w : walks)
        for (const bool little : {false, true}) {
            const QByteArray bytes = WithExifDirectories(plain, w.directories, w.first, little);
            const std::string what = "orientation 6 " + w.what + (little ? " II" : " MM");
            Image image;
            ASSERT_EQ(image.DecodeData(bytes), DecodeStatus::Ok) << what;
            EXPECT_EQ(ToQImage(image).size(), w.upright) << what;
            EXPECT_EQ(ToQImage(image), ReadByQt(bytes)) << what;
        }
    // Qt's reader reads the APP1 segments' data one after another: XMP data before the EXIF
    // segment hides its orientation, and the picture stays as stored.
    const QByteArray rotated = WithExif(plain, {{0x0112, 3, 1, 6}}, true);
    const QByteArray xmp = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + QByteArray("<x:xmpmeta/>");
    QByteArray segment("\xFF\xE1", 2);
    segment += char(((xmp.size() + 2) >> 8) & 0xFF);
    segment += char((xmp.size() + 2) & 0xFF);
    const QByteArray hidden = rotated.left(2) + segment + xmp + rotated.mid(2);
    Image image;
    ASSERT_EQ(image.DecodeData(hidden), DecodeStatus::Ok);
    EXPECT_EQ(ToQImage(image).size(), QSize(23, 11));
    EXPECT_EQ(ToQImage(image), ReadByQt(hidden));
}

TEST(JpegReaderTest, TurnsPicturesOfManyRowsUprightAsQtsReaderDoes)
{
    // The rows are turned as they are decoded, a strip of them at a time: pictures taller than a
    // strip and of odd sizes, whose last strip is partly filled, in every layout the reader writes.
    struct Case {
        std::string what;
        int width, height;
        JpegOptions options;
    };
    const std::vector<Case> cases = {
        {"4:2:0", 37, 150, {}},
        {"4:2:2, one row of blocks more", 150, 73, {.lumaH = 2, .lumaV = 1}},
        {"greyscale", 61, 129, {.components = 1}},
        {"CMYK", 29, 131, {.components = 4}},
        {"progressive", 45, 200, {.progressive = true}},
    };
    for (const Case& c : cases) {
        const QByteArray plain = EncodeJpeg(TestPicture(c.width, c.height), c.options);
        for (int orientation = 2; orientation <= 8; ++orientation) {
            const QByteArray bytes = WithExif(plain, {{0x0112, 3, 1, orientation}}, orientation % 2 == 0);
            const std::string what = c.what + ", orientation " + std::to_string(orientation);
            Image image;
            ASSERT_EQ(image.DecodeData(bytes), DecodeStatus::Ok) << what;
            EXPECT_EQ(ToQImage(image), ReadByQt(bytes)) << what;
        }
    }
}

TEST(JpegReaderTest, RefusesDataThatEndsBeforeThePicture)
{
    for (const bool progressive : {false, true}) {
        const QByteArray whole = EncodeJpeg(TestPicture(120, 90), {.progressive = progressive});
        const QByteArray half = whole.left(whole.size() / 2);
        const char* kind = progressive ? "progressive" : "baseline";
        Image image;
        if (!progressive) { // Qt's reader finishes this picture in grey and calls it read
            EXPECT_FALSE(ReadByQt(half + QByteArray("\xFF\xD9", 2)).isNull());
        }
        EXPECT_EQ(image.DecodeData(half + QByteArray("\xFF\xD9", 2)), DecodeStatus::Damaged) << kind << ", end marker";
        EXPECT_EQ(image.DecodeData(half), DecodeStatus::Damaged) << kind << ", cut";
        EXPECT_EQ(image.DecodeData(whole.left(whole.size() - 2)), DecodeStatus::Damaged) << kind << ", no end marker";
        EXPECT_TRUE(image.IsNull());
    }
}

// Where the nth (from 0) start-of-scan marker is; entropy-coded data stuffs every 0xFF it holds,
// so FF DA is always a marker.
qsizetype ScanStart(const QByteArray& jpeg, int n)
{
    qsizetype at = -1;
    for (int i = 0; i <= n; ++i)
        at = jpeg.indexOf(QByteArray("\xFF\xDA", 2), at + 1);
    EXPECT_GE(at, 0) << "no scan " << n;
    return at;
}

// The bytes inserted before the nth (from 0) start-of-scan marker.
QByteArray BeforeScan(const QByteArray& jpeg, int n, const QByteArray& bytes)
{
    const qsizetype at = ScanStart(jpeg, n);
    return jpeg.left(at) + bytes + jpeg.mid(at);
}

// The position just after the first scan's header: where its entropy-coded data starts.
qsizetype FirstScanData(const QByteArray& jpeg)
{
    for (qsizetype i = 2; i + 4 <= jpeg.size();) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        i += 2 + ((static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]));
        if (marker == 0xDA)
            return i;
    }
    ADD_FAILURE() << "no scan";
    return jpeg.size();
}

// The picture with its lower part one flat colour: an arithmetic coder spends almost nothing on
// it, and leaves out the zero bytes that end its data.
QImage FlatBelow(int width, int height, int flatFrom)
{
    QImage image = TestPicture(width, height);
    for (int y = flatFrom; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(40, 90, 200));
    return image;
}

TEST(JpegReaderTest, RefusesArithmeticCodedDataThatEndsBeforeThePicture)
{
    // libjpeg says nothing when arithmetic-coded data meets a marker early: it decodes the rest
    // from zeros, as it must for data whose encoder left its last zero bytes out. Cut anywhere,
    // with much of the picture left to decode.
    const QByteArray end("\xFF\xD9", 2);
    struct Case {
        std::string what;
        JpegOptions options;
    };
    const std::vector<Case> kinds = {
        {"sequential", {.arithmetic = true}},
        {"sequential, restart markers", {.arithmetic = true, .restartRows = 1}},
        {"greyscale", {.components = 1, .arithmetic = true}},
        {"progressive", {.progressive = true, .arithmetic = true}},
    };
    for (const Case& c : kinds) {
        const QByteArray whole = EncodeJpeg(TestPicture(480, 360), c.options);
        const qsizetype data = FirstScanData(whole);
        for (const int percent : {0, 1, 10, 50, 80}) {
            const QByteArray cut = whole.left(data + (whole.size() - data) * percent / 100) + end;
            Image image;
            EXPECT_EQ(image.DecodeData(cut), DecodeStatus::Damaged) << c.what << ", " << percent << " % of the data";
            EXPECT_TRUE(image.IsNull());
        }
    }
}

TEST(JpegReaderTest, KeepsArithmeticCodedPicturesWhoseDataEndsEarly)
{
    // Whole files whose encoder left out the zero bytes that end a flat lower part, or a whole
    // flat picture: the data meets the end marker long before the last MCU.
    struct Case {
        std::string what;
        QImage picture;
        JpegOptions options;
    };
    QImage flat(300, 200, QImage::Format_RGB32);
    flat.fill(qRgb(128, 128, 128));
    const std::vector<Case> cases = {
        {"flat below", FlatBelow(320, 240, 64), {.arithmetic = true}},
        {"flat below, 4:4:4", FlatBelow(320, 240, 64), {.lumaH = 1, .lumaV = 1, .arithmetic = true}},
        {"flat below, greyscale", FlatBelow(320, 240, 37), {.components = 1, .arithmetic = true}},
        {"flat below, restart markers", FlatBelow(320, 240, 64), {.arithmetic = true, .restartRows = 1}},
        {"flat below, progressive", FlatBelow(320, 240, 64), {.progressive = true, .arithmetic = true}},
        {"flat below, quality 5", FlatBelow(320, 240, 100), {.arithmetic = true, .quality = 5}},
        {"flat mid grey", flat, {.arithmetic = true}},
        {"flat mid grey, progressive", flat, {.progressive = true, .arithmetic = true}},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = EncodeJpeg(c.picture, c.options);
        Image image;
        ASSERT_EQ(image.DecodeData(bytes), DecodeStatus::Ok) << c.what;
        EXPECT_EQ(ToQImage(image), ReadByQt(bytes)) << c.what;
    }
}

TEST(JpegReaderTest, RefusesAProgressiveFileCutBetweenTwoScans)
{
    // Followed by the end marker, each scan's data whole: libjpeg makes a picture of the scans it
    // has, less sharp than the file's or without some component's detail.
    const QByteArray end("\xFF\xD9", 2);
    struct Case {
        std::string what;
        JpegOptions options;
    };
    const std::vector<Case> kinds = {
        {"colour", {.progressive = true}},
        {"greyscale", {.components = 1, .progressive = true}},
        {"arithmetic", {.progressive = true, .arithmetic = true}},
    };
    for (const Case& c : kinds) {
        const QByteArray whole = EncodeJpeg(TestPicture(90, 70), c.options);
        const qsizetype scans = whole.count(QByteArray("\xFF\xDA", 2));
        ASSERT_GE(scans, 6) << c.what;
        for (int n = 1; n < scans; ++n) {
            Image image;
            EXPECT_EQ(image.DecodeData(whole.left(ScanStart(whole, n)) + end), DecodeStatus::Damaged)
                << c.what << ", " << n << " scans";
        }
    }
}

TEST(JpegReaderTest, RefusesAFrameLargerThanItsData)
{
    // A 96 x 64 picture whose frame claims more: too short for the claim (refused before any
    // buffer is made), or long enough for it but its data ends early.
    const QByteArray small = EncodeJpeg(TestPicture(96, 64), {.quality = 75});
    Image image;
    EXPECT_EQ(image.DecodeData(WithFrameSize(small, 16384, 16384)), DecodeStatus::Damaged);
    EXPECT_EQ(image.DecodeData(WithFrameSize(small, 200, 120)), DecodeStatus::Damaged);
    Raster out;
    SequentialDevice pipe(WithFrameSize(small, 4096, 4096)); // nothing to measure: the data decides
    EXPECT_EQ(DecodeJpeg(pipe, out), DecodeStatus::Damaged);
    EXPECT_TRUE(out.IsNull());

    const DecodeResult tooLarge = image.DecodeData(WithFrameSize(small, 16385, 16384));
    EXPECT_EQ(tooLarge, DecodeStatus::TooLarge);
    EXPECT_EQ(tooLarge.claimed, QSize(16385, 16384));
}

TEST(JpegReaderTest, KeepsPicturesWithStrayBytesBetweenMarkers)
{
    const QByteArray whole = EncodeJpeg(TestPicture(40, 24), {});
    const QImage expected = ReadByQt(whole);
    const qsizetype afterApp0 = 2 + 2 + 16; // the JFIF segment libjpeg writes first
    const QByteArray variants[] = {
        whole.left(whole.size() - 2) + QByteArray("stray") + whole.right(2),
        whole.left(afterApp0) + QByteArray("stray") + whole.mid(afterApp0),
        whole + QByteArray("after the end"),
    };
    for (const QByteArray& bytes : variants) {
        Image image;
        ASSERT_EQ(image.DecodeData(bytes), DecodeStatus::Ok);
        EXPECT_EQ(ToQImage(image), expected);
    }
}

TEST(JpegReaderTest, RefusesMoreScansThanTheBound)
{
    // At the bound the picture is read; one scan more and it is refused, whether the file can be
    // walked ahead of decoding or, from a pipe, is counted as libjpeg reads it.
    const QImage picture = TestPicture(64, 64);
    for (const int scans : {kMaxJpegScans, kMaxJpegScans + 1, 64}) {
        const QByteArray bytes = EncodeJpeg(picture, {.components = 1, .singleCoefficientScans = scans});
        const DecodeStatus expected = scans <= kMaxJpegScans ? DecodeStatus::Ok : DecodeStatus::TooManyScans;
        Image image;
        EXPECT_EQ(image.DecodeData(bytes), expected) << scans << " scans";
        if (expected == DecodeStatus::Ok) {
            EXPECT_EQ(ToQImage(image), ReadByQt(bytes));
        }
        Raster out;
        SequentialDevice pipe(bytes);
        EXPECT_EQ(DecodeJpeg(pipe, out), expected) << scans << " scans, from a pipe";
    }
    // A large frame of many scans that each carry almost nothing.
    QImage flat(4096, 4096, QImage::Format_RGB32);
    flat.fill(qRgb(90, 90, 90));
    const QByteArray bomb = EncodeJpeg(flat, {.components = 1, .singleCoefficientScans = 64});
    Image image;
    EXPECT_EQ(image.DecodeData(bomb), DecodeStatus::TooManyScans);
}

TEST(JpegReaderTest, CountsScansAheadPastBytesBetweenMarkers)
{
    // libjpeg passes over bytes between markers that start no marker, so the count ahead must too.
    // The frame claims 2048 x 2048, more than the file holds: counted ahead, the file is refused
    // for its scans before the frame is judged (Damaged) or anything is allocated.
    const QByteArray scans = EncodeJpeg(TestPicture(64, 64), {.components = 1, .singleCoefficientScans = 40});
    const QByteArray lying = WithFrameSize(scans, 2048, 2048);
    const QByteArray comment("\xFF\xFE\x00\x09" "comment", 11);
    struct Case {
        std::string what;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"a byte after a comment", lying.left(2) + comment + QByteArray(1, '\0') + lying.mid(2)},
        {"text after a comment", lying.left(2) + comment + QByteArray("stray bytes") + lying.mid(2)},
        {"a stuffed zero after a comment", lying.left(2) + comment + QByteArray("\xFF\x00", 2) + lying.mid(2)},
        {"fill bytes before a scan", BeforeScan(lying, 0, QByteArray(5, '\xFF'))},
        {"a byte between two scans", BeforeScan(lying, 3, QByteArray(1, '\x7F'))},
    };
    for (const Case& c : cases) {
        Image image;
        EXPECT_EQ(image.DecodeData(c.bytes), DecodeStatus::TooManyScans) << c.what;
    }
    // The same bytes in a true picture of no more scans than the bound are harmless.
    const QByteArray fewer = EncodeJpeg(TestPicture(64, 64), {.components = 1, .singleCoefficientScans = kMaxJpegScans});
    const QByteArray stray = fewer.left(2) + comment + QByteArray("stray") + BeforeScan(fewer.mid(2), 5, "stray");
    Image image;
    ASSERT_EQ(image.DecodeData(stray), DecodeStatus::Ok);
    EXPECT_EQ(ToQImage(image), ReadByQt(fewer));
}

TEST(JpegReaderTest, RefusesScansThatTogetherPassOverTooManyBlocks)
{
    // Few enough scans, but each over the whole of a 16384 x 16384 greyscale frame: 16 such
    // passes are within the bound (the file, too short for its frame, is then refused as
    // damaged), 17 are not, and are refused before the frame is judged.
    for (const int scans : {16, 17}) {
        const QByteArray bytes =
            WithFrameSize(EncodeJpeg(TestPicture(64, 64), {.components = 1, .singleCoefficientScans = scans}), 16384, 16384);
        const DecodeStatus expected = scans <= 16 ? DecodeStatus::Damaged : DecodeStatus::TooManyScans;
        Image image;
        EXPECT_EQ(image.DecodeData(bytes), expected) << scans << " scans";
    }
}

#if defined(__linux__) && !defined(ZARVEX_SANITIZED) // the sanitizers reserve more address space than any limit allows

// The JPEG with comment segments after its start-of-image marker that hold at least bytes of text.
QByteArray WithComments(const QByteArray& jpeg, qsizetype bytes)
{
    constexpr qsizetype kMostPerSegment = 0xFFFF - 2; // the length field counts itself
    QByteArray comments;
    for (qsizetype held = 0; held < bytes; held += kMostPerSegment)
        comments += QByteArray("\xFF\xFE\xFF\xFF", 4) + QByteArray(kMostPerSegment, 'c');
    return jpeg.left(2) + comments + jpeg.mid(2);
}

// Decodes the bytes with 256 MiB of address space to spare, from a device that can be walked
// ahead or from a pipe, and exits with the status as its code.
[[noreturn]] void DecodeWithLittleRoomAndExit(const QByteArray& bytes, bool fromPipe)
{
    QBuffer file;
    file.setData(bytes);
    file.open(QIODevice::ReadOnly);
    SequentialDevice pipe(bytes);
    if (!testing::LimitAddressSpace(rlim_t{256} << 20))
        std::_Exit(100);
    Raster out;
    QIODevice& device = fromPipe ? static_cast<QIODevice&>(pipe) : file;
    std::_Exit(static_cast<int>(DecodeJpeg(device, out).status));
}

TEST(JpegReaderTest, RefusesTooManyScansBeforeThePicturesMemoryIsTaken)
{
    // A 16384 x 16384 greyscale frame (1 GiB of pixels, 512 MiB of coefficients) of 40 scans,
    // with comments enough for the frame's size, so that only its scans refuse it. Counted ahead,
    // it is refused before anything large is allocated, so also where the memory cannot be had.
    // From a pipe its scans can only be counted as libjpeg reads them, after the picture's memory
    // has been asked for: there the limit refuses it first.
    const QByteArray scans = EncodeJpeg(TestPicture(64, 64), {.components = 1, .singleCoefficientScans = 40});
    const QByteArray bytes = WithComments(WithFrameSize(scans, 16384, 16384), (16384 / 8) * (16384 / 8) / 8);
    EXPECT_EXIT(DecodeWithLittleRoomAndExit(bytes, false),
                ::testing::ExitedWithCode(static_cast<int>(DecodeStatus::TooManyScans)), "");
    EXPECT_EXIT(DecodeWithLittleRoomAndExit(bytes, true),
                ::testing::ExitedWithCode(static_cast<int>(DecodeStatus::OutOfMemory)), "");
}

#endif

QByteArray WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << name.toStdString();
    return QFile::encodeName(path);
}

// The rows of a JPEG of one scan, stored upright, are decoded on a thread of their own while
// they are used; every other file is decoded whole at once. Either way the picture and every
// refusal are DecodeNative's.
TEST(BackgroundDecodeTest, GivesTheDecodeOfDecodeNative)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage picture = TestPicture(120, 90);
    const QByteArray baseline = EncodeJpeg(picture, {});
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    picture.save(&png, "PNG");
    struct Case {
        QString name;
        QByteArray bytes;
        bool inBackground;
    };
    const std::vector<Case> cases = {
        {"baseline.jpg", baseline, true},
        {"444.jpg", EncodeJpeg(picture, {.lumaH = 1, .lumaV = 1}), true},
        {"grey.jpg", EncodeJpeg(picture, {.components = 1}), true},
        {"cmyk.jpg", EncodeJpeg(picture, {.components = 4}), true},
        {"restarts.jpg", EncodeJpeg(picture, {.restartRows = 1}), true},
        {"exif-upright.jpg", WithExif(baseline, {{0x0112, 3, 1, 1}}, true), true},
        {"progressive.jpg", EncodeJpeg(picture, {.progressive = true}), false},
        {"rotated.jpg", WithExif(baseline, {{0x0112, 3, 1, 6}}, true), false},
        {"half-with-end.jpg", baseline.left(baseline.size() / 2) + QByteArray("\xFF\xD9", 2), true},
        {"cut.jpg", baseline.left(baseline.size() - 2), true},
        {"lying-frame.jpg", WithFrameSize(baseline, 16384, 16384), false},
        {"picture.png", png.data(), false},
        {"empty.jpg", QByteArray(), false},
    };
    for (const Case& c : cases) {
        const QByteArray path = WriteFile(dir, c.name, c.bytes);
        Image expected;
        const DecodeResult expectedResult = expected.DecodeNative(path);
        Image image;
        BackgroundDecode decode;
        DecodeResult result = decode.Start(path, image);
        EXPECT_EQ(decode.Rows() != nullptr, c.inBackground) << c.name.toStdString();
        if (result.ok())
            result = decode.Finish(image);
        EXPECT_EQ(result.status, expectedResult.status) << c.name.toStdString();
        EXPECT_EQ(result.claimed, expectedResult.claimed) << c.name.toStdString();
        EXPECT_EQ(ToQImage(image), ToQImage(expected)) << c.name.toStdString();
        EXPECT_EQ(decode.Rows(), nullptr) << c.name.toStdString();
    }
    for (const QByteArray& path : {QFile::encodeName(dir.filePath("missing.jpg")), QFile::encodeName(dir.path())}) {
        Image image, expected;
        BackgroundDecode decode;
        EXPECT_EQ(decode.Start(path, image).status, expected.DecodeNative(path).status) << path.toStdString();
        EXPECT_EQ(decode.Rows(), nullptr);
    }
}

// A row counted as written is final: what a reader sees of it then is what the picture has at
// the end.
TEST(BackgroundDecodeTest, CountsOnlyRowsThatAreWritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = WriteFile(dir, "tall.jpg", EncodeJpeg(TestPicture(64, 3000), {}));
    Image image;
    BackgroundDecode decode;
    ASSERT_EQ(decode.Start(path, image), DecodeStatus::Ok);
    ASSERT_NE(decode.Rows(), nullptr);
    std::vector<std::pair<int, QImage>> seen;
    for (int rows : {1, 16, 17, 700, 2999, 3000}) {
        ASSERT_TRUE(decode.Rows()->WaitFor(rows));
        const QImage& now = ToQImage(image);
        seen.emplace_back(rows - 1, now.copy(0, rows - 1, now.width(), 1));
    }
    ASSERT_EQ(decode.Finish(image), DecodeStatus::Ok);
    for (const auto& [y, row] : seen)
        EXPECT_EQ(row, ToQImage(image).copy(0, y, image.Width(), 1)) << "row " << y;
}

// The 8-bit image of a conversion.
std::vector<std::uint8_t> IndicesOfJob(const ConversionJob& job)
{
    const IndexedImage& image = job.indexedImage;
    std::vector<std::uint8_t> indices;
    for (int y = 0; y < image.Height(); ++y)
        indices.insert(indices.end(), image.RowBytes(y), image.RowBytes(y) + image.Width());
    return indices;
}

// A JPEG of one scan, stored upright, converted at its own size with its rows streamed from the
// decoder: the very indices of the whole decoded picture's conversion, for every layout of the
// file, every palette and dithering, odd sizes, single rows and columns, and pictures many times
// taller than the ring.
TEST(StreamedDecodeTest, ConvertsAsTheWholePictureDoes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QString name;
        int width, height;
        JpegOptions options;
    };
    const std::vector<Case> cases = {
        {"420", 97, 61, {}},
        {"444", 97, 61, {.lumaH = 1, .lumaV = 1}},
        {"422", 64, 33, {.lumaH = 2, .lumaV = 1}},
        {"grey", 53, 40, {.components = 1}},
        {"cmyk", 40, 29, {.components = 4}},
        {"restarts", 97, 61, {.restartRows = 1}},
        {"one-column", 1, 37, {}},
        {"one-row", 53, 1, {}},
        {"two-rows", 30, 2, {}},
        {"tall", 24, 1000, {}},
    };
    for (const Case& c : cases) {
        const QByteArray path = WriteFile(dir, c.name + ".jpg", EncodeJpeg(TestPicture(c.width, c.height), c.options));
        Image whole;
        ASSERT_EQ(whole.DecodeNative(path), DecodeStatus::Ok) << c.name.toStdString();
        for (PaletteMode palette : {PaletteMode::Tavo2, PaletteMode::Vga, PaletteMode::Tv})
            for (DitherMode mode : {DitherMode::None, DitherMode::FloydSteinberg, DitherMode::Sierra24A}) {
                const std::string what = c.name.toStdString() + " palette " + std::to_string(int(palette)) +
                                         " dither " + std::to_string(int(mode));
                ConversionJob expected;
                expected.settings = {&whole, c.width, c.height, mode, palette};
                ASSERT_EQ(RunConversion(expected), ConversionStatus::Ok) << what;

                ConversionJob job;
                job.settings.ditherMode = mode;
                job.settings.paletteMode = palette;
                const testing::StreamedConversion streamed = testing::ConvertStreamed(path, job);
                ASSERT_TRUE(streamed.started) << what;
                EXPECT_EQ(streamed.converted, ConversionStatus::Ok) << what;
                EXPECT_EQ(streamed.finished, DecodeStatus::Ok) << what;
                EXPECT_TRUE(job.scaledImage.IsNull()) << what; // no picture of that size is made
                EXPECT_EQ(IndicesOfJob(job), IndicesOfJob(expected)) << what;
            }
    }
}

// Streaming takes only what it can hand on row by row (a PNG the fast reader takes, too), and of
// the size asked for; everything else is declined, without reading from anything but a regular file, for the whole-picture path.
TEST(StreamedDecodeTest, DeclinesWhatItCannotHandOnRowByRow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage picture = TestPicture(120, 90);
    const QByteArray baseline = EncodeJpeg(picture, {});
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    picture.save(&png, "PNG");
    struct Case {
        QString name;
        QByteArray bytes;
        QSize size;
        bool streamed;
    };
    const std::vector<Case> cases = {
        {"own-size.jpg", baseline, QSize(), true},
        {"asked-size.jpg", baseline, QSize(120, 90), true},
        {"other-size.jpg", baseline, QSize(60, 45), false},
        {"exif-upright.jpg", WithExif(baseline, {{0x0112, 3, 1, 1}}, true), QSize(), true},
        {"rotated.jpg", WithExif(baseline, {{0x0112, 3, 1, 6}}, true), QSize(), false},
        {"progressive.jpg", EncodeJpeg(picture, {.progressive = true}), QSize(), false},
        {"lying-frame.jpg", WithFrameSize(baseline, 16384, 16384), QSize(), false},
        {"picture.png", png.data(), QSize(), true},
        {"other-size.png", png.data(), QSize(90, 120), false},
        {"text.jpg", QByteArray("not a picture"), QSize(), false},
        {"empty.jpg", QByteArray(), QSize(), false},
    };
    for (const Case& c : cases) {
        StreamedDecode stream;
        EXPECT_EQ(stream.Start(WriteFile(dir, c.name, c.bytes), c.size), c.streamed) << c.name.toStdString();
        EXPECT_EQ(stream.Finish(), DecodeStatus::Ok) << c.name.toStdString();
    }
    for (const QByteArray& path : {QFile::encodeName(dir.filePath("missing.jpg")), QFile::encodeName(dir.path())}) {
        StreamedDecode stream;
        EXPECT_FALSE(stream.Start(path, QSize())) << path.toStdString();
    }
}

// A file the decoder refuses after its first rows ends the conversion's rows there, and the
// refusal is the one reading it whole gives; so is that of a file whose end alone is missing,
// found as its last rows are read.
// A reader that stops early never leaves the decoder waiting: its result is still the file's.
TEST(StreamedDecodeTest, EndsWithTheDecodersRefusal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray baseline = EncodeJpeg(TestPicture(64, 900), {});
    struct Case {
        QString name;
        QByteArray bytes;
        bool rowsStop; // before the conversion's last row
    };
    const std::vector<Case> cases = {
        {"half-with-end.jpg", baseline.left(baseline.size() / 2) + QByteArray("\xFF\xD9", 2), true},
        {"cut-in-rows.jpg", baseline.left(baseline.size() / 3), true},
        {"without-end.jpg", baseline.left(baseline.size() - 2), false},
    };
    for (const Case& c : cases) {
        const QByteArray path = WriteFile(dir, c.name, c.bytes);
        Image whole;
        const DecodeResult expected = whole.DecodeNative(path);
        ASSERT_FALSE(expected.ok()) << c.name.toStdString();
        for (DitherMode mode : {DitherMode::None, DitherMode::FloydSteinberg}) {
            ConversionJob job;
            job.settings.ditherMode = mode;
            const testing::StreamedConversion streamed = testing::ConvertStreamed(path, job);
            ASSERT_TRUE(streamed.started) << c.name.toStdString();
            if (c.rowsStop) {
                EXPECT_EQ(streamed.converted, ConversionStatus::SourceIncomplete) << c.name.toStdString();
            }
            EXPECT_EQ(streamed.finished.status, expected.status) << c.name.toStdString();
        }
    }
    for (int read : {0, 1, 40, 899}) {
        StreamedDecode stream;
        ASSERT_TRUE(stream.Start(WriteFile(dir, "whole.jpg", baseline), QSize()));
        for (int y = 0; y < read; ++y)
            ASSERT_NE(stream.Rows().Row(y), nullptr);
        EXPECT_EQ(stream.Finish(), DecodeStatus::Ok) << read << " rows read";
    }
}

} // namespace
} // namespace zarvex
