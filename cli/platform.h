#pragma once

// What zarvex-bitmap needs from the operating system beyond standard C++ and Qt: file identity,
// terminals, signals, the allocator and the standard error stream. platform_posix.cpp holds
// the POSIX calls; platform_portable.cpp gives every operation a fallback over Qt for systems
// without them. CMake picks one.

#include <QByteArray>
#include <QByteArrayList>

#include <cstdio>
#include <optional>

namespace zarvex::cli {

// The descriptors of standard input and output, the same on POSIX systems and in the Windows
// C runtime.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;

// Sets the process up for a run: a write past the file-size limit fails with an error instead
// of ending the process, a signal that ends it (Ctrl-C, SIGTERM, SIGHUP) first removes what the
// saves under way have written, the allocator keeps freed memory for the next input, and what
// the decoding libraries print about a damaged file by their own default handlers is kept off
// standard error. Standard error itself is neither closed nor redirected, so that a crash
// report (a sanitizer's, an abort's) always reaches it. Call first, before any thread starts.
void PrepareProcess();

// The stream our own messages go to: standard error.
std::FILE* MessageStream();

// The arguments after the program name, as the bytes the system gave: a file name need not be
// UTF-8, and a QString would lose what is not.
QByteArrayList ArgumentsOf(int argc, char** argv);

// True when stream is a terminal.
bool IsTerminal(std::FILE* stream);

// The columns of the terminal that stream writes to, or 0 when it is none or says no size.
int TerminalColumns(std::FILE* stream);

// The terminal cells that c takes: 2 for a wide character, 0 for a combining mark or one the
// terminal does not show, else 1.
int CharacterCells(wchar_t c);

// What a path names, following links.
struct PathState {
    bool exists = false;
    bool isFolder = false;
    int error = 0; // when it does not exist: the system's error code (ENOENT: no such entry)
};
PathState StateOf(const QByteArray& path);

// True when something has the name path, a link that points nowhere included.
bool NameIsTaken(const QByteArray& path);

// A text that is the same for every path to one existing file (through links, bind mounts and
// other spellings), or nothing when path names no file.
std::optional<QByteArray> FileIdentity(const QByteArray& path);

// The same for the file that standard input reads, when it is one.
std::optional<QByteArray> StandardInputIdentity();

// The working folder, as bytes.
QByteArray CurrentFolder();

// The memory that the conversions of a run may share, in bytes: the address-space limit when
// one is set (prlimit --as, ulimit -v), else the physical memory or the control group's limit
// where that is lower, less what the process holds already and a margin for each of threads
// (its stack and the allocator's arena for it). At least 1; nothing when the system does not say.
std::optional<qint64> SharedMemoryBudget(std::size_t threads);

} // namespace zarvex::cli
