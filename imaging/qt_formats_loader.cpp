// The provider of Qt's readers and writers for the command line: they are in a module of their
// own, opened on the first picture or output that needs them, so that a job that our own
// readers and writers do alone never loads Qt Gui. The module is found from the running program's
// own file, at the same place relative to it in the build tree as in the installed tree
// (ZARVEX_QT_FORMATS_MODULE, from the program's folder).

#include "qt_formats.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

namespace zarvex {

namespace {

struct Loaded {
    const QtFormats* formats = nullptr;
    QtFormatsProblem problem;
};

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

Loaded Load()
{
    Loaded loaded;
    const QByteArray folder = ProgramFolder();
    if (folder.isEmpty()) {
        const int error = errno;
        loaded.problem = {ZARVEX_QT_FORMATS_MODULE, "the program's own file is not known: " +
                                                        QByteArray(std::strerror(error != 0 ? error : ENOENT))};
        return loaded;
    }
    const QByteArray module = QFile::encodeName(QDir::cleanPath(QFile::decodeName(folder + ZARVEX_QT_FORMATS_MODULE)));
    void* handle = ::dlopen(module.constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        loaded.problem = {module, DynamicLoaderError(module)};
        return loaded;
    }
    using Entry = const QtFormats* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "zarvex_qt_formats"));
    if (entry == nullptr) {
        loaded.problem = {module, DynamicLoaderError(module)};
        return loaded;
    }
    loaded.formats = entry();
    if (loaded.formats == nullptr)
        loaded.problem = {module, "it holds no readers"};
    return loaded; // the module stays loaded for as long as the program runs
}

const Loaded& Once()
{
    static const Loaded loaded = Load();
    return loaded;
}

} // namespace

const QtFormats* LoadQtFormats()
{
    return Once().formats;
}

QtFormatsProblem QtFormatsFailure()
{
    return Once().problem;
}

} // namespace zarvex
