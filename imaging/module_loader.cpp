// The providers of Qt's readers and writers and of the TIFF reader for the command line: each is
// in a module of its own, opened on the first picture or output that needs it, so that a job
// that our own readers and writers do alone never loads Qt Gui, and one without a TIFF never
// loads libtiff. The modules are found from the running program's own file, at the same place
// relative to it in the build tree as in the installed tree (ZARVEX_QT_FORMATS_MODULE and
// ZARVEX_TIFF_READER_MODULE, from the program's folder).

#include "qt_formats.h"
#include "tiff_formats.h"
#include "imaging/system/platform.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

namespace zarvex {

namespace {

// A module's entry point, or null and why.
struct Opened {
    void* entry = nullptr;
    QByteArray module; // its file
    ModuleProblem problem;
};

// Opens the module at fromProgram (relative to the program's folder) and finds its entry point;
// the module stays loaded for as long as the program runs.
Opened OpenModule(const char* fromProgram, const char* entry)
{
    Opened opened;
    int error = 0;
    const QByteArray folder = platform::ProgramFolder(error);
    if (folder.isEmpty()) {
        opened.problem = {fromProgram, "the program's own file is not known: " +
                                           QByteArray(std::strerror(error != 0 ? error : ENOENT))};
        return opened;
    }
    const QByteArray module = QFile::encodeName(QDir::cleanPath(QFile::decodeName(folder + fromProgram)));
    opened.module = module;
    QByteArray reason;
    opened.entry = platform::OpenModuleEntry(module, entry, reason);
    if (opened.entry == nullptr)
        opened.problem = {module, reason};
    return opened;
}

// What a module's entry point gives, or null and why.
template <class Provider>
struct Loaded {
    const Provider* provider = nullptr;
    ModuleProblem problem;
};

// Opens the module and calls its entry point with arguments.
template <class Provider, class... Arguments>
Loaded<Provider> Load(const char* fromProgram, const char* entry, Arguments... arguments)
{
    Loaded<Provider> loaded;
    const Opened opened = OpenModule(fromProgram, entry);
    loaded.problem = opened.problem;
    if (opened.entry == nullptr)
        return loaded;
    using Entry = const Provider* (*)(Arguments...);
    loaded.provider = reinterpret_cast<Entry>(opened.entry)(arguments...);
    if (loaded.provider == nullptr)
        loaded.problem = {opened.module, "it holds no readers"};
    return loaded;
}

const Loaded<TiffFormats>& TiffOnce()
{
    static const Loaded<TiffFormats> loaded = Load<TiffFormats>(ZARVEX_TIFF_READER_MODULE, "zarvex_tiff_reader");
    return loaded;
}

const Loaded<QtFormats>& QtOnce()
{
    // Qt's TIFF reader asks the TIFF reader the size of libtiff's buffers, through this loader.
    static const Loaded<QtFormats> loaded =
        Load<QtFormats>(ZARVEX_QT_FORMATS_MODULE, "zarvex_qt_formats", &LoadTiffFormats);
    return loaded;
}

} // namespace

const QtFormats* LoadQtFormats()
{
    return QtOnce().provider;
}

ModuleProblem QtFormatsFailure()
{
    return QtOnce().problem;
}

const TiffFormats* LoadTiffFormats()
{
    return TiffOnce().provider;
}

ModuleProblem TiffFormatsFailure()
{
    return TiffOnce().problem;
}

} // namespace zarvex
