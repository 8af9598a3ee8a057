#pragma once

#include <QByteArray>
#include <QString>

namespace zarvex {

// How a save ended. The image layer says only what happened, with the data a message needs;
// the editor and the command line make the words users read.
enum class SaveStatus {
    Ok,
    NoEncoder,    // no encoder takes the format (SaveResult::format; empty: the name has no extension)
    WriteFailed,  // the file could not be written; an existing file is left as it was
    TooLarge,     // the image cannot be stored in that format (SaveResult::format)
    EmptyImage,   // there is no image to save
    OutOfMemory,  // the memory to encode the file could not be had; nothing was written
};

struct SaveResult {
    SaveStatus status = SaveStatus::Ok;
    // NoEncoder, TooLarge: the format, as its lower-case extension without the dot ("bmp").
    QByteArray format = {};
    // WriteFailed: the errno value of the call that failed, when there was one (EISDIR: the
    // target is a folder).
    int systemError = 0;
    // WriteFailed: what the system or a library said about it, when it said anything (Qt's
    // errorString(), an image writer's). A failed write with neither this nor systemError is an
    // output that a writer left incomplete without saying why: most often a full disk.
    QString systemMessage = {};

    bool ok() const { return status == SaveStatus::Ok; }
    static SaveResult WriteFailure(int systemError, QString systemMessage = {})
    {
        return {SaveStatus::WriteFailed, {}, systemError, std::move(systemMessage)};
    }
};

// What a failed write is told by, the most specific cause first: the system's own error of the
// call that failed (a folder where the file would go among them), else the words of the library
// that wrote, else a file that a writer left incomplete without saying why. The editor and the
// command line both tell the cause this picks, each in its own words.
enum class WriteFailureCause { SystemError, LibraryWords, Incomplete };

inline WriteFailureCause CauseToTell(const SaveResult& failed)
{
    if (failed.systemError != 0)
        return WriteFailureCause::SystemError;
    if (!failed.systemMessage.isEmpty())
        return WriteFailureCause::LibraryWords;
    return WriteFailureCause::Incomplete;
}

} // namespace zarvex
