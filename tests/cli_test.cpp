// zarvex-bitmap run as a build script runs it: exit statuses, messages and what it writes.

#include "conversion/conversion_job.h"
#include "imaging/encode.h"
#include "imaging/qt/qt_bridge.h"
#include "png_builder.h"
#include "reference_conversion.h"
#include "run_command.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarvex {
namespace {

using testing::ReadBytes;
using testing::RunCommand;
using testing::WriteBytes;

// ZARVEX_TEST_BITMAP_EXE runs these tests against another build of the program (an older one,
// to see which of them it fails).
const QString kExe = qEnvironmentVariable("ZARVEX_TEST_BITMAP_EXE", QStringLiteral(ZARVEX_BITMAP_EXE));

// A shell command line given as bytes, so that file names need not be UTF-8, run in dir with the
// program as $Z; its status and both output streams as bytes.
struct ShellResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ShellResult RunShell(const QString& dir, const QByteArray& line)
{
    QTemporaryDir capture;
    const QByteArray out = QFile::encodeName(capture.filePath(QStringLiteral("out")));
    const QByteArray err = QFile::encodeName(capture.filePath(QStringLiteral("err")));
    const QByteArray script = "cd '" + QFile::encodeName(dir) + "' && Z='" + QFile::encodeName(kExe) + "' && { " + line +
                              "\n} >'" + out + "' 2>'" + err + "' </dev/null";
    const int status = std::system(script.constData());
    ShellResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadBytes(QFile::decodeName(out));
    r.err = ReadBytes(QFile::decodeName(err));
    return r;
}

// The names in dir, as the bytes the file system holds.
QByteArrayList NamesIn(const QString& dir)
{
    QByteArrayList names;
    if (DIR* d = ::opendir(QFile::encodeName(dir).constData())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names << QByteArray(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        picture_ = testing::MakePicture(testing::PictureKind::Gradient, 37, 21, 3);
        ToQImage(testing::ToImage(picture_)).save(Path("in.png"));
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
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("zarvex-bitmap: ") + Path(name) + QStringLiteral(": File not found or invalid format ("))) << name;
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
    ToQImage(testing::ToImage(picture_)).save(Path("self.bmp"));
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
        ToQImage(testing::ToImage(testing::MakePicture(testing::PictureKind::Noise, 40 + k, 30, static_cast<std::uint32_t>(k))))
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
    EXPECT_EQ(r.err, QStringLiteral("zarvex-bitmap: %1: File not found or invalid format (no such file)\n"
                                    "zarvex-bitmap: %2: File not found or invalid format (no such file)\n"
                                    "zarvex-bitmap: %3: File not found or invalid format (no such file)\n")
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
    EXPECT_EQ(r.err, QStringLiteral("zarvex-bitmap: %1: the output %2 is also that of an earlier input; not overwritten\n"
                                    "zarvex-bitmap: %3: the output %4 is one of the inputs; not overwritten\n"
                                    "zarvex-bitmap: %4: the output %4 is the input itself; not overwritten\n"
                                    "zarvex-bitmap: %5: File not found or invalid format (no such file)\n")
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

// The options as a table of command lines, each run in a folder that holds in.png and old.bmp:
// the exit status, standard error exactly, and the files there afterwards.
TEST_F(CliTest, EachCommandLineGivesItsStatusMessageAndFiles)
{
    const QByteArray usage = "; see zarvex-bitmap --help\n";
    const struct {
        const char* line;
        int exitCode;
        QByteArray err;
        QByteArrayList files; // besides in.png and old.bmp
        const char* outContains = nullptr;
    } cases[] = {
        {"$Z -qs original -o o.bmp in.png", 0, "", {"o.bmp"}},
        {"$Z -qj4 -s33x7 -o o.bmp in.png", 0, "", {"o.bmp"}},
        {"$Z --pal tv --si=original --dith floyd-steinberg -o o.png in.png", 0, "", {"o.png"}},
        {"$Z -o o.bin -s 1x1 -- in.png", 0, "", {"o.bin"}},
        {"$Z -f h -o o.dat --symbol logo in.png", 0, "", {"o.dat"}},
        {"$Z -f bin -O out in.png && ls out", 0, "", {"out"}, "in.bin"},
        {"$Z -f h -o - in.png", 0, "", {}, "static const uint8_t in[19200]"},
        {"$Z -f h --symbol title -o - - < in.png", 0, "", {}, "static const uint8_t title[19200]"},
        // Standard input has no name: one must be given, or every such header would be "bitmap".
        {"$Z -f h -o - - < in.png", 2,
         "zarvex-bitmap: standard input has no file name to name the array after; give one with --symbol NAME" + usage, {}},
        {"$Z -f c -o - - < in.png", 2,
         "zarvex-bitmap: standard input has no file name to name the array after; give one with --symbol NAME" + usage, {}},
        {"$Z -o x.h - < in.png", 2,
         "zarvex-bitmap: standard input has no file name to name the array after; give one with --symbol NAME" + usage, {}},
        {"$Z -f bin -o x.bin - < in.png", 0, "", {"x.bin"}},
        {"$Z --symbol logo -f h -O out in.png old.bmp", 2,
         "zarvex-bitmap: --symbol names one array: give it with one INPUT" + usage, {}},
        {"$Z --symbol logo_ -o x.h in.png", 2,
         "zarvex-bitmap: --symbol 'logo_' cannot name the array: a name may not end with _ (its macro LOGO__WIDTH "
         "would hold __)" + usage, {}},
        // The C source defines the array with external linkage; --extern makes the header that declares it.
        {"$Z -o o.c in.png && cat o.c", 0, "", {"o.c"}, "\nconst uint8_t o[19200] O_ATTRIBUTE = {"},
        {"$Z -f C -o - in.png", 0, "", {}, "\nconst uint8_t in[19200] IN_ATTRIBUTE = {"},
        {"$Z --extern -f h -o - in.png", 0, "", {}, "\nextern const uint8_t in[19200]; /* IN_WIDTH * IN_HEIGHT */\n"},
        {"cp in.png 'sprite (1).png' && $Z -f h -O out 'sprite (1).png' && cat 'out/sprite (1).h'", 0, "",
         {"sprite (1).png"}, "\n#define SPRITE_1_WIDTH 160\n"},
        {"$Z -n -o old.bmp in.png", 0, "zarvex-bitmap: in.png: the output old.bmp exists; skipped (--no-clobber)\n", {}},
        {"$Z -nq -o old.bmp in.png", 0, "", {}},
        {"$Z -n -o new.bmp in.png", 0, "", {"new.bmp"}},
        {"$Z --o x.bmp in.png", 2, "zarvex-bitmap: option '--o' is ambiguous (--output, --output-dir)" + usage, {}},
        {"$Z --colour x in.png", 2, "zarvex-bitmap: unknown option '--colour'" + usage, {}},
        {"$Z -o a.bmp -o b.bmp in.png", 2, "zarvex-bitmap: option -o given twice" + usage, {}},
        {"$Z -s 99999x99999 in.png in.png", 2,
         "zarvex-bitmap: size 99999x99999 is over the limit (W and H from 1 to 67108863, W x H at most 268435456 "
         "pixels (16384 x 16384))" + usage, {}},
        {"$Z -O missing in.png", 2, "zarvex-bitmap: output folder missing does not exist" + usage, {}},
        {"$Z -q -O in.png in.png", 2, "zarvex-bitmap: output folder in.png is not a folder" + usage, {}},
        {"$Z -o - in.png", 2, "zarvex-bitmap: standard output (-o -) needs -f bmp, png, bin, h or c" + usage, {}},
        {"$Z -f bmp -o - in.png old.bmp", 2, "zarvex-bitmap: option -o takes one input; use -O for several" + usage, {}},
        {"$Z - < in.png", 2, "zarvex-bitmap: standard input (-) needs -o FILE, or -o - for standard output" + usage, {}},
        {"$Z -f gif -o - in.png", 2, "zarvex-bitmap: unknown format 'gif' (expected bmp, png, bin, h or c)" + usage, {}},
        {"$Z --symbol main -o x.h in.png", 2,
         "zarvex-bitmap: --symbol 'main' cannot name the array: it is a keyword, a name of <stdint.h> or "
         "<stddef.h>, main or a predefined macro" + usage, {}},
        // Palettes for drawing programs: the format is the file's extension's, whatever its case.
        {"$Z --export-palette vga -o art.gpl && head -2 art.gpl", 0, "", {"art.gpl"}, "GIMP Palette\nName: Zarvex VGA\n"},
        {"$Z --exp=tv -o art.ACT && wc -c < art.ACT", 0, "", {"art.ACT"}, "772"},
        {"$Z -q --export-palette tavo2 -o art.pal -o x.hex", 2,
         "zarvex-bitmap: option -o given twice" + usage, {}},
        {"$Z --export-palette vga", 2, "zarvex-bitmap: --export-palette needs -o FILE (.gpl, .pal, .act, .hex or .png)" + usage, {}},
        {"$Z --export-palette vga -o art.aco", 2,
         "zarvex-bitmap: --export-palette: 'art.aco' has no palette file extension (expected .gpl, .pal, .act, .hex or "
         ".png)" + usage, {}},
        {"$Z --export-palette vga -o art.gpl in.png", 2,
         "zarvex-bitmap: --export-palette takes no INPUT; it writes the palette to -o FILE" + usage, {}},
        {"$Z --export-palette vga -o gone/art.gpl", 1, "zarvex-bitmap: cannot save gone/art.gpl: No such file or directory\n", {}},
        {"$Z -q --export-palette vga -o gone/art.gpl", 1, "", {}},
        {"$Z -n --export-palette vga -o in.png", 0, "zarvex-bitmap: the output in.png exists; skipped (--no-clobber)\n", {}},
        // An output that no writer can write is refused with the reason before its input is read:
        // a missing input is not even looked at.
        {"$Z -o out/noext in.png", 1,
         "zarvex-bitmap: in.png: cannot save out/noext: the file name has no extension that names a format (such as "
         ".bmp, .png, .bin or .h; or give -f)\n", {}},
        {"$Z -o out/trailing. missing.png", 1,
         "zarvex-bitmap: missing.png: cannot save out/trailing.: the file name has no extension that names a format "
         "(such as .bmp, .png, .bin or .h; or give -f)\n", {}},
        {"$Z -o out/x.QQQ missing.png", 1, "zarvex-bitmap: missing.png: cannot save out/x.QQQ: no encoder writes .qqq files\n", {}},
        {"mkdir d.d && $Z -o d.d/name missing.png", 1,
         "zarvex-bitmap: missing.png: cannot save d.d/name: the file name has no extension that names a format "
         "(such as .bmp, .png, .bin or .h; or give -f)\n", {"d.d"}},
        // A name that starts with its only dot is all extension: it chooses the format, and its
        // base name is empty. An output named after it keeps the whole name instead.
        {"$Z -o .bmp in.png && head -c 2 .bmp", 0, "", {".bmp"}, "BM"},
        {"$Z -o .h in.png && cat .h", 0, "", {".h"}, "static const uint8_t bitmap[19200]"},
        {"$Z --export-palette vga -o .gpl && head -1 .gpl", 0, "", {".gpl"}, "GIMP Palette\n"},
        {"$Z -o out/.x missing.png", 1, "zarvex-bitmap: missing.png: cannot save out/.x: no encoder writes .x files\n", {}},
        {"cp in.png .png && $Z .png && head -c 2 .png.bmp", 0, "", {".png", ".png.bmp"}, "BM"},
        {"cp in.png .png && $Z -O out .png && ls -A out", 0, "", {".png"}, ".png.bmp\n"},
        {"cp in.png .png && $Z -f h -o - .png", 0, "", {".png"}, "static const uint8_t bitmap[19200]"},
        {"$Z --version", 0, "", {}, "zarvex-bitmap 1.0.0.1\n"},
        {"$Z --help", 0, "", {}, "  -f, --format FORMAT "},
        {"$Z --help > /dev/full", 1, "", {}},
        {"$Z --version > /dev/full", 1, "", {}},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        QFile::copy(Path("in.png"), dir.filePath(QStringLiteral("in.png")));
        WriteBytes(dir.filePath(QStringLiteral("old.bmp")), "old");
        QDir(dir.path()).mkdir(QStringLiteral("out"));
        const ShellResult r = RunShell(dir.path(), c.line);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.line << "\n" << r.err.constData();
        EXPECT_EQ(r.err, c.err) << c.line;
        QByteArrayList expected = c.files + QByteArrayList{"in.png", "old.bmp", "out"};
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(NamesIn(dir.path()), expected) << c.line;
        EXPECT_EQ(ReadBytes(dir.filePath(QStringLiteral("old.bmp"))), QByteArray("old")) << c.line;
        if (c.outContains != nullptr) {
            EXPECT_TRUE(r.out.contains(c.outContains)) << c.line << "\n" << r.out.left(300).constData();
        }
    }
}

// Outputs that are one file under different spellings (a linked folder, "..") are refused, and
// the refusal comes before anything else is reported or written.
TEST_F(CliTest, OutputsThatAreOneFileThroughLinksAreRefusedFirst)
{
    QDir(dir_.path()).mkpath(QStringLiteral("d/sub"));
    ASSERT_TRUE(QFile::link(Path("d"), Path("dl")));
    QFile::copy(Path("in.png"), Path("d/p.png"));
    QFile::copy(Path("in.png"), Path("d/sub/p.gif"));
    ToQImage(testing::ToImage(testing::MakePicture(testing::PictureKind::Noise, 20, 10, 9))).save(Path("d/p.jpg"), "JPEG");
    const ShellResult r = RunShell(dir_.path(), "$Z -j 2 gone.png d/p.png dl/p.jpg d/sub/../p.jpg");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "zarvex-bitmap: dl/p.jpg: the output dl/p.bmp is also that of an earlier input; not overwritten\n"
                     "zarvex-bitmap: d/sub/../p.jpg: the output d/sub/../p.bmp is also that of an earlier input; not overwritten\n"
                     "zarvex-bitmap: gone.png: File not found or invalid format (no such file)\n");
    // The PNG's result, not the JPEG's.
    const QByteArray fromPng = ReadBytes(Path("d/p.bmp"));
    ASSERT_EQ(RunShell(dir_.path(), "$Z -o alone.bmp d/p.png").exitCode, 0);
    EXPECT_EQ(fromPng, ReadBytes(Path("alone.bmp")));
}

// Any name the file system holds works as input and as output, and is printed back as it is,
// but for control characters, which are escaped so that one message stays one line.
TEST_F(CliTest, FileNamesAreTheirBytesAndControlCharactersAreEscaped)
{
    const QByteArray latin1 = "lat\xe9";
    {
        QFile in(Path("in.png"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray png = in.readAll();
        for (const QByteArray& name : {latin1 + ".png", QByteArray("esc\x1b[31m.png")}) {
            QFile out;
            const int fd = ::open((QFile::encodeName(dir_.path()) + '/' + name).constData(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
            out.write(png);
        }
    }
    QDir(dir_.path()).mkdir(QStringLiteral("out"));
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const QByteArray env = QByteArray("LC_ALL=") + locale + " ";
        ShellResult r = RunShell(dir_.path(), env + "$Z '" + latin1 + ".png' && $Z -o 'o\xff.png' '" + latin1 +
                                                  ".png' && $Z -O out '" + latin1 + ".png'");
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_TRUE(NamesIn(dir_.path()).contains(latin1 + ".bmp"));
        EXPECT_TRUE(NamesIn(dir_.path()).contains("o\xff.png"));
        EXPECT_EQ(NamesIn(Path("out")), QByteArrayList{latin1 + ".bmp"});
        // Printed back byte for byte.
        r = RunShell(dir_.path(), env + "mkdir -p 'd" + latin1 + ".bmp' && $Z -o 'd" + latin1 + ".bmp' '" + latin1 + ".png'");
        EXPECT_EQ(r.err, "zarvex-bitmap: " + latin1 + ".png: cannot save d" + latin1 + ".bmp: Is a directory\n");
        r = RunShell(dir_.path(), env + "$Z -O out \"$(printf 'no\\nsuch\\033[2J\\302\\233.png')\" 'esc\x1b[31m.png'");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "zarvex-bitmap: no\\nsuch\\x1b[2J\\xc2\\x9b.png: File not found or invalid format (no such file)\n");
        // A lone CSI byte, and a right-to-left override that would show the name reversed.
        r = RunShell(dir_.path(), env + "$Z -O out \"$(printf 'csi\\233[2J\\342\\200\\256gnp.exe')\"");
        EXPECT_EQ(r.err, "zarvex-bitmap: csi\\x9b[2J\\xe2\\x80\\xaegnp.exe: File not found or invalid format (no such file)\n");
        EXPECT_TRUE(NamesIn(Path("out")).contains("esc\x1b[31m.bmp"));
        QFile::remove(Path("out/esc\x1b[31m.bmp"));
    }
    RunShell(dir_.path(), "rm -rf -- *"); // QTemporaryDir cannot name what is not UTF-8
}

// A picture read from a pipe and written to one gives the bytes of the file route.
TEST_F(CliTest, StandardInputAndOutputGiveTheBytesOfTheFileRoute)
{
    for (const char* format : {"bmp", "png", "bin", "h"}) {
        SCOPED_TRACE(format);
        const QByteArray f(format);
        ASSERT_EQ(RunShell(dir_.path(), "$Z -s 160x120 -p vga -d floyd-steinberg -o file." + f + " in.png").exitCode, 0);
        const ShellResult piped =
            RunShell(dir_.path(), "cat in.png | $Z -s 160x120 -p vga -d floyd-steinberg -f " + f + " --symbol file -o - -");
        ASSERT_EQ(piped.exitCode, 0) << piped.err.constData();
        EXPECT_EQ(piped.out, ReadBytes(Path(("file." + f).constData())));
        // Standard input redirected from the file, the output through -f onto another extension.
        ASSERT_EQ(RunShell(dir_.path(), "$Z -s 160x120 -p vga -d floyd-steinberg -f " + f +
                                            " --symbol file -o other.dat - < in.png")
                      .exitCode,
                  0);
        EXPECT_EQ(ReadBytes(Path("other.dat")), ReadBytes(Path(("file." + f).constData())));
    }
    const ShellResult bad = RunShell(dir_.path(), "echo nonsense | $Z -f bmp -o - -");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "zarvex-bitmap: -: File not found or invalid format (not a picture the decoder reads)\n");
    EXPECT_TRUE(bad.out.isEmpty());
}

// --transparent keys a sprite's transparent pixels read from a file, a pipe or a redirect, at
// its own size and scaled; an opaque picture gives the bytes it gives without the option.
TEST_F(CliTest, ATransparentIndexKeysTheSpritesBorderByEveryInputRoute)
{
    // A 13 x 7 sprite of random colours with a transparent border whose colour is vivid.
    QImage sprite(13, 7, QImage::Format_ARGB32);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            const bool border = x == 0 || y == 0 || x == 12 || y == 6;
            sprite.setPixel(x, y, border ? qRgba(250, 30, 220, 0) : qRgb((x * 53 + y * 17) & 0xFF, (x * 29) & 0xFF, (y * 71) & 0xFF));
        }
    ASSERT_TRUE(sprite.save(Path("sprite.png")));
    // VGA leaves index 1 black and unused: only the key can put it there.
    const QByteArray options = "-p vga -d floyd-steinberg --transparent 1 -f bin ";
    ASSERT_EQ(RunShell(dir_.path(), "$Z -s original " + options + "-o own.bin sprite.png").exitCode, 0);
    const QByteArray own = ReadBytes(Path("own.bin"));
    ASSERT_EQ(own.size(), 13 * 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            const bool border = x == 0 || y == 0 || x == 12 || y == 6;
            EXPECT_EQ(own[y * 13 + x] == 1, border) << x << "," << y;
        }
    for (const char* size : {"original", "6x4", "30x15"}) {
        SCOPED_TRACE(size);
        const QByteArray s = QByteArray("-s ") + size + ' ';
        ASSERT_EQ(RunShell(dir_.path(), "$Z " + s + options + "-o file.bin sprite.png").exitCode, 0);
        const QByteArray file = ReadBytes(Path("file.bin"));
        EXPECT_EQ(file[0], 1) << "a corner of the border is transparent at every size";
        const ShellResult piped = RunShell(dir_.path(), "cat sprite.png | $Z " + s + options + "-o - -");
        ASSERT_EQ(piped.exitCode, 0) << piped.err.constData();
        EXPECT_EQ(piped.out, file);
        ASSERT_EQ(RunShell(dir_.path(), "$Z " + s + options + "-o redirected.bin - < sprite.png").exitCode, 0);
        EXPECT_EQ(ReadBytes(Path("redirected.bin")), file);

        // The opaque picture of the fixture, with and without the key.
        ASSERT_EQ(RunShell(dir_.path(), "$Z " + s + "-p tv -d sierra-2-4a -o plain.bmp in.png").exitCode, 0);
        ASSERT_EQ(RunShell(dir_.path(), "$Z " + s + "-p tv -d sierra-2-4a --transparent 200 -o keyed.bmp in.png").exitCode, 0);
        EXPECT_EQ(ReadBytes(Path("keyed.bmp")), ReadBytes(Path("plain.bmp")));
    }
    const ShellResult bad = RunShell(dir_.path(), "$Z --transparent 256 sprite.png");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("transparent index '256' is out of range (0 to 255)")) << bad.err.constData();
}

// Each reason an input cannot be read, in its words after the phrase scripts match.
TEST_F(CliTest, AFailedInputSaysWhy)
{
    WriteBytes(Path("text.png"), "not a picture");
    WriteBytes(Path("cut.png"), ReadBytes(Path("in.png")).left(60));
    WriteBytes(Path("empty.bmp"), QByteArray());
    QDir(dir_.path()).mkdir(QStringLiteral("folder.png"));
    // A PNG whose header claims 20000 x 20000 pixels.
    const QByteArray png = ReadBytes(Path("in.png"));
    WriteBytes(Path("lying.png"), testing::kPngSignatureBytes +
                                      testing::PngChunk("IHDR", testing::PngHeaderFields(20000, 20000, 8, 2)) +
                                      testing::PngChunk("IDAT", testing::ZlibStream(QByteArray(64, '\0'))) +
                                      testing::PngChunk("IEND", {}));
    WriteBytes(Path("locked.png"), png);
    QFile::setPermissions(Path("locked.png"), QFileDevice::WriteOwner);
    // Drawings: 300 full-size circles at 2000 x 2000 fill more pixels than any drawing may, and
    // text is not drawn.
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"2000\">";
    WriteBytes(Path("busy.svg"), svg + QByteArray("<circle cx=\"9\" cy=\"9\" r=\"3000\"/>").repeated(300) + "</svg>");
    WriteBytes(Path("words.svg"), svg + "<text y=\"50\">words</text></svg>");
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"gone.png", "no such file"},
        {"folder.png", "is a folder"},
        {"empty.bmp", "empty file"},
        {"text.png", "not a picture the decoder reads"},
        {"cut.png", "truncated or damaged data"},
        {"lying.png", "the picture claims 20000 x 20000 pixels, over the limit of 268435456 pixels"},
        {"locked.png", "permission denied"},
        {"busy.svg", "a drawing too complex to render"},
        {"words.svg", "a drawing with text, dashed lines or embedded pictures"},
    };
    for (const auto& c : cases) {
        if (QByteArray(c.name) == "locked.png" && ::geteuid() == 0)
            continue; // the superuser reads any file
        const ShellResult r = RunShell(dir_.path(), QByteArray("$Z -o out.bmp ") + c.name);
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.err, "zarvex-bitmap: " + QByteArray(c.name) + ": File not found or invalid format (" + c.reason + ")\n");
        EXPECT_FALSE(QFile::exists(Path("out.bmp")));
    }
}

