#pragma once

// The C formats for firmware: a header with the indices as a `static const uint8_t` array, or a
// source with the one definition and a header that only declares it, and the rules that make a
// file name into the array's name.

#include "indexed_image.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace zarvex {

// What the image alone does not know about how it was made, for formats that record it (the C
// header's comment). Each name is the one the command line takes ("tavo2", "floyd-steinberg");
// an empty name is recorded as "not recorded".
struct EncodeDetails {
    QString palette;
    QString dither;
    // The C header's array name; empty: made from the file name by CIdentifierFor.
    QString identifier = {};
    // A .h output only declares the array (extern), which a .c output of the picture defines.
    bool declarationOnly = false;
};

// Whether a name may be a header's array: a C and C++ identifier, not reserved to the compiler
// or the library, no keyword, no name of <stdint.h> or <stddef.h>, and one whose macros (the
// name in upper case followed by _WIDTH, _HEIGHT, _ATTRIBUTE and the guard's _BITMAP_H) are no
// names of <stdint.h>.
enum class CIdentifierCheck {
    Ok,
    Empty,
    BadCharacter,       // a character other than A-Z, a-z, 0-9 and "_"
    StartsWithDigit,
    ReservedUnderscore, // starts with "_" or holds "__"
    TrailingUnderscore, // ends with "_": its macros (NAME__WIDTH) would hold "__"
    ReservedWord,       // a keyword, a name of <stdint.h> or <stddef.h>, main, a predefined macro
    MacroClash,         // its _WIDTH macro would be one of <stdint.h> (INT8_WIDTH, SIZE_WIDTH)
};
CIdentifierCheck CheckCIdentifier(const QString& name);

// The C identifier made from the base name of path (its file name up to the last "."): each run
// of characters other than A-Z, a-z and 0-9 becomes one "_", one at either end is dropped, a name
// that starts with a digit gets "bitmap_" in front, an empty one is "bitmap", and one that
// CheckCIdentifier still refuses gets "_bitmap" after it. The result always passes that check.
QString CIdentifierFor(const QString& path);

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
