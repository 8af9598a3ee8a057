#include "atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

namespace zarvex {

namespace {

// Hands an encoder's writes on to the file, repeating a write that stops part way, and keeps
// the first failure: some encoders ignore what their writes return (the JPEG writer takes a write
// that a full disk cut short as done), so the save asks this device afterwards instead.
// Given the descriptor of a file that is synced at the end, it also has the system start
// writing what it holds every kWritebackStep bytes, so that the disk works while the rest is
// still being copied and the final sync has less left to wait for.
class CompleteWrites : public QIODevice {
public:
    static constexpr qint64 kWritebackStep = qint64{2} << 20;

    explicit CompleteWrites(QIODevice& target, int syncedFd = -1) : target_(target), syncedFd_(syncedFd)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool Failed() const { return failed_; }
    int SystemError() const { return systemError_; }
    bool isSequential() const override { return target_.isSequential(); }
    bool seek(qint64 pos) override { return !failed_ && QIODevice::seek(pos) && target_.seek(pos); }
    qint64 size() const override { return target_.size(); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        for (qint64 done = 0; !failed_ && done < size;) {
            const qint64 piece = syncedFd_ < 0 ? size - done : std::min(size - done, kWritebackStep - unstarted_);
            const qint64 n = target_.write(data + done, piece);
            if (n <= 0) {
                failed_ = true;
                systemError_ = errno;
                setErrorString(target_.errorString());
            }
            done += n;
            StartWritebackEvery(n);
        }
        return failed_ ? -1 : size;
    }

private:
    // Only a start: the sync at the end still waits for every byte and reports any failure.
    void StartWritebackEvery(qint64 written)
    {
#if defined(SYNC_FILE_RANGE_WRITE)
        if (syncedFd_ < 0 || written <= 0 || (unstarted_ += written) < kWritebackStep)
            return;
        ::sync_file_range(syncedFd_, 0, 0, SYNC_FILE_RANGE_WRITE); // the whole file: seeks are allowed
        unstarted_ = 0;
#else
        (void)written;
#endif
    }

    QIODevice& target_;
    const int syncedFd_;
    qint64 unstarted_ = 0;
    bool failed_ = false;
    int systemError_ = 0;
};

// Runs produce() into the opened file and says why it failed, if it did.
bool Produce(QIODevice& file, const FileProducer& produce, QString& message,
             int* systemError = nullptr, int syncedFd = -1)
{
    CompleteWrites out(file, syncedFd);
    const bool produced = produce(out, message);
    if (out.Failed()) {
        message = out.errorString(); // the system's own words: "No space left on device"
        if (systemError != nullptr)
            *systemError = out.SystemError();
        return false;
    }
    // A producer that fails without a failed write and without words (an image writer that
    // stopped part way) leaves the message empty: the output is incomplete.
    return produced;
}

SaveResult SystemFailure(int error)
{
    return SaveResult::WriteFailure(error);
}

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

// Gives the complete temporary file the target's name only if no file has it: a rename that
// refuses to replace, or where the file system has none, a hard link (which never replaces
// either) and the temporary's removal.
SaveResult PlaceWithoutReplacing(const QByteArray& temporary, const QByteArray& path)
{
    int error = 0;
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE) == 0)
        return {};
    error = errno;
    if (error == EINVAL || error == ENOSYS) {
        error = ::link(temporary.constData(), path.constData()) == 0 ? 0 : errno;
        ::unlink(temporary.constData());
        return error == 0 ? SaveResult{} : SystemFailure(error);
    }
    ::unlink(temporary.constData());
    return SystemFailure(error);
}

// A temporary file beside path, made with O_EXCL so that no other file is ever opened; the
// process's umask applies as for any new file. -1 with errno set on failure.
int CreateTemporaryBeside(const QByteArray& path, mode_t mode, QByteArray& name)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned salt = counter.fetch_add(1) * 2654435761u ^ static_cast<unsigned>(::getpid()) ^
                              static_cast<unsigned>(QRandomGenerator::global()->generate());
        name = path + '.' + QByteArray::number(salt, 36);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// A device, pipe or socket: as for the QString paths, the bytes go straight to it.
