#pragma once

#include "imaging/indexed_image.h"

#include <QByteArray>
#include <QByteArrayView>

namespace zarvex {

// The 8-bit BMP file for the image: a 14-byte file header, a 40-byte info header, the 256-entry
// colour table with its reserved bytes 0, then the pixel indices as stored, bottom row first,
// each row padded to 4 bytes. Empty when the image is empty or too large for the format.
QByteArray EncodeBmp8(const IndexedImage& image);

// The same file in its two parts, so that a save can write the pixels straight from the image:
// the 1078 bytes of headers and colour table (empty when the image is empty or too large), and
// the pixel indices, which are the image's own bottom-up storage.
QByteArray BmpHeaders(const IndexedImage& image);
QByteArrayView BmpPixels(const IndexedImage& image);

} // namespace zarvex
