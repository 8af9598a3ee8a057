#pragma once

// The formats that go into firmware: an indexed PNG, the raw index bytes and a C header. Each
// holds the pixel indices exactly as converted; the hardware palette is the image's colour table.

#include "encode.h"
#include "indexed_image.h"

#include <QByteArray>
#include <QString>

namespace zarvex {

// What the image alone does not know about how it was made, for formats that record it (the C
// header's comment). Each name is the one the command line takes ("tavo2", "floyd-steinberg");
// an empty name is recorded as "not recorded".
struct EncodeDetails {
    QString palette;
    QString dither;
};

// Encode(image, path) with the details of the conversion for the formats that record them.
[[nodiscard]] SaveResult Encode(const IndexedImage& image, const QString& path, const EncodeDetails& details);

// An 8-bit indexed PNG (colour type 3): a PLTE chunk of all 256 colour-table entries in table
// order, no transparency, and the pixel indices as the image's pixel values, top row first.
// Empty when the image is empty or too large to encode.
QByteArray EncodeIndexedPng(const IndexedImage& image);

// The raw indices: the top row first, Width() bytes a row, no padding and no header.
QByteArray EncodeRawIndices(const IndexedImage& image);

// The C identifier made from the base name of path (its file name up to the last "."): each
// character other than A-Z, a-z, 0-9 and "_" becomes "_", a leading digit gets a "_" in front,
// and a name that is a C or C++ keyword or a <stdint.h> type gets "_bitmap" after it.
QString CIdentifierFor(const QString& path);

// A C header for the image: a comment naming the size, palette and dither mode, an include
// guard, <stdint.h>, NAME_WIDTH and NAME_HEIGHT defines and a `static const uint8_t` array of
// the indices, top row first, 16 to a line in hex. The array is named identifier; the defines
// and the guard are named from it in upper case, with "BITMAP" in front when that would start
// with "_". Empty when the image is empty.
QByteArray EncodeCHeader(const IndexedImage& image, const QString& identifier, const EncodeDetails& details);

// For Encode's dispatch. ext is the lower-case extension without its dot.
bool IsFirmwareExtension(const QByteArray& ext);
// Writes the image to path in the format of ext, one of those IsFirmwareExtension accepts.
[[nodiscard]] SaveResult EncodeFirmwareFormat(const IndexedImage& image, const QString& path, const QByteArray& ext,
                                              const EncodeDetails& details);

} // namespace zarvex
