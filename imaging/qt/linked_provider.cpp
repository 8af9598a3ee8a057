// The provider of Qt's readers and writers for the programs that link Qt Gui themselves: the
// editor, the tests, the benchmarks and the fuzzer. They are always there. Qt's TIFF plugin
// leaves libtiff's handlers, which print to standard error, in place: they are put aside when
// the readers are first asked for, as the module's entry point does.

#include "imaging/qt/qt_gui_formats.h"
#include "imaging/tiff/libtiff_formats.h"

namespace zarvex {

const QtFormats* LoadQtFormats()
{
    static const QtFormats* const formats = [] {
        SilenceLibtiff();
        return &QtGuiFormats();
    }();
    return formats;
}

ModuleProblem QtFormatsFailure()
{
    return {};
}

} // namespace zarvex
