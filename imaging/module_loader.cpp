// The providers of Qt's readers and writers and of the TIFF reader for the command line: each is
// in a module of its own, opened on the first picture or output that needs it, so that a job
// that our own readers and writers do alone never loads Qt Gui, and one without a TIFF never
// loads libtiff. The modules are found from the running program's own file, at the same place
// relative to it in the build tree as in the installed tree (ZARVEX_QT_FORMATS_MODULE and
// ZARVEX_TIFF_READER_MODULE, from the program's folder).

#include "qt_formats.h"
#include "tiff_formats.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

namespace zarvex {

namespace {

// The folder of the running program, with its final "/"; empty with errno set when the system
// does not say.
QByteArray ProgramFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof path))
        return {};
    const QByteArray program(path, static_cast<qsizetype>(n));
    return program.left(program.lastIndexOf('/') + 1);
}

// What dlerror says, without the module's file that it names first (the message names it).
QByteArray DynamicLoaderError(const QByteArray& module)
{
    const char* said = ::dlerror();
    QByteArray reason = said != nullptr ? QByteArray(said) : QByteArray("unknown error");
    if (reason.startsWith(module + ": "))
        reason = reason.mid(module.size() + 2);
    return reason;
}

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
    const QByteArray folder = ProgramFolder();
    if (folder.isEmpty()) {
        const int error = errno;
        opened.problem = {fromProgram, "the program's own file is not known: " +
                                           QByteArray(std::strerror(error != 0 ? error : ENOENT))};
        return opened;
    }
    const QByteArray module = QFile::encodeName(QDir::cleanPath(QFile::decodeName(folder + fromProgram)));
    opened.module = module;
    void* handle = ::dlopen(module.constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        opened.problem = {module, DynamicLoaderError(module)};
        return opened;
    }
    opened.entry = ::dlsym(handle, entry);
    if (opened.entry == nullptr)
        opened.problem = {module, DynamicLoaderError(module)};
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

QtFormatsProblem QtFormatsFailure()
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
