// Damaged, lying and awkward pictures (written by tests/hostile/make_hostile.py at build time):
// each one decodes or is refused, in process and through zarvex-bitmap, and nothing crashes,
// hangs or takes memory the picture does not need.

#include "imaging/image.h"
#include "imaging/qt/qt_bridge.h"
#include "run_command.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>

#include <map>
#include <vector>

namespace zarvex {
namespace {

using testing::ReadBytes;
using testing::RunCommand;

const QString kExe = QStringLiteral(ZARVEX_BITMAP_EXE);
const QString kHostileDir = QStringLiteral(ZARVEX_HOSTILE_DIR);

struct HostileFile {
    QString klass;
    QString expect; // "decode", "refuse" or "either"
    QString name;
};

std::vector<HostileFile> Manifest()
{
    std::vector<HostileFile> files;
    QFile f(kHostileDir + QStringLiteral("/manifest.tsv"));
    if (!f.open(QIODevice::ReadOnly))
        return files;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 3)
            files.push_back({QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]), QString::fromUtf8(fields[2])});
    }
    return files;
}

std::vector<HostileFile> FilesOfClass(const QString& klass)
{
    std::vector<HostileFile> out;
    for (const HostileFile& f : Manifest())
        if (f.klass == klass)
            out.push_back(f);
    return out;
}

const char* const kClasses[] = {"empty",     "text",      "truncated",         "bitflip", "header-lie",
                                "scan-bomb", "inflates-past-1GB", "unwritten", "valid",   "giant",
                                "drawing"};

TEST(HostileSetTest, HasEveryClass)
{
    for (const char* klass : kClasses)
        EXPECT_FALSE(FilesOfClass(QString::fromLatin1(klass)).empty()) << klass;
}

class HostileClassTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileClassTest, DecodesOrIsRefusedInProcess)
{
    for (const HostileFile& f : FilesOfClass(QString::fromLatin1(GetParam()))) {
        const QString path = kHostileDir + QLatin1Char('/') + f.name;
        Image image;
        const DecodeStatus status = image.Decode(path).status;
        EXPECT_NE(status, DecodeStatus::NotFound) << f.name.toStdString();
        if (f.expect == QLatin1String("decode")) {
            EXPECT_EQ(status, DecodeStatus::Ok) << f.name.toStdString();
        }
        if (f.expect == QLatin1String("refuse")) {
            EXPECT_NE(status, DecodeStatus::Ok) << f.name.toStdString();
        }
        if (status == DecodeStatus::Ok) {
            EXPECT_TRUE(IsAllowedImageSize(image.Width(), image.Height())) << f.name.toStdString();
            EXPECT_EQ(ToQImage(image).format(), QImage::Format_RGB32);
        } else {
            EXPECT_TRUE(image.IsNull()) << f.name.toStdString();
        }
        image.Release();
        // The same bytes from memory end the same way: the content decides, not the name.
        EXPECT_EQ(image.DecodeData(ReadBytes(path)), status) << f.name.toStdString();
    }
}

// The address space a run of zarvex-bitmap may take: the program and its libraries with room to
// spare, plus for the one honest giant the 1 GiB it decodes into and its conversion, and for the
// pictures of the largest size through Qt's readers the 1 GiB of the picture and the frames an
// animated reader reserves beside it, with no second copy of the picture. Drawings get room for
// the threads over which Qt's painter splits large fills, whose stacks and allocator arenas take
// address space: a fill whose thread cannot be started is waited for forever.
[[maybe_unused]] qint64 AddressSpaceLimit(const QString& klass)
{
    constexpr qint64 kMiB = 1024 * 1024;
    if (klass == QLatin1String("inflates-past-1GB"))
        return 3072 * kMiB;
    if (klass == QLatin1String("drawing"))
        return 1536 * kMiB;
    return klass == QLatin1String("giant") ? 2304 * kMiB : 512 * kMiB;
}

