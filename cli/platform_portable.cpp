// The fallback of platform.h for systems without the POSIX calls, over Qt and standard C++.
// It has not been tried on such a system: a port would replace the parts marked below with the
// system's own calls.

#include "platform.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <clocale>

namespace zarvex::cli {

void PrepareProcess()
{
    std::setlocale(LC_CTYPE, ""); // for the width of characters on the progress line
}

std::FILE* MessageStream() { return stderr; }

// On Windows the arguments arrive in the ANSI code page, which may not hold every file name; a
// port would read them from the wide command line instead.
QByteArrayList ArgumentsOf(int argc, char** argv)
{
    QByteArrayList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    return arguments;
}

// Without a way to ask, standard error is taken for no terminal: no progress line is drawn.
bool IsTerminal(std::FILE*) { return false; }

int TerminalColumns(std::FILE*) { return 0; }

int CharacterCells(wchar_t) { return 1; }

PathState StateOf(const QByteArray& path)
{
    const QFileInfo info(QFile::decodeName(path));
    if (!info.exists())
        return {false, false, ENOENT};
    return {true, info.isDir(), 0};
}

bool NameIsTaken(const QByteArray& path)
{
    const QFileInfo info(QFile::decodeName(path));
    return info.exists() || info.isSymLink();
}

// The canonical path stands for the file's identity: it sees through links, not through hard
// links or bind mounts.
std::optional<QByteArray> FileIdentity(const QByteArray& path)
{
    const QString canonical = QFileInfo(QFile::decodeName(path)).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    return QFile::encodeName(canonical);
}

// Without a way to ask, standard input is taken for no file: an output is never compared with it.
std::optional<QByteArray> StandardInputIdentity() { return std::nullopt; }

QByteArray CurrentFolder() { return QFile::encodeName(QDir::currentPath()); }

// Without a way to ask, the batch takes no account of memory: its inputs run as -j says.
std::optional<qint64> SharedMemoryBudget(std::size_t) { return std::nullopt; }

} // namespace zarvex::cli
