#pragma once

// The formats that go into firmware: an indexed PNG, the raw index bytes and a C header. Each
// holds the pixel indices exactly as converted; the hardware palette is the image's colour table.

#include "encode.h"
#include "indexed_image.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace zarvex {

// What the image alone does not know about how it was made, for formats that record it (the C
// header's comment). Each name is the one the command line takes ("tavo2", "floyd-steinberg");
// an empty name is recorded as "not recorded".
struct EncodeDetails {
    QString palette;
    QString dither;
    // The C header's array name; empty: made from the file name by CIdentifierFor.
    QString identifier = {};
};

// What writes an encoded image: the bytes go into the device it is given; a false result, with
// a reason when it knows one, abandons the write.
using EncodeProducer = std::function<bool(QIODevice&, QString&)>;

// Makes ready to encode the image in the format that a lower-case extension without its dot
// names ("bmp", "png", "bin", "h", or any that a Qt image writer lists). The failures that need
// no file (no encoder, no image, an image too large for the format) are known here, before any
// output is touched; on success producer is set and writes the whole file.
[[nodiscard]] SaveResult PrepareEncoding(const IndexedImage& image, const QByteArray& format,
                                         const EncodeDetails& details, EncodeProducer& producer);

// Encode(image, path) with the details of the conversion for the formats that record them.
[[nodiscard]] SaveResult Encode(const IndexedImage& image, const QString& path, const EncodeDetails& details);

// An 8-bit indexed PNG (colour type 3): a PLTE chunk of all 256 colour-table entries in table
// order, no transparency, and the pixel indices as the image's pixel values, top row first.
// Empty when the image is empty or too large to encode.
QByteArray EncodeIndexedPng(const IndexedImage& image);

// The raw indices: the top row first, Width() bytes a row, no padding and no header.
QByteArray EncodeRawIndices(const IndexedImage& image);

// Whether a name may be a header's array: a C and C++ identifier, not reserved to the compiler
// or the library, no keyword, no name of <stdint.h> or <stddef.h>, and one whose macros (the
// name in upper case followed by _WIDTH, _HEIGHT, _BITMAP_H) are no names of <stdint.h>.
enum class CIdentifierCheck {
    Ok,
    Empty,
    BadCharacter,       // a character other than A-Z, a-z, 0-9 and "_"
    StartsWithDigit,
    ReservedUnderscore, // starts with "_" or holds "__"
    ReservedWord,       // a keyword, a name of <stdint.h> or <stddef.h>, main, a predefined macro
    MacroClash,         // its _WIDTH macro would be one of <stdint.h> (INT8_WIDTH, SIZE_WIDTH)
};
CIdentifierCheck CheckCIdentifier(const QString& name);

// The C identifier made from the base name of path (its file name up to the last "."): each run
// of characters other than A-Z, a-z and 0-9 becomes one "_", a leading "_" is dropped, a name
// that starts with a digit gets "bitmap_" in front, an empty one is "bitmap", and one that
// CheckCIdentifier still refuses gets "_bitmap" after it. The result always passes that check.
QString CIdentifierFor(const QString& path);

// A C header for the image: a comment naming the size, palette and dither mode, an include
// guard, <stdint.h>, NAME_WIDTH and NAME_HEIGHT defines and a `static const uint8_t` array of
// the indices, top row first, 16 to a line in hex. The array is named identifier; the defines
// and the guard are named from it in upper case, with "BITMAP" in front when that would start
// with "_". Empty when the image is empty.
QByteArray EncodeCHeader(const IndexedImage& image, const QString& identifier, const EncodeDetails& details);

// For Encode's dispatch. ext is the lower-case extension without its dot.
bool IsFirmwareExtension(const QByteArray& ext);
// PrepareEncoding for the formats that IsFirmwareExtension accepts.
[[nodiscard]] SaveResult PrepareFirmwareFormat(const IndexedImage& image, const QByteArray& ext,
                                               const EncodeDetails& details, EncodeProducer& producer);

} // namespace zarvex
