// zarvex-bitmap under process limits: where no thread can be started it still converts, to the
// same bytes, and where memory runs out the input ends with "out of memory" instead of a hang or
// a crash.

#include "run_command.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QtEndian>
#include <QStandardPaths>

#include <unistd.h>
#include <zlib.h>

namespace zarvex {
namespace {

using testing::ReadBytes;
using testing::RunCommand;

const QString kExe = QStringLiteral(ZARVEX_BITMAP_EXE);
const QString kHostileDir = QStringLiteral(ZARVEX_HOSTILE_DIR);

#ifndef ZARVEX_SANITIZED // the sanitizers start threads of their own and reserve more address space than any limit allows

QImage Noise(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y, qRgb((x + (state >> 28)) & 0xFF, (y + (state >> 24)) & 0xFF, (state >> 16) & 0xFF));
        }
    return image.convertToFormat(format);
}

// The command that runs the rest as an unprivileged user allowed one process: its one thread.
// Root is not held to a process count, so a run as root drops to the user nobody (65534) first.
QStringList NoThreadCommand()
{
    QStringList command;
    if (geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            return {};
        command << QStringLiteral("setpriv") << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                << QStringLiteral("--clear-groups");
    }
    command << QStringLiteral("prlimit") << QStringLiteral("--nproc=1") << QStringLiteral("--");
    return command;
}

// The command line run by an unprivileged user who may start no thread, in a folder that user
// reads the pictures from and writes the results to.
class NoThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefix_ = NoThreadCommand();
        if (prefix_.isEmpty())
            GTEST_SKIP() << "setpriv is needed to drop from root to an unprivileged user";
        // prlimit's status when it cannot execute the program: the checkout lies in a folder the
        // unprivileged user may not enter (one made by mktemp -d, say).
        constexpr int kCannotExecute = 126;
        if (RunCommand(prefix_.first(), prefix_.mid(1) + QStringList{kExe, QStringLiteral("--version")}).exitCode ==
            kCannotExecute)
            GTEST_SKIP() << "the unprivileged user cannot reach " << kExe.toStdString();
        QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    }

    // Converts the picture at path with options (which end in -o) twice, freely and without
    // threads, into free and bound (names in the folder); the bound run's result. A run that
    // waits forever ends with 124 after two minutes.
    testing::CommandResult ConvertFreeAndBound(const QStringList& options, const QString& path, const QString& free,
                                  const QString& bound) const
    {
        QFile::remove(free);
        QFile::remove(bound);
        EXPECT_EQ(RunCommand(kExe, options + QStringList{free, path}).exitCode, 0) << path.toStdString();
        return RunCommand(QStringLiteral("timeout"),
                          QStringList{QStringLiteral("120")} + prefix_ + QStringList{kExe} + options + QStringList{bound, path});
    }

    QStringList prefix_;
    QTemporaryDir dir_;
};

TEST_F(NoThreadTest, ConvertsToTheSameBytes)
{
    QTemporaryDir& dir = dir_;
    // Large enough that Qt would split the scaling and the conversions over its thread pool: a PNG
    // our own reader takes, a 16-bit PNG and an 8-bit BMP that Qt's readers take and the image
    // layer converts, and a JPEG.
    const struct {
        const char* name;
        QImage picture;
        const char* format;
    } inputs[] = {
        {"rgb.png", Noise(800, 600, QImage::Format_RGB32), "png"},
        {"deep.png", Noise(800, 600, QImage::Format_RGBX64), "png"},
        {"indexed.bmp", Noise(800, 600, QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8), "bmp"},
        {"photo.jpg", Noise(800, 600, QImage::Format_RGB32), "jpg"},
    };
    for (const auto& in : inputs) {
        const QString path = dir.filePath(QString::fromLatin1(in.name));
        ASSERT_TRUE(in.picture.save(path, in.format)) << in.name;
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        for (const char* size : {"160x120", "320x240", "original"}) {
            const QStringList options = {QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("-s"),
                                         QString::fromLatin1(size), QStringLiteral("-d"), QStringLiteral("floyd-steinberg"),
                                         QStringLiteral("-o")};
            const QString free = dir.filePath(QStringLiteral("free.bmp"));
            const QString bound = dir.filePath(QStringLiteral("bound.bmp"));
            const auto r = ConvertFreeAndBound(options, path, free, bound);
            EXPECT_EQ(r.exitCode, 0) << in.name << " at " << size << " (124: it hung): " << r.err.toStdString();
            EXPECT_EQ(ReadBytes(bound), ReadBytes(free)) << in.name << " at " << size;
        }
    }
}

