#pragma once

// Saving an 8-bit image: the format is chosen by the file's extension and written by the
// writer of that format, through a file that appears complete or not at all.

#include "atomic_file.h"
#include "c_header.h"
#include "indexed_image.h"
#include "save_result.h"

#include <QByteArray>
#include <QString>

namespace zarvex {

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

} // namespace zarvex
