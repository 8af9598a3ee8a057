#pragma once

#include "imaging/tiff_formats.h"

namespace zarvex {

// The TIFF reader over libtiff, for the two providers of LoadTiffFormats: the library linked
// into a program, and the module that the command line loads.
const TiffFormats& LibtiffFormats();

// Puts libtiff's own handlers aside, which print to standard error: our reader gives every file
// handlers of its own, and Qt's TIFF plugin leaves the default ones in place. Called by every
// provider that brings libtiff in, when it is made ready.
void SilenceLibtiff();

} // namespace zarvex
