#pragma once

#include "imaging/indexed_image.h"

#include <QByteArray>

class QIODevice;

namespace zarvex {

// The raw indices (.bin): the top row first, Width() bytes a row, no padding and no header.
// Writes them into device; false when a write fails.
[[nodiscard]] bool WriteRawIndices(QIODevice& device, const IndexedImage& image);
// The same bytes in memory; empty when the image is empty.
QByteArray EncodeRawIndices(const IndexedImage& image);

} // namespace zarvex
