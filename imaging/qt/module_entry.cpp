// The one symbol that the module of Qt's readers and writers shows: what the command line's
// loader (qt_formats_loader.cpp) looks up once it has opened the module.

#include "imaging/qt/qt_gui_formats.h"

extern "C" __attribute__((visibility("default"))) const zarvex::QtFormats* zarvex_qt_formats()
{
    return &zarvex::QtGuiFormats();
}
