// The fallback of platform.h for systems without the POSIX calls, over Qt and standard C++. On a
// POSIX system it builds and passes the image layer's tests of these paths; it has not been tried
// on another system, where a port would replace the parts marked below with the system's calls.
//
// What it cannot do that the POSIX file does:
// - A name is taken as text in the system's encoding (QFile::decodeName): a name whose bytes are
//   not valid text there cannot be opened or saved.
// - A save's temporary file is QSaveFile's, beside the target: a process ended part way may leave
//   it behind, and it takes the target's name and a suffix before it replaces a file, so a target
//   whose name is as long as the folder takes cannot be replaced.
// - Keeping an existing file is a check before the save and again before the rename, not a
//   rename that refuses: a file that appears between the last check and the rename is replaced.
// - A descriptor that the caller hands in is read through QFile, which cannot tell a folder from
//   a file: reading a folder's descriptor fails as a read error instead.
// - No page is mapped ahead and no huge page asked for: pages are mapped as they are written.

#include "platform.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

namespace zarvex::platform {

namespace {

// The files opened by OpenForReading, by their descriptors, each kept open by its QFile until
// CloseFile, and what the path named when it was opened.
struct OpenedFile {
    std::unique_ptr<QFile> file;
    FileFacts facts;
};

std::mutex openedLock;
std::map<int, OpenedFile> opened;

std::optional<FileFacts> FactsOfInfo(const QFileInfo& info)
{
    if (!info.exists())
        return std::nullopt;
    if (info.isDir())
        return FileFacts{FileKind::Folder, 0};
    if (info.isFile())
        return FileFacts{FileKind::Regular, info.size()};
    return FileFacts{FileKind::Stream, 0};
}

// A QFile over a descriptor that stays open when the QFile goes.
bool OpenOver(QFile& file, int fd)
{
    return file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
}

} // namespace

int OpenForReading(const QByteArray& path, int& error)
{
    const QString name = QFile::decodeName(path);
    const std::optional<FileFacts> facts = FactsOfInfo(QFileInfo(name));
    if (!facts) {
        error = ENOENT;
        return -1;
    }
    if (facts->kind == FileKind::Folder) { // QFile does not open a folder
        error = EISDIR;
        return -1;
    }
    auto file = std::make_unique<QFile>(name);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error = file->error() == QFileDevice::PermissionsError ? EACCES : EIO;
        return -1;
    }
    // Where QFile keeps no C descriptor for a file it opened by name (Windows' own handles), a
    // port opens the file with the C library's call for wide names instead.
    const int fd = file->handle();
    if (fd < 0) {
        error = ENOSYS;
        return -1;
    }
    const std::lock_guard lock(openedLock);
    opened[fd] = OpenedFile{std::move(file), *facts};
    error = 0;
    return fd;
}

void CloseFile(int fd)
{
    const std::lock_guard lock(openedLock);
    opened.erase(fd);
}

std::optional<FileFacts> FactsOf(int fd, int& error)
{
    {
        const std::lock_guard lock(openedLock);
        if (const auto found = opened.find(fd); found != opened.end())
            return found->second.facts;
    }
    QFile file;
    if (!OpenOver(file, fd)) {
        error = EBADF;
        return std::nullopt;
    }
    if (file.isSequential())
        return FileFacts{FileKind::Stream, 0};
    return FileFacts{FileKind::Regular, file.size()};
}

std::optional<FileFacts> FactsOfPath(const QByteArray& path) { return FactsOfInfo(QFileInfo(QFile::decodeName(path))); }

qint64 ReadSome(int fd, char* data, qint64 size, int& error)
{
    QFile file;
    const qint64 n = OpenOver(file, fd) ? file.read(data, size) : -1;
    error = n < 0 ? EIO : 0;
    return n;
}

bool ReadAt(int fd, char* data, qint64 size, qint64 offset)
{
    QFile file;
    if (!OpenOver(file, fd))
        return false;
    const qint64 at = file.pos();
    const bool read = file.seek(offset) && file.read(data, size) == size;
    return file.seek(at) && read;
}

namespace {

SaveResult SystemFailure(int error) { return SaveResult::WriteFailure(error); }

// A device, pipe or socket: the bytes go straight to it.
SaveResult WriteStraightToNode(const QString& name, const ContentWriter& write)
{
    QFile device(name);
    if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return SaveResult::WriteFailure(0, device.errorString());
    return write(device, -1);
}

} // namespace

SaveResult WriteWhole(const QByteArray& path, const ContentWriter& write, Existing existing, Temporary)
{
    const QString name = QFile::decodeName(path);
    const QFileInfo target(name); // links followed, as QSaveFile follows them
    if (existing == Existing::Keep && (target.exists() || target.isSymLink()))
        return SystemFailure(EEXIST);
    if (target.isDir())
        return SystemFailure(EISDIR);
    if (target.exists() && !target.isFile())
        return WriteStraightToNode(name, write);
    if (!QFileInfo(target.absolutePath()).isDir())
        return SystemFailure(QFileInfo::exists(target.absolutePath()) ? ENOTDIR : ENOENT);
    // QSaveFile gives the temporary file an existing target's permissions and syncs it to the
    // disk before the rename.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return SaveResult::WriteFailure(file.error() == QFileDevice::PermissionsError ? EACCES : 0, file.errorString());
    if (SaveResult written = write(file, -1); !written.ok()) {
        file.cancelWriting();
        return written;
    }
    if (existing == Existing::Keep && (QFileInfo::exists(name) || QFileInfo(name).isSymLink())) {
        file.cancelWriting();
        return SystemFailure(EEXIST);
    }
    if (!file.commit())
        return SaveResult::WriteFailure(0, file.errorString());
    return {};
}

// QSaveFile removes its temporary file when it goes; a signal handler cannot reach it.
void RemoveUnfinishedFiles() noexcept {}

void StartWriteback(int) {}

std::size_t HugePageBytes() { return 0; }

void* AllocateInHugePages(std::size_t) { return nullptr; }

bool CanMapPagesAhead() { return false; }

bool AllPagesMapped(const void*, std::size_t) { return false; }

bool MapPagesForWriting(const void*, std::size_t) { return false; }

} // namespace zarvex::platform
