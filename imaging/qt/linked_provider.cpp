// The provider of Qt's readers and writers for the programs that link Qt Gui themselves: the
// editor, the tests, the benchmarks and the fuzzer. They are always there.

#include "imaging/qt/qt_gui_formats.h"

namespace zarvex {

const QtFormats* LoadQtFormats()
{
    return &QtGuiFormats();
}

QtFormatsProblem QtFormatsFailure()
{
    return {};
}

} // namespace zarvex
