#pragma once

// The formats that go into firmware: an indexed PNG, the raw index bytes, a C header, and a C
// source with the header that declares it. Each holds the pixel indices exactly as converted;
// the hardware palette is the image's colour table.
//
// What a caller needs of them is here: the details a C header records and the rules for its
// array's name. The writers themselves are reached through Encode (encode.h).

#include <QString>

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

} // namespace zarvex
