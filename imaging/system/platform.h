#pragma once

// The image layer's calls to the operating system: opening and reading files by the bytes of
// their names, making a save appear whole or not at all, and asking for memory pages ahead of
// their use. platform_posix.cpp makes them with the POSIX and Linux calls; platform_portable.cpp
// is a fallback over Qt and standard C++ for systems without them. Only the image layer's own
// sources include this header.
//
// System error codes are errno values (ENOENT: no such entry), as <cerrno> names them.

#include "imaging/write/atomic_file.h"
#include "imaging/save_result.h"

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <optional>

class QIODevice;

namespace zarvex::platform {

// ---- Reading files ----------------------------------------------------------------------------

// What an open descriptor, or a path, reads from.
enum class FileKind {
    Regular,
    Folder,
    Stream, // a pipe, socket or character device: read in order, to its end
};

struct FileFacts {
    FileKind kind = FileKind::Regular;
    qint64 size = 0; // a regular file's size in bytes
};

// Opens the file at path (the bytes the file system holds) for reading, never as the process's
// controlling terminal, and closed in programs that the process starts. Its descriptor, or -1
// with the system's error code in error. A descriptor from here is given back with CloseFile.
int OpenForReading(const QByteArray& path, int& error);

void CloseFile(int fd);

// What the descriptor reads from; nothing, with the system's error code in error, when the
// system cannot say.
std::optional<FileFacts> FactsOf(int fd, int& error);

// What path names, links followed; nothing when it names nothing.
std::optional<FileFacts> FactsOfPath(const QByteArray& path);

// Reads up to size bytes from the descriptor's position into data, repeating a read that a
// signal interrupted: the count (0 at the end), or -1 with the system's error code in error.
qint64 ReadSome(int fd, char* data, qint64 size, int& error);

// Reads size bytes at offset without moving the descriptor's position; false when fewer are there.
bool ReadAt(int fd, char* data, qint64 size, qint64 offset);

// ---- Saving files -----------------------------------------------------------------------------

// Writes a file's content into the device it is given. fd is the descriptor of the file behind
// the device when it is to be synced at the end (for StartWriteback), else -1.
using ContentWriter = std::function<SaveResult(QIODevice& device, int fd)>;

// Makes the file at path (bytes) hold what write() puts into a device, whole or not at all, as
// WriteFileAtomically describes it: links followed, an existing file's permissions kept, the
// data on the disk before the file takes the name, nothing left behind on failure. A device,
// pipe or socket is written straight to.
[[nodiscard]] SaveResult WriteWhole(const QByteArray& path, const ContentWriter& write, Existing existing,
                                    Temporary temporary);

// Removes the temporary files of saves in progress; safe in a signal handler.
void RemoveUnfinishedFiles() noexcept;

// Has the system start writing what the file of descriptor fd holds to the disk, without
// waiting for it: only a start, the sync at the end still waits for every byte.
void StartWriteback(int fd);

// ---- Memory pages -----------------------------------------------------------------------------

// The size of the huge pages that AllocateInHugePages asks for; 0 where the system has none.
std::size_t HugePageBytes();

// bytes (a multiple of HugePageBytes()) aligned to a huge page, the system asked to back them
// with huge pages; given back with std::free. Null when the memory cannot be had.
void* AllocateInHugePages(std::size_t bytes);

// Whether the system can be asked to map a buffer's pages for writing without touching them.
bool CanMapPagesAhead();

// Whether every page that holds a byte of the buffer is mapped: false also when the system cannot say.
bool AllPagesMapped(const void* buffer, std::size_t size);

// Asks the system to map the whole pages within [from, from + size) for writing, their contents
// untouched; false when it does not (it lacks the call, or memory is short).
bool MapPagesForWriting(const void* from, std::size_t size);

// ---- Modules: only where the command line opens readers as modules of their own ----------------
// (system/platform_modules_posix.cpp, built with the loader.)

// The folder of the running program, with its final "/"; empty, with the system's error in error,
// when the system does not say.
QByteArray ProgramFolder(int& error);

// Opens the module at path, its symbols its own, and finds entry in it: null, with what the system
// said in reason (without the module's name, which the caller tells), when either fails. An opened
// module stays loaded for as long as the program runs.
void* OpenModuleEntry(const QByteArray& path, const char* entry, QByteArray& reason);

} // namespace zarvex::platform
