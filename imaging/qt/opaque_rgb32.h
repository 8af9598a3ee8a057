#pragma once

// The conversion of what Qt's readers decode to 32 bits, opaque (ToOpaqueRgb32, which
// qt_pictures.h declares where Qt's pictures meet the image layer's), band by band or in the
// picture's own memory, and the row sizes that the readers' costs are counted in.

#include <QImage>

namespace zarvex {

// The bytes of one row of a width-pixel picture in format, padded to 4 as QImage pads it.
qint64 RowBytes(int width, QImage::Format format);

} // namespace zarvex
