#pragma once

// Palette files for drawing programs, so that an artist can draw in the hardware colours
// directly. Every format holds all 256 colour-table entries in table order: drawing with entry i
// of the file gives pixel value i, also where several entries share a colour (the black entries
// of the VGA and TV palettes).

#include "color.h"
#include "encode.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zarvex {

enum class PaletteFileFormat {
    Gimp,   // .gpl: GIMP and Inkscape; each entry named by its index
    Jasc,   // .pal: JASC-PAL, as Paint Shop Pro and Aseprite read it
    Act,    // .act: Adobe colour table
    Hex,    // .hex: one RRGGBB a line
    Swatch, // .png: a 16 x 16 indexed image, entry i at x = i % 16, y = i / 16
};

// The format that the extension of path (a file name as the system's bytes) names, compared
// without regard to case; none for any other.
std::optional<PaletteFileFormat> PaletteFileFormatFor(const QByteArray& path);

// The extensions PaletteFileFormatFor accepts, for messages: ".gpl, .pal, .act, .hex or .png".
QString PaletteFileExtensions();

// The file's bytes. title names the palette in the format that records a name (GIMP's "Name:"
// line); control characters in it become spaces, so that it stays one line.
QByteArray EncodePaletteFile(const ColorTable& table, PaletteFileFormat format, const QString& title);

// Writes the palette file for the extension of nativePath (the bytes the file system holds),
// replacing the file only once it is complete.
[[nodiscard]] SaveResult SavePaletteFile(const ColorTable& table, const QString& title, const QByteArray& nativePath);

} // namespace zarvex
