#include "platform.h"

#include "imaging/encode.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cwchar>
#include <string>
#include <string_view>

#include <fstream>

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zarvex::cli {

namespace {

std::FILE* messageStream = stderr; // the C library's own, whatever stderr is made to be

// Each input takes and frees buffers of about a megabyte: the file, the decoded picture, its
// scaled copy. By default the allocator hands such buffers back to the system when they are
// freed, so the next input maps and faults in fresh pages, and parallel workers queue on the
// process's memory map lock while it does. A command line run is short: freed memory is kept
// for the next input instead. The peak stays what the largest input needs; pictures above
// 32 MB are still mapped and unmapped on their own.
void KeepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
#endif
}

#if defined(__GLIBC__)
// libpng's default handlers, which Qt's PNG plugin leaves in place for its errors, print a
// damaged file's problems to the C library's stderr stream, beside our own one-line report.
// That stream (not the descriptor: sanitizers and aborts write there directly) is replaced by
// one that drops libpng's lines and passes every other line on at once.

constexpr std::string_view kChatterPrefixes[] = {"libpng error: ", "libpng warning: "};

// False once the start of a line shows it is none of libpng's.
bool MayBeChatter(std::string_view start)
{
    for (const std::string_view prefix : kChatterPrefixes)
        if (prefix.starts_with(start.substr(0, prefix.size())))
            return true;
    return false;
}

bool IsChatter(std::string_view line)
{
    for (const std::string_view prefix : kChatterPrefixes)
        if (line.starts_with(prefix))
            return true;
    return false;
}

void WriteThrough(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Called under the stream's lock, in the writing thread: each thread gathers its own line.
ssize_t FilterWrite(void*, const char* data, std::size_t size)
{
    thread_local std::string line;
    thread_local bool passing = false; // this line is none of libpng's: written as it comes
    for (std::string_view rest(data, size); !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view piece = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(piece.size());
        if (passing) {
            WriteThrough(piece);
        } else {
            line += piece;
            if (!MayBeChatter(line)) {
                WriteThrough(line);
                passing = true;
            } else if (line.ends_with('\n') && !IsChatter(line)) {
                WriteThrough(line);
            }
        }
        if (piece.ends_with('\n')) {
            line.clear();
            passing = false;
        }
    }
    return static_cast<ssize_t>(size);
}

void FilterLibraryChatter()
{
    if (stderr != messageStream)
        return; // filtered already
    std::FILE* filtered = ::fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, FilterWrite, nullptr, nullptr});
    if (filtered == nullptr)
        return;
    std::setvbuf(filtered, nullptr, _IONBF, 0);
    stderr = filtered;
}
#else
void FilterLibraryChatter() {}
#endif

// The signals that end a run from outside (Ctrl-C, kill, a closed terminal, the quit key, a reader
// of a pipe that went away). Each still ends the process as it would have, with its own status,
// but a save under way leaves no temporary file of ours behind it.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Runs in whichever thread the signal reaches, while the others go on: it may only make calls
// that are safe in a signal handler. The signal is blocked until the handler returns and is then
// delivered again with its default action, which ends the process.
void RemoveUnfinishedFilesAndEnd(int signal)
{
    const int savedErrno = errno;
    RemoveUnfinishedFiles();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

void CleanUpOnEndingSignals()
{
    struct sigaction handler {};
    handler.sa_handler = RemoveUnfinishedFilesAndEnd;
    sigemptyset(&handler.sa_mask);
    for (const int signal : kEndingSignals)
        sigaddset(&handler.sa_mask, signal); // a second signal waits until the files are gone
    for (const int signal : kEndingSignals) {
        struct sigaction current {};
        // A signal that the caller ignores (nohup ignores SIGHUP) stays ignored.
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::sigaction(signal, &handler, nullptr);
    }
}

// The limit of the control group the process runs in (a container's memory), or nothing.
std::optional<qint64> ControlGroupLimit()
{
    std::ifstream in("/sys/fs/cgroup/memory.max");
    long long bytes = 0;
    if (in >> bytes && bytes > 0)
        return bytes;
    return std::nullopt; // "max", or no such file (version 1, another system)
}

// The process's address space and resident memory now, in bytes.
std::optional<std::pair<qint64, qint64>> MemoryInUse()
{
    std::ifstream in("/proc/self/statm");
    long long size = 0;
    long long resident = 0;
    if (!(in >> size >> resident))
        return std::nullopt;
    const long page = ::sysconf(_SC_PAGESIZE);
    return std::pair<qint64, qint64>{size * page, resident * page};
}

// A file's device and inode.
QByteArray IdentityText(const struct stat& st)
{
    return QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ':' +
           QByteArray::number(static_cast<qulonglong>(st.st_ino));
}

} // namespace

void PrepareProcess()
{
    // Past a file-size limit a write fails with EFBIG ("File too large") and the save reports
    // it, instead of the signal ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    CleanUpOnEndingSignals();
    std::setlocale(LC_CTYPE, ""); // for the width of characters on the progress line
    KeepFreedMemoryForReuse();
    FilterLibraryChatter();
}

std::FILE* MessageStream() { return messageStream; }

QByteArrayList ArgumentsOf(int argc, char** argv)
{
    QByteArrayList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    return arguments;
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int TerminalColumns(std::FILE* stream)
{
    struct winsize size {};
    return ::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int CharacterCells(wchar_t c) { return std::max(0, ::wcwidth(c)); }

PathState StateOf(const QByteArray& path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return {false, false, errno};
    return {true, S_ISDIR(st.st_mode), 0};
}

bool NameIsTaken(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

std::optional<QByteArray> FileIdentity(const QByteArray& path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 ? std::optional(IdentityText(st)) : std::nullopt;
}

std::optional<QByteArray> StandardInputIdentity()
{
    struct stat st {};
    return ::fstat(STDIN_FILENO, &st) == 0 ? std::optional(IdentityText(st)) : std::nullopt;
}

QByteArray CurrentFolder()
{
    char buffer[4096];
    return QByteArray(::getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".");
}

std::optional<qint64> SharedMemoryBudget(std::size_t threads)
{
    // Each thread's stack (8 MiB) and the arena of 64 MiB that the allocator reserves for a
    // thread's small allocations, which an address-space limit counts in full.
    constexpr qint64 kPerThread = qint64{72} << 20;
    // Libraries and image plugins that are loaded once the first picture is read.
    constexpr qint64 kSpare = qint64{64} << 20;
    const std::optional<std::pair<qint64, qint64>> inUse = MemoryInUse();
    if (!inUse)
        return std::nullopt;
    qint64 limit = 0;
    qint64 used = 0;
    struct rlimit addressSpace {};
    if (::getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) {
        limit = static_cast<qint64>(addressSpace.rlim_cur);
        used = inUse->first;
    } else {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        if (pages <= 0)
            return std::nullopt;
        limit = static_cast<qint64>(pages) * ::sysconf(_SC_PAGESIZE);
        if (const std::optional<qint64> group = ControlGroupLimit())
            limit = std::min(limit, *group);
        used = inUse->second;
    }
    return std::max<qint64>(1, limit - used - kSpare - static_cast<qint64>(threads) * kPerThread);
}

} // namespace zarvex::cli
