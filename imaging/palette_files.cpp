#include "palette_files.h"

#include "imaging/write/buffered_writer.h"
#include "encode.h"
#include "firmware_formats.h"
#include "indexed_image.h"
#include "imaging/write/png_writer.h"

#include <QIODevice>

namespace zarvex {

namespace {

QByteArray Decimal3(int v)
{
    return QByteArray::number(v).rightJustified(3, ' ');
}

// GIMP's text palette: a magic line, the name, a column count for its palette view, then one
// "R G B<TAB>name" line per entry. Sixteen columns show the table as the swatch image does.
QByteArray GimpPalette(const ColorTable& table, const QString& title)
{
    QString oneLine = title;
    for (QChar& c : oneLine)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    QByteArray out = "GIMP Palette\nName: " + oneLine.toUtf8() + "\nColumns: 16\n";
    out += "# Entry i is hardware index i; draw with these entries to keep the indices exact.\n";
    for (int i = 0; i < 256; ++i) {
        const RgbQuad& e = table[i];
        out += Decimal3(e.red) + ' ' + Decimal3(e.green) + ' ' + Decimal3(e.blue) + "\tIndex " +
               QByteArray::number(i) + '\n';
    }
    return out;
}

// JASC-PAL: the magic line, the version "0100", the entry count, then "R G B" lines. Paint Shop
// Pro writes CRLF line ends; the readers that know the format take them.
QByteArray JascPalette(const ColorTable& table)
{
    QByteArray out = "JASC-PAL\r\n0100\r\n256\r\n";
    for (const RgbQuad& e : table)
        out += QByteArray::number(e.red) + ' ' + QByteArray::number(e.green) + ' ' + QByteArray::number(e.blue) +
               "\r\n";
    return out;
}

// The Adobe colour table: 256 RGB triples, then the extended form's two big-endian 16-bit
// fields, the number of colours in use (all 256) and the transparent index (0xFFFF: none). A
// reader that knows only the 768-byte form still finds every colour where it expects it.
QByteArray AdobeColorTable(const ColorTable& table)
{
    QByteArray out;
    out.reserve(772);
    for (const RgbQuad& e : table) {
        out.append(static_cast<char>(e.red));
        out.append(static_cast<char>(e.green));
        out.append(static_cast<char>(e.blue));
    }
    out.append("\x01\x00\xff\xff", 4);
    return out;
}

QByteArray HexList(const ColorTable& table)
{
    QByteArray out;
    out.reserve(256 * 7);
    for (const RgbQuad& e : table) {
        const std::uint32_t rgb = (std::uint32_t(e.red) << 16) | (std::uint32_t(e.green) << 8) | e.blue;
        out += QByteArray::number(rgb, 16).rightJustified(6, '0') + '\n';
    }
    return out;
}

// The swatch: an indexed PNG whose colour table is the palette and whose pixel i holds index i,
// so that a program that takes its palette from an image gets the entries in order.
QByteArray SwatchPng(const ColorTable& table)
{
    IndexedImage image;
    if (!image.Create(16, 16))
        return {};
    image.SetColorTable(0, 256, table.data());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.RowBytes(y)[x] = static_cast<std::uint8_t>(16 * y + x);
    return EncodeIndexedPng(image);
}

} // namespace

std::optional<PaletteFileFormat> PaletteFileFormatFor(const QByteArray& path)
{
    const QByteArray ext = ExtensionOf(path);
    if (ext == "gpl")
        return PaletteFileFormat::Gimp;
    if (ext == "pal")
        return PaletteFileFormat::Jasc;
    if (ext == "act")
        return PaletteFileFormat::Act;
    if (ext == "hex")
        return PaletteFileFormat::Hex;
    if (ext == "png")
        return PaletteFileFormat::Swatch;
    return std::nullopt;
}

QString PaletteFileExtensions()
{
    return QStringLiteral(".gpl, .pal, .act, .hex or .png");
}

QByteArray EncodePaletteFile(const ColorTable& table, PaletteFileFormat format, const QString& title)
{
    switch (format) {
    case PaletteFileFormat::Gimp:
        return GimpPalette(table, title);
    case PaletteFileFormat::Jasc:
        return JascPalette(table);
    case PaletteFileFormat::Act:
        return AdobeColorTable(table);
    case PaletteFileFormat::Hex:
        return HexList(table);
    case PaletteFileFormat::Swatch:
        return SwatchPng(table);
    }
    return {};
}

SaveResult SavePaletteFile(const ColorTable& table, const QString& title, const QByteArray& nativePath)
{
    const std::optional<PaletteFileFormat> format = PaletteFileFormatFor(nativePath);
    if (!format)
        return {SaveStatus::NoEncoder, ExtensionOf(nativePath)};
    const QByteArray bytes = EncodePaletteFile(table, *format, title);
    if (bytes.isEmpty())
        return {SaveStatus::OutOfMemory};
    return WriteFileAtomically(nativePath, [&bytes](QIODevice& device, QString&) {
        return WriteAll(device, bytes);
    });
}

} // namespace zarvex
