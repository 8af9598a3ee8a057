#include "conversion/palette.h"
#include "imaging/palette_files.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zarvex {
namespace {

using testing::ReadBytes;

// ---- Readers written from each format's description, independent of the writers ---------------

// One entry as read back from a file, with the name the file gives it (where it names entries).
struct ReadEntry {
    int red = -1, green = -1, blue = -1;
    QByteArray name;
};
using ReadBack = QList<ReadEntry>;

QList<QByteArray> Lines(const QByteArray& text, const char* ending)
{
    QList<QByteArray> lines = text.split('\n');
    EXPECT_TRUE(text.endsWith('\n')) << "the last line ends";
    lines.removeLast();
    for (QByteArray& line : lines) {
        if (QByteArray(ending) == "\r\n") {
            EXPECT_TRUE(line.endsWith('\r')) << line.constData();
            line.chop(1);
        }
        EXPECT_FALSE(line.contains('\r')) << line.constData();
    }
    return lines;
}

int Channel(const QByteArray& text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    EXPECT_TRUE(ok && v >= 0 && v <= 255) << text.constData();
    return v;
}

// GIMP: "GIMP Palette", then "Name:" and "Columns:" lines and comments, then "R G B<TAB>name".
ReadBack ReadGimp(const QByteArray& bytes)
{
    const QList<QByteArray> lines = Lines(bytes, "\n");
    EXPECT_GE(lines.size(), 4);
    EXPECT_EQ(lines.value(0), "GIMP Palette");
    EXPECT_TRUE(lines.value(1).startsWith("Name: "));
    EXPECT_EQ(lines.value(2), "Columns: 16");
    ReadBack entries;
    for (qsizetype i = 3; i < lines.size(); ++i) {
        if (lines[i].startsWith('#'))
            continue;
        const qsizetype tab = lines[i].indexOf('\t');
        EXPECT_GT(tab, 0) << lines[i].constData();
        const QList<QByteArray> rgb = lines[i].left(tab).simplified().split(' ');
        EXPECT_EQ(rgb.size(), 3) << lines[i].constData();
        if (rgb.size() != 3)
            continue;
        entries.append({Channel(rgb[0]), Channel(rgb[1]), Channel(rgb[2]), lines[i].mid(tab + 1)});
    }
    return entries;
}

// JASC-PAL: the magic line, the version 0100, the count, then "R G B", every line ended by CRLF.
ReadBack ReadJasc(const QByteArray& bytes)
{
    const QList<QByteArray> lines = Lines(bytes, "\r\n");
    EXPECT_GE(lines.size(), 3);
    EXPECT_EQ(lines.value(0), "JASC-PAL");
    EXPECT_EQ(lines.value(1), "0100");
    EXPECT_EQ(lines.value(2), "256");
    ReadBack entries;
    for (qsizetype i = 3; i < lines.size(); ++i) {
        const QList<QByteArray> rgb = lines[i].split(' ');
        EXPECT_EQ(rgb.size(), 3) << lines[i].constData();
        if (rgb.size() == 3)
            entries.append({Channel(rgb[0]), Channel(rgb[1]), Channel(rgb[2]), {}});
    }
    return entries;
}

// Adobe colour table, extended form: 256 RGB triples, then the big-endian colour count (256) and
// transparent index (0xFFFF, none).
ReadBack ReadAct(const QByteArray& bytes)
{
    EXPECT_EQ(bytes.size(), 772);
    if (bytes.size() != 772)
        return {};
    const auto u8 = [&bytes](qsizetype at) { return static_cast<int>(static_cast<std::uint8_t>(bytes[at])); };
    EXPECT_EQ(u8(768) << 8 | u8(769), 256) << "colour count";
    EXPECT_EQ(u8(770) << 8 | u8(771), 0xFFFF) << "no transparent index";
    ReadBack entries;
    for (int i = 0; i < 256; ++i)
        entries.append({u8(3 * i), u8(3 * i + 1), u8(3 * i + 2), {}});
    return entries;
}

// One RRGGBB a line, six hex digits, nothing else.
ReadBack ReadHex(const QByteArray& bytes)
{
    ReadBack entries;
    for (const QByteArray& line : Lines(bytes, "\n")) {
        EXPECT_EQ(line.size(), 6) << line.constData();
        bool ok = false;
        const unsigned rgb = line.toUInt(&ok, 16);
        EXPECT_TRUE(ok) << line.constData();
        entries.append({int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF), {}});
    }
    return entries;
}

// The swatch through Qt's own PNG reader: indexed, 16 x 16, and pixel (i % 16, i / 16) holding
// index i. The entry is the colour-table entry, as a program reading the image's palette sees it.
ReadBack ReadSwatch(const QByteArray& bytes)
{
    const QImage image = QImage::fromData(bytes, "PNG");
    EXPECT_EQ(image.format(), QImage::Format_Indexed8);
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_EQ(image.colorCount(), 256);
    if (image.format() != QImage::Format_Indexed8 || image.size() != QSize(16, 16) || image.colorCount() != 256)
        return {};
    ReadBack entries;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(image.pixelIndex(i % 16, i / 16), i);
        const QRgb c = image.color(i);
        EXPECT_EQ(qAlpha(c), 255);
        entries.append({qRed(c), qGreen(c), qBlue(c), {}});
    }
    return entries;
}

struct FormatCase {
    const char* fileName;
    PaletteFileFormat format;
    ReadBack (*read)(const QByteArray&);
    bool namesEntries;
};

