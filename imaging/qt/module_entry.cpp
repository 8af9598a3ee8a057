// The one symbol that the module of Qt's readers and writers shows: what the command line's
// loader (module_loader.cpp) looks up once it has opened the module. The loader hands it the way
// to the TIFF reader, which is in a module of its own: Qt's reader asks it the size of libtiff's
// buffers. Qt's TIFF plugin brings libtiff in and leaves its handlers, which print to standard
// error, in place: they are put aside here, before any picture is read.

#include "imaging/qt/qt_gui_formats.h"
#include "imaging/tiff/libtiff_formats.h"

namespace zarvex {

namespace {

using TiffLoader = const TiffFormats* (*)();
TiffLoader tiffLoader = nullptr; // set once, by the entry point, before any picture is read

} // namespace

const TiffFormats* LoadTiffFormats()
{
    return tiffLoader != nullptr ? tiffLoader() : nullptr;
}

} // namespace zarvex

extern "C" __attribute__((visibility("default"))) const zarvex::QtFormats*
zarvex_qt_formats(zarvex::TiffLoader loadTiff)
{
    zarvex::tiffLoader = loadTiff;
    zarvex::SilenceLibtiff();
    return &zarvex::QtGuiFormats();
}
