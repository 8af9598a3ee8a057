#pragma once

// The parts of a file's name that the program decides by: the extension chooses the format an
// output is written in (an image, a palette file), and the base name names what is made from a
// file (an output beside its input, a C header's array).
//
// One rule for every caller: the file name is what follows the path's last "/", and it splits at
// its last "." into the base name before the dot and the extension after it. A name whose only
// dot is its first character is all extension: "-o .bmp" writes a BMP, and the base name of
// ".h" is empty (its array is then called "bitmap"). A name without a dot is all base name,
// and one that ends in its dot ("a.") has an empty extension, which names no format.
//
// A path comes in two forms: as the bytes the file system holds (the command line), whose
// extension is lowered in A-Z only, every other byte kept; and as text (the editor), split as Qt
// splits a path on this system and lowered as Qt lowers text.

#include <QByteArray>
#include <QString>

namespace zarvex {

// What follows the last "/" (the whole path without one; empty after a trailing "/").
QByteArray FileNameOf(const QByteArray& path);
QString FileNameOf(const QString& path);

// The extension in lower case, without its dot; empty when the file name has no dot or ends in one.
QByteArray ExtensionOf(const QByteArray& path);
// The same for a path as text, given as Latin-1 (a character outside it becomes "?"): the form in
// which SaveResult names a format.
QByteArray ExtensionOf(const QString& path);

// The file name before its last dot, as it is written; the whole file name without a dot.
QByteArray BaseNameOf(const QByteArray& path);
QString BaseNameOf(const QString& path);

// The name that an output made from the file at path gets in front of its own extension: the base
// name, or the whole file name when the base name is empty. Unlike BaseNameOf, a new name is made
// here, and ".png" made into ".bmp" would keep nothing of its input and be hidden besides: it
// becomes ".png.bmp".
QByteArray OutputStemOf(const QByteArray& path);

} // namespace zarvex