const FormatCase kFormats[] = {
    {"art.gpl", PaletteFileFormat::Gimp, ReadGimp, true},
    {"art.pal", PaletteFileFormat::Jasc, ReadJasc, false},
    {"art.act", PaletteFileFormat::Act, ReadAct, false},
    {"art.hex", PaletteFileFormat::Hex, ReadHex, false},
    {"art.png", PaletteFileFormat::Swatch, ReadSwatch, false},
};

const char* ModeName(PaletteMode mode)
{
    return mode == PaletteMode::Tavo2 ? "tavo2" : mode == PaletteMode::Vga ? "vga" : "tv";
}

class PaletteFileTest : public ::testing::TestWithParam<std::tuple<FormatCase, PaletteMode>> {};

// Saved to disk and read back, every format gives the palette table's 256 entries in index
// order: drawing with entry i gives index i, the black duplicates of VGA and TV included.
TEST_P(PaletteFileTest, ReadsBackAsThePaletteInIndexOrder)
{
    const auto& [c, mode] = GetParam();
    Palette palette;
    BuildPalette(mode, palette);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QString::fromLatin1(c.fileName)));
    ASSERT_EQ(PaletteFileFormatFor(path), c.format);
    const SaveResult saved = SavePaletteFile(palette, QStringLiteral("Zarvex ") + QLatin1String(ModeName(mode)), path);
    ASSERT_TRUE(saved.ok()) << saved.systemMessage.toStdString();

    const ReadBack entries = c.read(ReadBytes(path));
    ASSERT_EQ(entries.size(), 256);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].red, palette[i].red);
        EXPECT_EQ(entries[i].green, palette[i].green);
        EXPECT_EQ(entries[i].blue, palette[i].blue);
        if (c.namesEntries) {
            EXPECT_EQ(entries[i].name, "Index " + QByteArray::number(i));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllFormatsAllPalettes, PaletteFileTest,
    ::testing::Combine(::testing::ValuesIn(kFormats),
                       ::testing::Values(PaletteMode::Tavo2, PaletteMode::Vga, PaletteMode::Tv)),
    [](const auto& info) {
        std::string name = std::get<0>(info.param).fileName + 4;
        return name + "_" + ModeName(std::get<1>(info.param));
    });

TEST(PaletteFileFormatTest, ChosenByTheExtensionWithoutRegardToCase)
{
    EXPECT_EQ(PaletteFileFormatFor("a/b.GPL"), PaletteFileFormat::Gimp);
    EXPECT_EQ(PaletteFileFormatFor("x.Pal"), PaletteFileFormat::Jasc);
    EXPECT_EQ(PaletteFileFormatFor("x.tar.act"), PaletteFileFormat::Act);
    EXPECT_EQ(PaletteFileFormatFor("x.HEX"), PaletteFileFormat::Hex);
    EXPECT_EQ(PaletteFileFormatFor("x.png"), PaletteFileFormat::Swatch);
    for (const char* path : {"x.bmp", "x.aco", "x", "x.", "gpl", "dir.gpl/x"})
        EXPECT_EQ(PaletteFileFormatFor(path), std::nullopt) << path;
    // A name that is not UTF-8 is still a palette file by its extension.
    EXPECT_EQ(PaletteFileFormatFor("lat\xe9.gpl"), PaletteFileFormat::Gimp);
}

// The GIMP palette's name is one line whatever the title holds: a line break in it would start
// an entry line that GIMP cannot read.
TEST(PaletteFileFormatTest, GimpNameStaysOneLine)
{
    Palette palette;
    BuildPalette(PaletteMode::Vga, palette);
    const QByteArray gpl = EncodePaletteFile(palette, PaletteFileFormat::Gimp, QStringLiteral("two\nlines\r\tand tab"));
    EXPECT_TRUE(gpl.startsWith("GIMP Palette\nName: two lines  and tab\nColumns: 16\n")) << gpl.left(60).constData();
    EXPECT_EQ(ReadGimp(gpl).size(), 256);
}

// A name without a palette format writes nothing and says which names it takes; a folder that
// is missing is a failed write with the system's reason.
TEST(PaletteFileSaveTest, RefusesUnknownExtensionsAndReportsFailedWrites)
{
    Palette palette;
    BuildPalette(PaletteMode::Tavo2, palette);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const SaveResult unknown = SavePaletteFile(palette, "t", QFile::encodeName(dir.filePath("art.aco")));
    EXPECT_EQ(unknown.status, SaveStatus::NoEncoder);
    EXPECT_EQ(unknown.format, "aco");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    const SaveResult missing = SavePaletteFile(palette, "t", QFile::encodeName(dir.filePath("no/such/folder/art.gpl")));
    EXPECT_EQ(missing.status, SaveStatus::WriteFailed);
    EXPECT_EQ(missing.systemError, ENOENT);
}

// Any name the file system holds can be written, also one that is not valid UTF-8.
TEST(PaletteFileSaveTest, WritesANameThatIsNotUtf8)
{
    Palette palette;
    BuildPalette(PaletteMode::Tv, palette);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.path()) + "/lat\xe9.hex";
    const SaveResult saved = SavePaletteFile(palette, "t", path);
    ASSERT_TRUE(saved.ok()) << saved.systemMessage.toStdString();
    std::FILE* f = std::fopen(path.constData(), "rb");
    ASSERT_NE(f, nullptr);
    QByteArray bytes(4096, '\0');
    bytes.resize(static_cast<qsizetype>(std::fread(bytes.data(), 1, 4096, f)));
    std::fclose(f);
    std::remove(path.constData()); // Qt, which removes the folder, cannot spell this name
    EXPECT_EQ(bytes, EncodePaletteFile(palette, PaletteFileFormat::Hex, "t"));
}

} // namespace
} // namespace zarvex
