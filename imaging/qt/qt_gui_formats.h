#pragma once

#include "imaging/qt_formats.h"

namespace zarvex {

// Qt Gui's readers and writers, for the two providers of LoadQtFormats: the library linked into
// a program, and the module that the command line loads.
const QtFormats& QtGuiFormats();

} // namespace zarvex
