#pragma once

#include "imaging/write/atomic_file.h"
#include "imaging/save_result.h"

#include <QByteArray>

namespace zarvex {

class IndexedImage;

// Whether a Qt image writer lists the format a lower-case extension without its dot names.
bool QtWrites(const QByteArray& ext);

// Makes ready to write the image upright with the Qt image writer of that format.
[[nodiscard]] SaveResult PrepareQtWriter(const IndexedImage& image, const QByteArray& ext, FileProducer& producer);

} // namespace zarvex
