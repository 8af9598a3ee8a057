#pragma once

// Writing a whole file so that a reader never sees half of it: the bytes go to a temporary
// file in the target's folder, which takes the target's name only when everything was written.
// Where the file system allows, that file has no name until then, so that a process ended at
// any moment leaves nothing behind.

#include "save_result.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

namespace zarvex {

// What writes a file's content: the bytes go into the device it is given; a false result
// abandons the write, with what the library that failed said about it, when it said anything.
using FileProducer = std::function<bool(QIODevice&, QString&)>;

// Writes what produce() puts into the device to path, through a temporary file in the same
// folder that replaces the target only when everything was written. produce() returns false
// to abandon the write.
[[nodiscard]] SaveResult WriteFileAtomically(const QString& path, const FileProducer& produce);

// The same for a path given as the bytes the file system holds, which need not be valid UTF-8
// (a QString cannot carry such a name). A link is followed, so the file it names is replaced
// and the link kept; an existing file keeps its permissions. The data reach the disk before
// the rename. With Existing::Keep a file that is already there, or that appears while this one
// is written, is left alone: the result is WriteFailed with systemError EEXIST.
// The temporary file has no name until it is complete where the file system can make such a
// file, else a short hidden one; Temporary::Named always gives it a name, as on a file system
// without anonymous files (for the tests of that case).
enum class Existing { Replace, Keep };
enum class Temporary { AnonymousWherePossible, Named };
[[nodiscard]] SaveResult WriteFileAtomically(const QByteArray& nativePath, const FileProducer& produce,
                                             Existing existing = Existing::Replace,
                                             Temporary temporary = Temporary::AnonymousWherePossible);

// Removes the files that saves in progress have made under a temporary name, for a handler of
// a signal that ends the process: it only reads a table and calls unlinkat, which a signal
// handler may. A save makes such a name only where the file system has no anonymous files, and
// for a moment before the rename. The targets stay as they were.
void RemoveUnfinishedFiles() noexcept;

// Runs produce() into a device that is already open, a pipe say, repeating writes cut short.
[[nodiscard]] SaveResult WriteToDevice(QIODevice& device, const FileProducer& produce);

} // namespace zarvex
