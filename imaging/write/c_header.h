#pragma once

// The C formats for firmware: a header with the indices as a `static const uint8_t` array, or a
// source with the one definition and a header that only declares it. The rules that make a file
// name into the array's name are in firmware_formats.h.

#include "imaging/firmware_formats.h"
#include "imaging/indexed_image.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace zarvex {

// A C header for the image: a comment naming the size, palette and dither mode, an include
// guard, <stdint.h>, NAME_WIDTH and NAME_HEIGHT defines, the placement hook and a
// `static const uint8_t` array of the indices, top row first, 16 to a line in hex. The array is
// named identifier; the defines and the guard are named from it in upper case, with "BITMAP" in
// front when that would start with "_". The hook is NAME_ATTRIBUTE, which defaults to
// ZARVEX_BITMAP_ATTRIBUTE, which defaults to nothing: a firmware build defines either to place
// the array (PROGMEM, a section). With details.declarationOnly the header holds, after the same
// defines, only `extern const uint8_t NAME[N];` (in `extern "C"` for C++). Empty when the image
// is empty.
QByteArray EncodeCHeader(const IndexedImage& image, const QString& identifier, const EncodeDetails& details);
// The same header written into device; false when a write fails.
[[nodiscard]] bool WriteCHeader(QIODevice& device, const IndexedImage& image, const QString& identifier,
                                const EncodeDetails& details);

// A C source for the image: the same comment, <stdint.h>, the placement hook and the one
// definition of the array, with external linkage in C and C++, that a declaring header names.
QByteArray EncodeCSource(const IndexedImage& image, const QString& identifier, const EncodeDetails& details);
[[nodiscard]] bool WriteCSource(QIODevice& device, const IndexedImage& image, const QString& identifier,
                                const EncodeDetails& details);

} // namespace zarvex
