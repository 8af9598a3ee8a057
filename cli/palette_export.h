#pragma once

#include "convert_file.h"
#include "options.h"

namespace zarvex::cli {

// --export-palette: writes the hardware palette that options.exportPalette names to
// options.output, in the palette file format of its extension, for an artist to draw with.
// With --no-clobber an existing file is left alone and the outcome says it was skipped.
FileOutcome ExportPalette(const Options& options);

} // namespace zarvex::cli
