// The image layer's calls to the operating system, for POSIX systems, with the calls that only
// Linux has (anonymous files, renameat2, MADV_POPULATE_WRITE) where the headers declare them.

#include "platform.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zarvex::platform {

namespace {

FileFacts FactsFromStat(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return {FileKind::Folder, 0};
    if (S_ISREG(st.st_mode))
        return {FileKind::Regular, static_cast<qint64>(st.st_size)};
    return {FileKind::Stream, 0};
}

} // namespace

int OpenForReading(const QByteArray& path, int& error)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    error = fd < 0 ? errno : 0;
    return fd;
}

void CloseFile(int fd) { ::close(fd); }

std::optional<FileFacts> FactsOf(int fd, int& error)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        return std::nullopt;
    }
    return FactsFromStat(st);
}

std::optional<FileFacts> FactsOfPath(const QByteArray& path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return FactsFromStat(st);
}

qint64 ReadSome(int fd, char* data, qint64 size, int& error)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, static_cast<std::size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        error = n < 0 ? errno : 0;
        return n;
    }
}

bool ReadAt(int fd, char* data, qint64 size, qint64 offset)
{
    return ::pread(fd, data, static_cast<std::size_t>(size), static_cast<off_t>(offset)) == size;
}

namespace {

SaveResult SystemFailure(int error) { return SaveResult::WriteFailure(error); }

// Where a save through path lands: a link is followed to the file it names, so that replacing
// the file keeps the link, as for the QString paths. A chain longer than the system follows is
// left as it is; the write then fails the way the system says.
QByteArray FollowLinks(QByteArray path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray target(static_cast<qsizetype>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(path.constData(), target.data(), static_cast<std::size_t>(target.size()));
        if (n <= 0 || n >= target.size())
            return path;
        target.truncate(n);
        if (!target.startsWith('/')) {
            const qsizetype slash = path.lastIndexOf('/');
            target.prepend(slash < 0 ? QByteArray() : path.left(slash + 1));
        }
        path = target;
    }
    return path;
}

// The names that saves in progress have given their files, for RemoveUnfinishedFiles: a fixed
// table of slots, each the descriptor of a folder (kFree when unused) and a short name in it,
// so that a signal handler can walk it without a lock or an allocation. A slot is claimed with
// kClaimed while its name is copied in, and shows its folder only once the name is whole.
constexpr int kFree = -1;
constexpr int kClaimed = -2;
constexpr std::size_t kNameBytes = 16;

struct UnfinishedName {
    std::atomic<int> folder{kFree};
    char name[kNameBytes] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "the table is read by signal handlers");

// More than the command line ever saves at once.
UnfinishedName unfinishedNames[2048];

// Records name in folder as a file that a signal must not leave behind. Null when every slot is
// taken: the save goes on unrecorded.
UnfinishedName* RecordUnfinished(int folder, const QByteArray& name)
{
    if (name.size() >= static_cast<qsizetype>(kNameBytes))
        return nullptr;
    for (UnfinishedName& slot : unfinishedNames) {
        int expected = kFree;
        if (!slot.folder.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire))
            continue;
        std::memcpy(slot.name, name.constData(), static_cast<std::size_t>(name.size()) + 1);
        slot.folder.store(folder, std::memory_order_release);
        return &slot;
    }
    return nullptr;
}

void ForgetUnfinished(UnfinishedName*& slot)
{
    if (slot != nullptr)
        slot->folder.store(kFree, std::memory_order_release);
    slot = nullptr;
}

// A name for a temporary file that is short whatever the target's name, so that it fits in any
// folder where the target fits (a name of 250 bytes leaves no room for a suffix), and hidden, so
// that a user does not take one for an output.
QByteArray ShortTemporaryName()
{
    static std::atomic<unsigned> counter{0};
    const unsigned salt = counter.fetch_add(1) * 2654435761u ^ static_cast<unsigned>(::getpid()) ^
                          static_cast<unsigned>(QRandomGenerator::global()->generate());
    return ".zx" + QByteArray::number(salt, 36).rightJustified(7, '0');
}

// The folder that path names its file in, and the file's name there.
struct FolderAndName {
    QByteArray folder;
    QByteArray name;
};

FolderAndName SplitPath(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {".", path};
    return {slash == 0 ? QByteArray("/") : path.left(slash), path.mid(slash + 1)};
}

