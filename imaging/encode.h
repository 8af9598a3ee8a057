#pragma once

#include "indexed_image.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace zarvex {

enum class SaveStatus {
    Ok,
    NoEncoder,    // no encoder lists the path's extension; nothing was written
    WriteFailed,  // the file could not be written; an existing file is left as it was
    TooLarge,     // the image cannot be stored in that format
    EmptyImage,   // there is no image to save
};

struct SaveResult {
    SaveStatus status = SaveStatus::Ok;
    QString reason;      // for a failure, what went wrong, in words for the user
    int systemError = 0; // WriteFailed: the errno value of the call that failed, when there was one
    bool ok() const { return status == SaveStatus::Ok; }
};

// Writes the image to path with the encoder that the path's extension (after its last ".",
// compared without regard to case) chooses: ".bmp" is our own 8-bit BMP writer; ".png", ".bin"
// and ".h" are the formats for firmware (firmware_formats.h); any other extension goes to the Qt
// image writer that lists it. The file is written to a temporary file
// in the target's folder and renamed over the target only when complete.
[[nodiscard]] SaveResult Encode(const IndexedImage& image, const QString& path);

// True when Encode has an encoder for the path's extension.
bool HasEncoderFor(const QString& path);
// The same for a format named by its lower-case extension without the dot ("bmp", "h").
bool HasEncoderForFormat(const QByteArray& format);

// The 8-bit BMP file for the image: a 14-byte file header, a 40-byte info header, the 256-entry
// colour table with its reserved bytes 0, then the pixel indices as stored, bottom row first,
// each row padded to 4 bytes. Empty when the image is empty or too large for the format.
QByteArray EncodeBmp8(const IndexedImage& image);

// Writes what produce() puts into the device to path, through a temporary file in the same
// folder that replaces the target only when everything was written. produce() returns false
// (with a reason) to abandon the write.
[[nodiscard]] SaveResult WriteFileAtomically(const QString& path,
                                             const std::function<bool(class QIODevice&, QString&)>& produce);

// The same for a path given as the bytes the file system holds, which need not be valid UTF-8
// (a QString cannot carry such a name). A link is followed, so the file it names is replaced
// and the link kept; an existing file keeps its permissions. The data reach the disk before
// the rename. With Existing::Keep a file that is already there, or that appears while this one
// is written, is left alone: the result is WriteFailed with systemError EEXIST.
enum class Existing { Replace, Keep };
[[nodiscard]] SaveResult WriteFileAtomically(const QByteArray& nativePath,
                                             const std::function<bool(class QIODevice&, QString&)>& produce,
                                             Existing existing = Existing::Replace);

// Runs produce() into a device that is already open, a pipe say, repeating writes cut short.
[[nodiscard]] SaveResult WriteToDevice(class QIODevice& device,
                                       const std::function<bool(class QIODevice&, QString&)>& produce);

} // namespace zarvex