// The command line opens Qt's readers and writers, and the TIFF reader, as modules on first need.
// A copy of the program without them still converts what its own readers read; a picture or an
// output that needs a module fails with that module's file and the system's reason, and the
// batch goes on.
TEST_F(CliTest, WithoutItsModulesOnlyThePicturesAndOutputsOfTheModulesFail)
{
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("bin")));
    const QString copy = Path("bin/zarvex-bitmap");
    ASSERT_TRUE(QFile::copy(kExe, copy));
    // A 1 x 1 GIF, and a 24-bit BMP (Qt's writer stores a 32-bit picture so); our own readers
    // read neither.
    WriteBytes(Path("one.gif"), QByteArray::fromHex("47494638396101000100800000ffffff0000002c00000000010001000002"
                                                    "024401003b"));
    ASSERT_TRUE(ToQImage(testing::ToImage(picture_)).save(Path("wide.bmp")));
    ASSERT_EQ(ReadBytes(Path("wide.bmp")).mid(28, 2), QByteArray("\x18\x00", 2)); // 24 bits a pixel
    // A grey TIFF, which the TIFF reader reads: it is in a module of its own, missing too.
    QImage grey(3, 2, QImage::Format_Grayscale8);
    grey.fill(100);
    ASSERT_TRUE(grey.save(Path("grey.tif"), "tiff"));

    const auto r = RunCommand(copy, {QStringLiteral("-f"), QStringLiteral("bin"), Path("one.gif"), Path("in.png"),
                                     Path("wide.bmp"), Path("grey.tif")});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(Path("in.bin")));
    EXPECT_FALSE(QFile::exists(Path("one.bin")));
    EXPECT_FALSE(QFile::exists(Path("wide.bin")));
    EXPECT_FALSE(QFile::exists(Path("grey.bin")));
    const auto notLoaded = [&](const char* fromBin) {
        return QFile::encodeName(QDir::cleanPath(Path("bin/") + QLatin1String(fromBin))) +
               ", which could not be loaded: cannot open shared object file: No such file or directory";
    };
    const QByteArray why = notLoaded(ZARVEX_QT_FORMATS_MODULE);
    EXPECT_EQ(r.err, "zarvex-bitmap: " + QFile::encodeName(Path("one.gif")) +
                         ": File not found or invalid format (the reader of this kind of picture is in " + why + ")\n" +
                         "zarvex-bitmap: " + QFile::encodeName(Path("wide.bmp")) +
                         ": File not found or invalid format (the reader of this kind of picture is in " + why + ")\n" +
                         "zarvex-bitmap: " + QFile::encodeName(Path("grey.tif")) +
                         ": File not found or invalid format (the reader of this kind of picture is in " +
                         notLoaded(ZARVEX_TIFF_READER_MODULE) + ")\n");

    // An output that only Qt's writers write.
    const auto saved = RunCommand(copy, {QStringLiteral("-o"), Path("out.jpg"), Path("in.png")});
    EXPECT_EQ(saved.exitCode, 1);
    EXPECT_EQ(saved.err, "zarvex-bitmap: " + QFile::encodeName(Path("in.png")) + ": cannot save " +
                             QFile::encodeName(Path("out.jpg")) + ": no encoder writes .jpg files (the image writers are in " +
                             why + ")\n");
    EXPECT_FALSE(QFile::exists(Path("out.jpg")));

    // The program beside its modules reads and writes them all.
    const auto whole = RunCommand(kExe, {QStringLiteral("-o"), Path("out.jpg"), Path("wide.bmp")});
    EXPECT_EQ(whole.exitCode, 0) << whole.err.toStdString();
    EXPECT_TRUE(QFile::exists(Path("out.jpg")));
    const auto tiff = RunCommand(kExe, {QStringLiteral("-f"), QStringLiteral("bin"), Path("grey.tif")});
    EXPECT_EQ(tiff.exitCode, 0) << tiff.err.toStdString();
    EXPECT_TRUE(QFile::exists(Path("grey.bin")));
}

