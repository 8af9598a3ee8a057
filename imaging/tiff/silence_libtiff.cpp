/*
 * Clears libtiff's process-wide error and warning handlers, so neither prints.
 */
#include "imaging/tiff/libtiff_formats.h"

#include <tiffio.h>

namespace zarvex {

void SilenceLibtiff()
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

} // namespace zarvex
