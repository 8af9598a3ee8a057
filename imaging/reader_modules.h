#pragma once

// What the image layer knows of a module that holds readers, when it cannot be had: the command
// line opens Qt's readers and writers (qt_formats.h) and the TIFF reader (tiff_formats.h) as
// modules of their own, on the first picture that needs them.

#include <QByteArray>

namespace zarvex {

// Why a module's readers cannot be had: the module's file, and what the system said when it was
// opened. Both empty when they were had (or are linked in).
struct ModuleProblem {
    QByteArray module;
    QByteArray reason;
};

} // namespace zarvex
