#pragma once

// Saving an 8-bit image: the format is chosen by the file's extension and written by the
// writer of that format, through a file that appears complete or not at all. Also that way of
// writing a whole file itself: the bytes go to a temporary file in the target's folder, which
// takes the target's name only when everything was written. Where the file system allows, that
// file has no name until then, so that a process ended at any moment leaves nothing behind.

#include "firmware_formats.h"
#include "indexed_image.h"
#include "save_result.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

namespace zarvex {

// What writes a file's content: the bytes go into the device it is given; a false result
// abandons the write, with what the library that failed said about it, when it said anything.
using FileProducer = std::function<bool(QIODevice&, QString&)>;

// Writes what produce() puts into the device to the file at nativePath, the bytes the file
// system holds, which need not be valid UTF-8 (a QString cannot carry such a name), through a
// temporary file in the same folder that replaces the target only when everything was written.
// produce() returns false to abandon the write. A link is followed, so the file it names is
// replaced and the link kept; an existing file keeps its permissions. The data reach the disk before
// the rename. With Existing::Keep a file that is already there, or that appears while this one
// is written, is left alone: the result is WriteFailed with systemError EEXIST.
// The temporary file has no name until it is complete where the file system can make such a
// file, else a short hidden one; Temporary::Named always gives it a name, as on a file system
// without anonymous files (for the tests of that case).
enum class Existing { Replace, Keep };
enum class Temporary { AnonymousWherePossible, Named };
[[nodiscard]] SaveResult WriteFileAtomically(const QByteArray& nativePath, const FileProducer& produce,
                                             Existing existing = Existing::Replace,
                                             Temporary temporary = Temporary::AnonymousWherePossible);

// Removes the files that saves in progress have made under a temporary name, for a handler of
// a signal that ends the process: it only reads a table and calls unlinkat, which a signal
// handler may. A save makes such a name only where the file system has no anonymous files, and
// for a moment before the rename. The targets stay as they were.
void RemoveUnfinishedFiles() noexcept;

// Runs produce() into a device that is already open, a pipe say, repeating writes cut short.
[[nodiscard]] SaveResult WriteToDevice(QIODevice& device, const FileProducer& produce);

// What writes an encoded image (see FileProducer).
using EncodeProducer = FileProducer;

// Writes the image to path with the encoder that the path's extension (after its last ".",
// compared without regard to case) chooses: ".bmp" is our own 8-bit BMP writer; ".png", ".bin",
// ".h" and ".c" are the formats for firmware (firmware_formats.h); any other extension goes to the Qt
// image writer that lists it. The file is written to a temporary file
// in the target's folder and renamed over the target only when complete.
[[nodiscard]] SaveResult Encode(const IndexedImage& image, const QString& path);
// The same with the details of the conversion for the formats that record them.
[[nodiscard]] SaveResult Encode(const IndexedImage& image, const QString& path, const EncodeDetails& details);

// True when Encode has an encoder for the path's extension.
bool HasEncoderFor(const QString& path);
// The same for a format named by its lower-case extension without the dot ("bmp", "h").
bool HasEncoderForFormat(const QByteArray& format);

// Makes ready to encode the image in the format that a lower-case extension without its dot
// names ("bmp", "png", "bin", "h", "c", or any that a Qt image writer lists). The failures that need
// no file (no encoder, no image, an image too large for the format) are known here, before any
// output is touched; on success producer is set and writes the whole file.
[[nodiscard]] SaveResult PrepareEncoding(const IndexedImage& image, const QByteArray& format,
                                         const EncodeDetails& details, EncodeProducer& producer);

// ---- File names ----------------------------------------------------------------------------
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
