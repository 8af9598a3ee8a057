// zarvex-bitmap run as a build script runs it: exit statuses, messages and what it writes.

#include "conversion/conversion_job.h"
#include "imaging/encode.h"
#include "reference_conversion.h"
#include "run_command.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QDir>

namespace zarvex {
namespace {

using testing::ReadBytes;
using testing::RunCommand;
using testing::WriteBytes;

const QString kExe = QStringLiteral(ZARVEX_BITMAP_EXE);

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        picture_ = testing::MakePicture(testing::PictureKind::Gradient, 37, 21, 3);
        testing::ToImage(picture_).ToQImage().save(Path("in.png"));
    }
    QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
    QStringList Files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir dir_;
    testing::Picture picture_;
};

TEST_F(CliTest, ConvertsAtItsOwnSizeExactlyAsTheEngineDoes)
{
    const struct {
        const char* palette;
        PaletteMode mode;
        const char* dither;
        DitherMode ditherMode;
    } cases[] = {
        {"tavo2", PaletteMode::Tavo2, "none", DitherMode::None},
        {"vga", PaletteMode::Vga, "floyd-steinberg", DitherMode::FloydSteinberg},
        {"tv", PaletteMode::Tv, "sierra-2-4a", DitherMode::Sierra24A},
    };
    for (const auto& c : cases) {
        const auto r = RunCommand(kExe, {QStringLiteral("--size"), QStringLiteral("original"), QStringLiteral("-p"),
                                         QString::fromLatin1(c.palette), QStringLiteral("-d"),
                                         QString::fromLatin1(c.dither), QStringLiteral("-o"), Path("out.bmp"), Path("in.png")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty());
        const QByteArray bmp = ReadBytes(Path("out.bmp"));
        const auto expected = testing::ReferenceConversion(picture_, c.mode, c.ditherMode);
        const int stride = (picture_.width + 3) / 4 * 4;
        ASSERT_EQ(bmp.size(), 1078 + stride * picture_.height);
        for (int y = 0; y < picture_.height; ++y)
            for (int x = 0; x < picture_.width; ++x)
                ASSERT_EQ(static_cast<std::uint8_t>(bmp[1078 + (picture_.height - 1 - y) * stride + x]),
                          expected[static_cast<std::size_t>(y) * picture_.width + x])
                    << c.palette << " " << x << "," << y;
    }
}

TEST_F(CliTest, DefaultOutputIsBesideTheInputAtTheDefaultSize)
{
    const auto r = RunCommand(kExe, {Path("in.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QImage out(Path("in.bmp"));
    EXPECT_EQ(out.size(), QSize(160, 120));
    EXPECT_EQ(out.format(), QImage::Format_Indexed8);
}

TEST_F(CliTest, BadInputsAreReportedAndWriteNothing)
{
    WriteBytes(Path("text.png"), "not a picture");
    WriteBytes(Path("cut.png"), ReadBytes(Path("in.png")).left(60));
    WriteBytes(Path("zero.bmp"), QByteArray());
    for (const char* name : {"missing.png", "text.png", "cut.png", "zero.bmp"}) {
        const auto r = RunCommand(kExe, {QStringLiteral("-o"), Path("out.bmp"), Path(name)});
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_TRUE(r.err.startsWith(Path(name) + QStringLiteral(": File not found or invalid format ("))) << name;
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << name;
        EXPECT_FALSE(QFile::exists(Path("out.bmp"))) << name;
    }
    // The good inputs among bad ones still convert, and the status says that one failed.
    const auto r = RunCommand(kExe, {QStringLiteral("-O"), Path("."), Path("missing.png"), Path("in.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(QFile::exists(Path("in.bmp")));
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndOneLine)
{
    for (const QStringList& args : {QStringList{QStringLiteral("-p"), QStringLiteral("ega"), Path("in.png")},
                                    QStringList{QStringLiteral("-d"), QStringLiteral("random"), Path("in.png")},
                                    QStringList{QStringLiteral("-s"), QStringLiteral("axb"), Path("in.png")},
                                    QStringList{}}) {
        const auto r = RunCommand(kExe, args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("--help")));
    }
    EXPECT_TRUE(Files() == QStringList{QStringLiteral("in.png")});
}

TEST_F(CliTest, NeverOverwritesAnInput)
{
    // in.bmp beside in.png would be the default output of in.bmp itself.
    testing::ToImage(picture_).ToQImage().save(Path("self.bmp"));
    const QByteArray before = ReadBytes(Path("self.bmp"));
    const auto r = RunCommand(kExe, {Path("self.bmp")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("is the input itself")));
    EXPECT_EQ(ReadBytes(Path("self.bmp")), before);
    // Reached through another spelling of the same path.
    const auto r2 = RunCommand(kExe, {QStringLiteral("-o"), dir_.path() + QStringLiteral("/./self.bmp"), Path("self.bmp")});
    EXPECT_EQ(r2.exitCode, 1);
    EXPECT_EQ(ReadBytes(Path("self.bmp")), before);
}

TEST_F(CliTest, ParallelJobsWriteTheSameBytes)
{
    QStringList inputs;
    for (int k = 0; k < 12; ++k) {
        const QString name = dir_.filePath(QStringLiteral("p%1.png").arg(k));
        testing::ToImage(testing::MakePicture(testing::PictureKind::Noise, 40 + k, 30, static_cast<std::uint32_t>(k)))
            .ToQImage()
            .save(name);
        inputs << name;
    }
    QDir(dir_.path()).mkdir(QStringLiteral("one"));
    QDir(dir_.path()).mkdir(QStringLiteral("many"));
    const QStringList common = {QStringLiteral("-s"), QStringLiteral("original"), QStringLiteral("-d"),
                                QStringLiteral("floyd-steinberg"), QStringLiteral("-p"), QStringLiteral("tv")};
    ASSERT_EQ(RunCommand(kExe, common + QStringList{QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("-O"),
                                                    Path("one")} + inputs).exitCode, 0);
    ASSERT_EQ(RunCommand(kExe, common + QStringList{QStringLiteral("-j"), QStringLiteral("6"), QStringLiteral("-O"),
                                                    Path("many")} + inputs).exitCode, 0);
    for (int k = 0; k < 12; ++k) {
        const QString name = QStringLiteral("p%1.bmp").arg(k);
        const QByteArray one = ReadBytes(Path("one/") + name);
        ASSERT_FALSE(one.isEmpty());
        EXPECT_EQ(one, ReadBytes(Path("many/") + name)) << name.toStdString();
    }
}

TEST_F(CliTest, FailuresAreReportedInInputOrderOrNotAtAllWhenQuiet)
{
    const QStringList inputs = {Path("gone1.png"), Path("in.png"), Path("gone2.png"), Path("gone3.png")};
    const auto r = RunCommand(kExe, QStringList{QStringLiteral("-j"), QStringLiteral("4"), QStringLiteral("-O"),
                                                dir_.path()} + inputs);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, QStringLiteral("%1: File not found or invalid format (no such file)\n"
                                    "%2: File not found or invalid format (no such file)\n"
                                    "%3: File not found or invalid format (no such file)\n")
                         .arg(inputs[0], inputs[2], inputs[3]));
    const auto quiet = RunCommand(kExe, QStringList{QStringLiteral("-q"), QStringLiteral("-O"), dir_.path()} + inputs);
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_TRUE(quiet.err.isEmpty());
}

TEST_F(CliTest, OutputsThatCollideAreRefusedInInputOrderWhileTheOthersConvert)
{
    for (const char* sub : {"a", "b", "out"})
        QDir(dir_.path()).mkdir(QString::fromLatin1(sub));
    for (const char* name : {"a/p.png", "b/p.png", "s.png"})
        QFile::copy(Path("in.png"), Path(name));
    WriteBytes(Path("out/s.bmp"), "kept as it is");
    const QStringList inputs = {Path("a/p.png"), Path("b/p.png"), Path("s.png"), Path("out/s.bmp"), Path("gone.png")};
    const auto r = RunCommand(kExe, QStringList{QStringLiteral("-j"), QStringLiteral("3"), QStringLiteral("-O"),
                                                Path("out")} + inputs);
    EXPECT_EQ(r.exitCode, 1);
    const QString p = QDir(Path("out")).filePath(QStringLiteral("p.bmp"));
    const QString s = QDir(Path("out")).filePath(QStringLiteral("s.bmp"));
    EXPECT_EQ(r.err, QStringLiteral("%1: the output %2 is also that of an earlier input; not overwritten\n"
                                    "%3: the output %4 is one of the inputs; not overwritten\n"
                                    "%4: the output %4 is the input itself; not overwritten\n"
                                    "%5: File not found or invalid format (no such file)\n")
                         .arg(inputs[1], p, inputs[2], s, inputs[4]));
    EXPECT_FALSE(ReadBytes(p).isEmpty());
    EXPECT_EQ(ReadBytes(s), QByteArray("kept as it is"));
}

TEST_F(CliTest, AnInputMayStartWithADash)
{
    QFile::copy(Path("in.png"), Path("-dash ünïcode.png"));
    const auto r = RunCommand(kExe, {QStringLiteral("--"), QStringLiteral("-dash ünïcode.png")}, dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(Path("-dash ünïcode.bmp")));
}

} // namespace
} // namespace zarvex