TEST_P(HostileClassTest, ConvertsOrIsRefusedOnTheCommandLine)
{
    QTemporaryDir out;
    for (const HostileFile& f : FilesOfClass(QString::fromLatin1(GetParam()))) {
        // Run from the set's folder with the bare name after "--", as a user would type it. A
        // run past the time limit ends with 124, beyond the memory limit with a failed
        // allocation, and a crash with a signal: none of them is 0 or 1.
        QStringList args = {QStringLiteral("120")};
#ifndef ZARVEX_SANITIZED // the sanitizers reserve more address space than any limit allows
        args << QStringLiteral("prlimit") << QStringLiteral("--as=%1").arg(AddressSpaceLimit(f.klass)) << QStringLiteral("--");
#endif
        args << kExe << QStringLiteral("-O") << out.path() << QStringLiteral("--") << f.name;
        const auto r = RunCommand(QStringLiteral("timeout"), args, kHostileDir);
        const QString output = out.filePath(QFileInfo(f.name).completeBaseName() + QStringLiteral(".bmp"));
        if (f.expect == QLatin1String("decode")) {
            EXPECT_EQ(r.exitCode, 0) << f.name.toStdString() << ": " << r.err.toStdString();
        }
        if (f.expect == QLatin1String("refuse")) {
            EXPECT_EQ(r.exitCode, 1) << f.name.toStdString();
        }
        if (r.exitCode == 0) {
            EXPECT_TRUE(r.err.isEmpty()) << f.name.toStdString();
            QImageReader written(output);
            EXPECT_EQ(written.format(), QByteArray("bmp")) << f.name.toStdString();
            EXPECT_EQ(written.size(), QSize(160, 120)) << f.name.toStdString();
        } else {
            EXPECT_EQ(r.exitCode, 1) << f.name.toStdString() << " (124: too slow; above 128: a signal)";
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("zarvex-bitmap: ") + f.name + QStringLiteral(": File not found or invalid format ("))) << r.err.toStdString();
            EXPECT_TRUE(r.err.endsWith(QStringLiteral(")\n")) && r.err.count(QLatin1Char('\n')) == 1) << r.err.toStdString();
            EXPECT_FALSE(QFile::exists(output)) << f.name.toStdString();
        }
        QFile::remove(output);
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, HostileClassTest, ::testing::ValuesIn(kClasses),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Truncated pictures that a decoder would finish with grey or leave partly empty are refused,
// while the whole picture, and one with data after its end, still decode.
TEST(TruncationTest, PicturesCutShortAreRefused)
{
    QImage picture(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, qRgb(x * 4, y * 5, (x ^ y) * 3));
    for (const char* format : {"jpeg", "bmp", "png"}) { // Qt writes no GIF: the script cuts those
        const QByteArray whole = testing::Encoded(picture, format);
        ASSERT_FALSE(whole.isEmpty()) << format;
        Image image;
        EXPECT_EQ(image.DecodeData(whole), DecodeStatus::Ok) << format;
        EXPECT_EQ(image.DecodeData(whole + QByteArray(100, 'x')), DecodeStatus::Ok) << format << " with trailing bytes";
        for (double part : {0.5, 0.9}) {
            const QByteArray cut = whole.left(static_cast<qsizetype>(whole.size() * part));
            EXPECT_EQ(image.DecodeData(cut), DecodeStatus::Damaged) << format << " cut at " << part;
            EXPECT_TRUE(image.IsNull());
        }
        // Cut inside its end marker. (A PNG cut there has all of its pixels: only the closing
        // chunk's checksum is missing, and it decodes.)
        if (QByteArray(format) != "png") {
            EXPECT_EQ(image.DecodeData(whole.left(whole.size() - 1)), DecodeStatus::Damaged) << format;
        }
    }
}

// Targets from 1 x 1 to the largest allowed convert; beyond it the command line refuses the
// size as a usage error before it reads any input.
TEST(TargetSizeTest, FromOnePixelToTheLimitAndAClearLineBeyond)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.png"));
    QImage picture(37, 21, QImage::Format_RGB32);
    picture.fill(qRgb(200, 30, 90));
    ASSERT_TRUE(picture.save(in));
    const QString out = dir.filePath(QStringLiteral("out.bmp"));
    const struct {
        qint64 width, height;
        bool converts;
    } cases[] = {
        {1, 1, true},           {1, 3, true},           {3, 1, true},           {16384, 16384, true},
        {16385, 16384, false},  {16384, 16385, false},  {65536, 65536, false},  {2147483647, 1, false},
        {1, 2147483647, false}, {2147483647, 2147483647, false},
    };
    for (const auto& c : cases) {
        QFile::remove(out);
        const auto r = RunCommand(kExe, {QStringLiteral("-s"), QStringLiteral("%1x%2").arg(c.width).arg(c.height),
                                         QStringLiteral("-d"), QStringLiteral("floyd-steinberg"), QStringLiteral("-o"),
                                         out, in});
        if (c.converts) {
            EXPECT_EQ(r.exitCode, 0) << c.width << "x" << c.height << ": " << r.err.toStdString();
            EXPECT_EQ(QImageReader(out).size(), QSize(static_cast<int>(c.width), static_cast<int>(c.height)));
        } else {
            EXPECT_EQ(r.exitCode, 2) << c.width << "x" << c.height;
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("zarvex-bitmap: size %1x%2 is over the limit (")
                                             .arg(c.width)
                                             .arg(c.height)))
                << r.err.toStdString();
            EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1);
            EXPECT_FALSE(QFile::exists(out)) << c.width << "x" << c.height;
        }
    }
    QFile::remove(out);
}

} // namespace
} // namespace zarvex