// The file being written in the target's folder. Where the file system can make a file without
// a name (O_TMPFILE: ext4, XFS, Btrfs and tmpfs can), it has none until it is complete, so that
// nothing of it outlives the process, not even kill -9. Elsewhere it has a short hidden name,
// recorded for RemoveUnfinishedFiles. Whatever has not been placed is removed when it goes.
class TemporaryFile {
public:
    explicit TemporaryFile(int folder) : folder_(folder) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        RemoveName();
    }

    int Descriptor() const { return fd_; }

    // Creates the file with mode (the umask applies); false with errno set when it cannot.
    bool Create(mode_t mode, Temporary kind)
    {
        if (kind == Temporary::AnonymousWherePossible && CreateAnonymous(mode))
            return true;
        return UnderShortName([&] {
            fd_ = ::openat(folder_, name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            return fd_ >= 0;
        });
    }

    // Closes the complete file and gives it the name target in the folder: over a file of that
    // name, or with Existing::Keep only where no file has it. Nothing is left on failure.
    SaveResult Place(const QByteArray& target, Existing existing)
    {
        if (name_.isEmpty() && existing == Existing::Keep) {
            // A link never replaces a file: the complete file appears under the target's name.
            if (!LinkAnonymous(target))
                return SystemFailure(errno);
            name_ = target; // removed again if the close fails
            if (!Close())
                return SystemFailure(errno);
            name_.clear();
            return {};
        }
        // A link cannot replace a file, so the complete file takes a short name first, which
        // the rename then moves over the target in one step.
        if (name_.isEmpty() && !UnderShortName([&] { return LinkAnonymous(name_); }))
            return SystemFailure(errno);
        if (!Close())
            return SystemFailure(errno);
        const int error = existing == Existing::Keep ? RenameWithoutReplacing(target) : Rename(target);
        if (error != 0)
            return SystemFailure(error);
        name_.clear();
        ForgetUnfinished(record_);
        return {};
    }

private:
    // An anonymous file is given its name later through /proc/self/fd (linking the descriptor
    // itself needs a privilege): without /proc the named file is made instead.
    bool CreateAnonymous(mode_t mode)
    {
#if defined(O_TMPFILE)
        fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ < 0)
            return false;
        struct stat st {};
        if (::stat(ProcPath().constData(), &st) == 0)
            return true;
        ::close(fd_);
        fd_ = -1;
#else
        (void)mode;
#endif
        return false;
    }

    QByteArray ProcPath() const { return "/proc/self/fd/" + QByteArray::number(fd_); }

    bool LinkAnonymous(const QByteArray& name) const
    {
        return ::linkat(AT_FDCWD, ProcPath().constData(), folder_, name.constData(), AT_SYMLINK_FOLLOW) == 0;
    }

    // Makes the file under a new short name with make(), which fails with EEXIST when a file
    // has the name already; false with errno set when no name will do. Each name is recorded
    // before any file has it, so that no moment passes in which a signal would leave it.
    template <typename Make>
    bool UnderShortName(const Make& make)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = ShortTemporaryName();
            record_ = RecordUnfinished(folder_, name_);
            if (make())
                return true;
            const int error = errno;
            ForgetUnfinished(record_);
            name_.clear(); // not ours
            if (error != EEXIST) {
                errno = error;
                return false;
            }
        }
        errno = EEXIST;
        return false;
    }

    bool Close()
    {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) == 0)
            return true;
        const int error = errno;
        RemoveName();
        errno = error;
        return false;
    }

    int Rename(const QByteArray& target)
    {
        if (::renameat(folder_, name_.constData(), folder_, target.constData()) == 0)
            return 0;
        const int error = errno;
        RemoveName();
        return error;
    }

    // Where the file system has no rename that refuses to replace, a hard link (which never
    // replaces either) and the temporary name's removal.
    int RenameWithoutReplacing(const QByteArray& target)
    {
        if (::renameat2(folder_, name_.constData(), folder_, target.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        int error = errno;
        if (error == EINVAL || error == ENOSYS)
            error = ::linkat(folder_, name_.constData(), folder_, target.constData(), 0) == 0 ? 0 : errno;
        RemoveName();
        return error;
    }

    void RemoveName()
    {
        if (!name_.isEmpty())
            ::unlinkat(folder_, name_.constData(), 0);
        name_.clear();
        ForgetUnfinished(record_);
    }

    const int folder_;
    int fd_ = -1;
    QByteArray name_; // empty while the file has no name
    UnfinishedName* record_ = nullptr;
};

// A descriptor of the folder that the save works in, for the calls relative to it: the folder
// is looked up once, and a signal handler can remove a temporary file without its path.
class Folder {
public:
    explicit Folder(const QByteArray& path)
    {
#if defined(O_PATH)
        fd_ = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); // needs no read permission
#else
        fd_ = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

// A device, pipe or socket: as for the QString paths, the bytes go straight to it.
SaveResult WriteStraightToNode(const QByteArray& path, const ContentWriter& write)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return SystemFailure(errno);
    QFile device;
    if (!device.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return SaveResult::WriteFailure(0, device.errorString());
    }
    return write(device, -1);
}

// Writes the whole file into temporary and makes sure its data reached the disk; an existing
// target's mode (existing, or null) is given to it.
SaveResult WriteTemporary(TemporaryFile& temporary, Temporary kind, const struct stat* existing,
                          const ContentWriter& write)
{
    if (!temporary.Create(existing != nullptr ? (existing->st_mode & 07777) : 0666, kind))
        return SystemFailure(errno);
    const int fd = temporary.Descriptor();
    // The umask may have narrowed the mode given to open: an existing file keeps its own.
    if (existing != nullptr && ::fchmod(fd, existing->st_mode & 07777) != 0)
        return SystemFailure(errno);
    {
        QFile file;
        if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            return SaveResult::WriteFailure(0, file.errorString());
        if (SaveResult written = write(file, fd); !written.ok())
            return written;
    }
    if (::fdatasync(fd) != 0)
        return SystemFailure(errno);
    return {};
}

} // namespace

