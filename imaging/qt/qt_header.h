#pragma once

#include "imaging/qt_formats.h"

#include <QByteArray>

#include <optional>

class QIODevice;

namespace zarvex {

// The header as Qt's reader for format tells it; an invalid size where the reader takes the file
// but does not say its size; nothing where no reader takes it.
std::optional<QtHeader> ReadHeaderWithQt(QIODevice& file, const QByteArray& format);

} // namespace zarvex
