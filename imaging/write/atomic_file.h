#pragma once

// Writing a whole file so that a reader never sees half of it (encode.h), for the image layer's
// own writers: the same for a path given as a QString.

#include "imaging/encode.h"

#include <QString>

namespace zarvex {

// Writes what produce() puts into the device to path, through a temporary file in the same
// folder that replaces the target only when everything was written. produce() returns false
// to abandon the write.
[[nodiscard]] SaveResult WriteFileAtomically(const QString& path, const FileProducer& produce);

} // namespace zarvex
