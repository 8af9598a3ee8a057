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

} // namespace zarvex
