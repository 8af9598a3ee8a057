// The provider of the TIFF reader for the programs that link libtiff themselves: the editor, the
// tests, the benchmarks and the fuzzer. It is always there.

#include "imaging/tiff/libtiff_formats.h"

namespace zarvex {

const TiffFormats* LoadTiffFormats()
{
    static const TiffFormats* const formats = [] {
        SilenceLibtiff();
        return &LibtiffFormats();
    }();
    return formats;
}

ModuleProblem TiffFormatsFailure()
{
    return {};
}

} // namespace zarvex