SaveResult WriteStraightToNode(const QByteArray& path, const FileProducer& produce)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return SystemFailure(errno);
    QFile device;
    if (!device.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return SaveResult::WriteFailure(0, device.errorString());
    }
    return WriteToDevice(device, produce);
}

// Writes the whole file to a new temporary file beside path, named in temporary, and makes
// sure its data reached the disk; an existing target's mode (existing, or null) is given to it.
// On failure the temporary file is removed.
SaveResult WriteTemporaryBeside(const QByteArray& path, const struct stat* existing,
                                const FileProducer& produce, QByteArray& temporary)
{
    const int fd = CreateTemporaryBeside(path, existing != nullptr ? (existing->st_mode & 07777) : 0666, temporary);
    if (fd < 0)
        return SystemFailure(errno);
    auto abandon = [&](SaveResult result) {
        ::close(fd);
        ::unlink(temporary.constData());
        return result;
    };
    // The umask may have narrowed the mode given to open: an existing file keeps its own.
    if (existing != nullptr && ::fchmod(fd, existing->st_mode & 07777) != 0)
        return abandon(SystemFailure(errno));
    {
        QFile file;
        if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            return abandon(SaveResult::WriteFailure(0, file.errorString()));
        QString message;
        int systemError = 0;
        if (!Produce(file, produce, message, &systemError, fd))
            return abandon(SaveResult::WriteFailure(systemError, message));
    }
    if (::fdatasync(fd) != 0)
        return abandon(SystemFailure(errno));
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return SystemFailure(error);
    }
    return {};
}

} // namespace

SaveResult WriteFileAtomically(const QByteArray& nativePath, const FileProducer& produce,
                               Existing existing)
{
    struct stat st {};
    if (existing == Existing::Keep && ::lstat(nativePath.constData(), &st) == 0)
        return SystemFailure(EEXIST);
    const QByteArray path = FollowLinks(nativePath);
    const bool exists = ::stat(path.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return SystemFailure(EISDIR);
    if (exists && !S_ISREG(st.st_mode))
        return WriteStraightToNode(path, produce);
    QByteArray temporary;
    if (SaveResult written = WriteTemporaryBeside(path, exists ? &st : nullptr, produce, temporary); !written.ok())
        return written;
    if (existing == Existing::Keep)
        return PlaceWithoutReplacing(temporary, path);
    if (::rename(temporary.constData(), path.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return SystemFailure(error);
    }
    return {};
}

SaveResult WriteToDevice(QIODevice& device, const FileProducer& produce)
{
    QString message;
    int systemError = 0;
    if (!Produce(device, produce, message, &systemError))
        return SaveResult::WriteFailure(systemError, message);
    return {};
}

SaveResult WriteFileAtomically(const QString& path, const FileProducer& produce)
{
    const QFileInfo target(path);
    if (target.isDir())
        return SaveResult::WriteFailure(EISDIR);
    if (target.exists() && !target.isFile()) {
        // A device, pipe or socket (or a link to one): renaming a temporary file over it would
        // replace the node itself with a plain file. There is no stored file to keep safe, so
        // the bytes go straight to it, and a failing write (a full device) is reported.
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return SaveResult::WriteFailure(0, device.errorString());
        QString message;
        if (!Produce(device, produce, message))
            return SaveResult::WriteFailure(0, message);
        return {};
    }
    QSaveFile file(path);
    // Unbuffered: each write reaches the file system at once, so that a write cut short (a full
    // disk) shows in that write's result instead of being lost in a final flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return SaveResult::WriteFailure(errno, file.errorString());
    QString message;
    int systemError = 0;
    if (!Produce(file, produce, message, &systemError)) {
        file.cancelWriting();
        return SaveResult::WriteFailure(systemError, message);
    }
    if (!file.commit())
        return SaveResult::WriteFailure(errno, file.errorString());
    return {};
}

} // namespace zarvex