// A PNG output large enough to be compressed in pieces: where no helper thread can be started, the
// calling thread compresses every piece, to the same bytes.
TEST_F(NoThreadTest, SavesAPngInPiecesToTheSameBytes)
{
    QTemporaryDir& dir = dir_;
    const QString path = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(Noise(1600, 1200, QImage::Format_RGB32).save(path, "png"));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const QStringList options = {QStringLiteral("-s"), QStringLiteral("original"), QStringLiteral("-d"),
                                 QStringLiteral("floyd-steinberg"), QStringLiteral("-o")};
    const QString free = dir.filePath(QStringLiteral("free.png"));
    const QString bound = dir.filePath(QStringLiteral("bound.png"));
    const auto r = ConvertFreeAndBound(options, path, free, bound);
    EXPECT_EQ(r.exitCode, 0) << "(124: it hung): " << r.err.toStdString();
    const QByteArray bytes = ReadBytes(free);
    EXPECT_FALSE(bytes.isEmpty());
    EXPECT_TRUE(ReadBytes(bound) == bytes);
}

// The address space that holds the program and its libraries with room to spare, but not a
// 16384 x 16384 picture.
const QString kSmallAddressSpace = QStringLiteral("--as=%1").arg(qint64{700} << 20);

TEST(OutOfMemoryTest, AConversionThatCannotHaveItsMemoryEndsWithTheReason)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("tiny.png"));
    ASSERT_TRUE(Noise(2, 2, QImage::Format_RGB32).save(in));
    const QString out = dir.filePath(QStringLiteral("out.bmp"));
    const auto r = RunCommand(QStringLiteral("prlimit"), {kSmallAddressSpace, QStringLiteral("--"), kExe, QStringLiteral("-s"),
                                                        QStringLiteral("16384x16384"), QStringLiteral("-o"), out, in});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, QStringLiteral("zarvex-bitmap: ") + in + QStringLiteral(": cannot convert at 16384 x 16384: out of memory\n"));
    EXPECT_FALSE(QFile::exists(out));
}

// A JPEG whose EXIF orientation turns it a quarter: an APP1 segment holding one directory with
// the Orientation entry, just after the start-of-image marker.
QByteArray TurnedJpeg(const QImage& picture, int orientation)
{
    const QByteArray jpeg = testing::Encoded(picture, "jpg");
    QByteArray exif("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 23);
    exif += char(orientation);
    exif += QByteArray(6, '\0'); // the value's padding, no next directory
    QByteArray segment("\xFF\xE1", 2);
    segment += char((exif.size() + 2) >> 8);
    segment += char((exif.size() + 2) & 0xFF);
    return jpeg.left(2) + segment + exif + jpeg.mid(2);
}

TEST(OutOfMemoryTest, ATurnedJpegNeedsTheMemoryOfOnePicture)
{
    // 8192 x 8192 is 256 MiB of pixels: the address space holds it once, with the program, but
    // not twice.
    QImage flat(8192, 8192, QImage::Format_RGB32);
    flat.fill(qRgb(30, 140, 200));
    QTemporaryDir dir;
    for (const int orientation : {5, 6, 7, 8}) {
        const QString in = dir.filePath(QStringLiteral("turned-%1.jpg").arg(orientation));
        testing::WriteBytes(in, TurnedJpeg(flat, orientation));
        const QString out = dir.filePath(QStringLiteral("out.bmp"));
        const auto r = RunCommand(QStringLiteral("prlimit"), {kSmallAddressSpace, QStringLiteral("--"), kExe,
                                                            QStringLiteral("-o"), out, in});
        EXPECT_EQ(r.exitCode, 0) << "orientation " << orientation << ": " << r.err.toStdString();
        EXPECT_TRUE(QFile::exists(out)) << "orientation " << orientation;
        QFile::remove(out);
    }
}

TEST(OutOfMemoryTest, APictureThatCannotHaveItsMemoryEndsWithTheReason)
{
    // 16384 x 16384 RGBA of zeros, read by Qt's reader into 1 GiB.
    const QString in = kHostileDir + QStringLiteral("/png-16384x16384-all-zero.png");
    ASSERT_TRUE(QFile::exists(in));
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.bmp"));
    const auto r = RunCommand(QStringLiteral("prlimit"), {kSmallAddressSpace, QStringLiteral("--"), kExe, QStringLiteral("-o"), out, in});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("zarvex-bitmap: ") + in + QStringLiteral(": File not found or invalid format")) &&
                r.err.contains(QStringLiteral("out of memory")))
        << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
}