// Everything the program writes to a terminal of the given width, run with TERM set to term.
QByteArray RunOnTerminal(const QStringList& arguments, int columns, const char* term)
{
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        ::setenv("TERM", term, 1);
        testing::ExecInChild(kExe, arguments);
    }
    QByteArray all;
    if (pid < 0)
        return all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) // ends with EIO once the child is gone
        all.append(buffer, n);
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return all;
}

// The progress line never fills a terminal's width, so it never wraps into stale lines, and a
// terminal that cannot move its cursor gets none.
TEST_F(CliTest, TheProgressLineFitsTheTerminalAndIsLeftOutOnADumbOne)
{
    QDir(dir_.path()).mkdir(QStringLiteral("out"));
    QStringList arguments = {QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("-O"), Path("out")};
    for (int k = 0; k < 5; ++k) {
        const QString name = Path("a-rather-long-picture-name-that-will-not-fit-\u00e9\u00e9\u00e9-%1.png").arg(k);
        QFile::copy(Path("in.png"), name);
        arguments << name;
    }
    const QByteArray shown = RunOnTerminal(arguments, 40, "xterm");
    ASSERT_TRUE(shown.contains("[1/5] ")) << shown.constData();
    for (QByteArray line : shown.split('\r')) {
        line.replace("\033[K", "");
        EXPECT_FALSE(line.contains('\n')) << line.constData(); // no failure lines either
        EXPECT_LT(QString::fromUtf8(line).size(), 40) << line.constData();
    }
    const QByteArray dumb = RunOnTerminal(arguments, 40, "dumb");
    EXPECT_TRUE(dumb.isEmpty()) << dumb.constData();
}

