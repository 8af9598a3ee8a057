// The one symbol that the module of the TIFF reader shows: what the command line's loader
// (module_loader.cpp) looks up once it has opened the module. libtiff comes in with the module,
// so its own handlers are put aside here, before any file is read.

#include "imaging/tiff/libtiff_formats.h"

extern "C" __attribute__((visibility("default"))) const zarvex::TiffFormats* zarvex_tiff_reader()
{
    zarvex::SilenceLibtiff();
    return &zarvex::LibtiffFormats();
}
