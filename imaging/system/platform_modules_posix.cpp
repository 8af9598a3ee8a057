// The dynamic loader's calls, for the command line's loader of its reader modules: the program's
// own file from /proc, and dlopen.

#include "platform.h"

#include <cerrno>
#include <climits>

#include <dlfcn.h>
#include <unistd.h>

namespace zarvex::platform {

namespace {

// What dlerror says, without the module's file that it names first.
QByteArray DynamicLoaderError(const QByteArray& module)
{
    const char* said = ::dlerror();
    QByteArray reason = said != nullptr ? QByteArray(said) : QByteArray("unknown error");
    if (reason.startsWith(module + ": "))
        reason = reason.mid(module.size() + 2);
    return reason;
}

} // namespace

QByteArray ProgramFolder(int& error)
{
    char path[PATH_MAX];
    errno = 0;
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof path)) {
        error = errno;
        return {};
    }
    const QByteArray program(path, static_cast<qsizetype>(n));
    return program.left(program.lastIndexOf('/') + 1);
}

void* OpenModuleEntry(const QByteArray& path, const char* entry, QByteArray& reason)
{
    void* handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        reason = DynamicLoaderError(path);
        return nullptr;
    }
    void* found = ::dlsym(handle, entry);
    if (found == nullptr)
        reason = DynamicLoaderError(path);
    return found;
}

} // namespace zarvex::platform