// Binary output is not written to a terminal; a header or a C source, which are text, are.
TEST_F(CliTest, BinaryOutputIsNotWrittenToATerminal)
{
    const QByteArray refused = RunOnTerminal({QStringLiteral("-f"), QStringLiteral("bmp"), QStringLiteral("-o"),
                                              QStringLiteral("-"), Path("in.png")},
                                             80, "xterm");
    EXPECT_TRUE(refused.startsWith("zarvex-bitmap: -o - would write binary bmp data to the terminal")) << refused.constData();
    EXPECT_FALSE(refused.contains("BM"));
    const QByteArray header = RunOnTerminal({QStringLiteral("-f"), QStringLiteral("h"), QStringLiteral("-o"),
                                             QStringLiteral("-"), Path("in.png")},
                                            80, "xterm");
    EXPECT_TRUE(header.contains("static const uint8_t in[19200]")) << header.left(200).constData();
    const QByteArray source = RunOnTerminal({QStringLiteral("-f"), QStringLiteral("c"), QStringLiteral("-o"),
                                             QStringLiteral("-"), Path("in.png")},
                                            80, "xterm");
    EXPECT_TRUE(source.contains("\nconst uint8_t in[19200] IN_ATTRIBUTE = {")) << source.left(200).constData();
}

// With no thread to be had (a process limit of one for the user), a batch with -j 4 still ends:
// the pool counts a worker whose thread never started as running, so the program does the work
// on its own thread instead of waiting for it; -q keeps it silent.
TEST_F(CliTest, ABatchEndsWhenNoWorkerThreadCanStart)
{
    // The limit counts every process of the user, so the run needs a user that has none: root
    // runs it as nobody.
    if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/setpriv")) ||
        !QFile::exists(QStringLiteral("/usr/bin/prlimit")))
        GTEST_SKIP() << "needs root, setpriv and prlimit to run as a user without other processes";
    const QByteArray asNobody = "timeout 20 setpriv --reuid=nobody --regid=nogroup --clear-groups prlimit --nproc=1 ";
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    if (RunShell(dir_.path(), asNobody + "$Z --version").exitCode != 0)
        GTEST_SKIP() << "nobody cannot run the program from this build folder";
    for (const char* name : {"b.png", "c.png", "d.png"})
        QFile::copy(Path("in.png"), Path(name));
    QDir(dir_.path()).mkdir(QStringLiteral("out"));
    QFile::setPermissions(Path("out"), QFile::permissions(dir_.path()));
    const ShellResult r = RunShell(dir_.path(), asNobody + "$Z -j 4 -s original -O out in.png b.png c.png d.png");
    EXPECT_EQ(r.exitCode, 0) << "124: it hung\n" << r.err.constData();
    EXPECT_EQ(NamesIn(Path("out")), (QByteArrayList{"b.bmp", "c.bmp", "d.bmp", "in.bmp"}));
    // Under -q not even Qt's word about the threads it could not start is printed.
    QDir(dir_.path()).mkdir(QStringLiteral("quiet"));
    QFile::setPermissions(Path("quiet"), QFile::permissions(dir_.path()));
    const ShellResult quiet = RunShell(dir_.path(), asNobody + "$Z -q -j 4 -s original -O quiet in.png b.png c.png d.png");
    EXPECT_EQ(quiet.exitCode, 0) << "124: it hung";
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.constData();
    for (const char* name : {"b.bmp", "c.bmp", "d.bmp", "in.bmp"})
        EXPECT_EQ(ReadBytes(Path("quiet/") + QLatin1String(name)), ReadBytes(Path("out/") + QLatin1String(name))) << name;
}

} // namespace
} // namespace zarvex