// Eight pictures of 16384 x 16384, each 1 GiB when decoded, under an address-space limit of
// 3 GB: -j 8 cannot hold them all at once, so each waits for memory instead of failing for
// want of it, and the run converts every one that -j 1 converts, to the same bytes.
TEST(OutOfMemoryTest, ParallelJobsShareTheMemoryAndConvertWhatOneJobConverts)
{
    const QString large = kHostileDir + QStringLiteral("/png-16384x16384-all-zero.png");
    ASSERT_TRUE(QFile::exists(large));
    QTemporaryDir dir;
    QStringList inputs;
    for (int k = 0; k < 8; ++k) {
        inputs << dir.filePath(QStringLiteral("large%1.png").arg(k));
        ASSERT_TRUE(QFile::copy(large, inputs.back()));
    }
    const QStringList limit = {QStringLiteral("--as=3000000000"), QStringLiteral("--"), kExe};
    for (const char* jobs : {"1", "8"}) {
        const QString out = dir.filePath(QStringLiteral("out-j%1").arg(QLatin1String(jobs)));
        ASSERT_TRUE(QDir().mkdir(out));
        const auto r = RunCommand(QStringLiteral("prlimit"),
                                  limit + QStringList{QStringLiteral("-j"), QString::fromLatin1(jobs), QStringLiteral("-O"), out} +
                                      inputs);
        EXPECT_EQ(r.exitCode, 0) << "-j " << jobs << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << "-j " << jobs << ": " << r.err.toStdString();
    }
    for (int k = 0; k < 8; ++k) {
        const QString name = QStringLiteral("/large%1.bmp").arg(k);
        const QByteArray one = ReadBytes(dir.filePath(QStringLiteral("out-j1")) + name);
        EXPECT_FALSE(one.isEmpty()) << name.toStdString();
        EXPECT_EQ(ReadBytes(dir.filePath(QStringLiteral("out-j8")) + name), one) << name.toStdString();
    }
}

TEST(OutOfMemoryTest, AStreamThatCannotBeHeldEndsWithTheReason)
{
    // 800 MB of zeros through a pipe: more than the address space leaves for the stream's bytes.
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.bmp"));
    const QString line = QStringLiteral("head -c 800000000 /dev/zero | prlimit %1 -- %2 -f bmp -o %3 -")
                             .arg(kSmallAddressSpace, testing::ShellQuote(kExe), testing::ShellQuote(out));
    const auto r = RunCommand(QStringLiteral("sh"), {QStringLiteral("-c"), line});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(r.err, QStringLiteral("zarvex-bitmap: -: File not found or invalid format (out of memory)\n"));
    EXPECT_FALSE(QFile::exists(out));
}

// A compressed drawing of little but spaces: a few kilobytes for a document of any size.
QByteArray GzipOfSpaces(qint64 spaces)
{
    const QByteArray head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><desc>";
    QByteArray zlib = qCompress(head + QByteArray(spaces, ' ') + "</desc></svg>", 9);
    // qCompress gives a length and a zlib stream; gzip wraps the same deflate data differently.
    const QByteArray deflated = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
    QByteArray gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
    gzip += deflated;
    gzip += QByteArray(8, '\0'); // the check and length are not reached: the cap comes first
    return gzip;
}

TEST(OutOfMemoryTest, ACompressedDrawingIsRefusedBeforeItIsInflated)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("bomb.svgz"));
    QFile file(in);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GzipOfSpaces(qint64{64} << 20)); // four times the cap
    file.close();
    const QString out = dir.filePath(QStringLiteral("out.bmp"));
    const auto r = RunCommand(QStringLiteral("prlimit"), {kSmallAddressSpace, QStringLiteral("--"), kExe, QStringLiteral("-o"), out, in});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, QStringLiteral("zarvex-bitmap: ") + in +
                         QStringLiteral(": File not found or invalid format (a drawing too complex to render)\n"));
}

TEST(OutOfMemoryTest, TheLargestPicturesThroughQtsReadersAreHeldOnce)
{
    // Decoded into 1 GiB each: an address space that holds the picture once converts them, where
    // a second copy (the reader's own frame, a premultiplied intermediate) would not fit.
    QTemporaryDir dir;
    auto chunk = [](const char* type, const QByteArray& data) {
        QByteArray out;
        const quint32 length = qToBigEndian(quint32(data.size()));
        out.append(reinterpret_cast<const char*>(&length), 4);
        const QByteArray body = type + data;
        const quint32 crc = qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
        return out + body + QByteArray(reinterpret_cast<const char*>(&crc), 4);
    };
    QByteArray header;
    for (const quint32 field : {16384u, 16384u, 1u, 0u, 0u, 0u, 0u}) {
        const quint32 big = qToBigEndian(field);
        header.append(reinterpret_cast<const char*>(&big), 4);
    }
    const struct {
        const char* name;
        QByteArray data;
    } inputs[] = {
        {"empty.mng", QByteArray("\x8aMNG\r\n\x1a\n", 8) + chunk("MHDR", header) + chunk("MEND", {})},
        {"empty.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16384\" height=\"16384\"/>"},
    };
    for (const auto& input : inputs) {
        const QString in = dir.filePath(QString::fromLatin1(input.name));
        QFile file(in);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(input.data);
        file.close();
        const QString out = dir.filePath(QStringLiteral("out.bmp"));
        const auto r = RunCommand(QStringLiteral("prlimit"), {QStringLiteral("--as=%1").arg(qint64{1800} << 20), QStringLiteral("--"),
                                                            kExe, QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("-o"), out, in});
        EXPECT_EQ(r.exitCode, 0) << input.name << ": " << r.err.toStdString();
        EXPECT_TRUE(QFile::exists(out)) << input.name;
    }
}

#endif

} // namespace
} // namespace zarvex