void RemoveUnfinishedFiles() noexcept
{
    for (UnfinishedName& slot : unfinishedNames) {
        const int folder = slot.folder.load(std::memory_order_acquire);
        if (folder >= 0)
            ::unlinkat(folder, slot.name, 0);
    }
}

SaveResult WriteWhole(const QByteArray& nativePath, const ContentWriter& write, Existing existing, Temporary kind)
{
    struct stat st {};
    if (existing == Existing::Keep && ::lstat(nativePath.constData(), &st) == 0)
        return SystemFailure(EEXIST);
    const QByteArray path = FollowLinks(nativePath);
    const bool exists = ::stat(path.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return SystemFailure(EISDIR);
    if (exists && !S_ISREG(st.st_mode))
        return WriteStraightToNode(path, write);
    const FolderAndName where = SplitPath(path);
    const Folder folder(where.folder);
    if (folder.Descriptor() < 0)
        return SystemFailure(errno);
    TemporaryFile temporary(folder.Descriptor());
    if (SaveResult written = WriteTemporary(temporary, kind, exists ? &st : nullptr, write); !written.ok())
        return written;
    return temporary.Place(where.name, existing);
}


void StartWriteback(int fd)
{
#if defined(SYNC_FILE_RANGE_WRITE)
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); // the whole file: seeks are allowed
#else
    (void)fd;
#endif
}

std::size_t HugePageBytes()
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    return std::size_t{2} << 20;
#else
    return 0;
#endif
}

void* AllocateInHugePages(std::size_t bytes)
{
    void* memory = nullptr;
    if (posix_memalign(&memory, HugePageBytes(), bytes) != 0)
        return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(memory, bytes, MADV_HUGEPAGE); // a hint: without it the pages are 4 KiB ones
#endif
    return memory;
}

bool CanMapPagesAhead()
{
#if defined(MADV_POPULATE_WRITE)
    return true;
#else
    return false;
#endif
}

bool AllPagesMapped(const void* buffer, std::size_t size)
{
#if defined(__linux__)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(buffer) / page * page;
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(buffer) + size + page - 1) / page * page;
    const std::size_t pages = (to - from) / page;
    const std::unique_ptr<unsigned char[]> mapped(new (std::nothrow) unsigned char[pages]);
    if (!mapped || mincore(reinterpret_cast<void*>(from), to - from, mapped.get()) != 0)
        return false;
    return std::all_of(mapped.get(), mapped.get() + pages, [](unsigned char state) { return (state & 1) != 0; });
#else
    (void)buffer, (void)size;
    return false;
#endif
}

bool MapPagesForWriting(const void* from, std::size_t size)
{
#if defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(from), end = start + size;
    start = (start + page - 1) / page * page; // whole pages of the buffer only
    end = end / page * page;
    return start >= end || madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
#else
    (void)from, (void)size;
    return false;
#endif
}

} // namespace zarvex::platform
