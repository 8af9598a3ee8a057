#pragma once

#include <QString>

namespace zarvex {

// How a save ended.
enum class SaveStatus {
    Ok,
    NoEncoder,    // no encoder lists the path's extension; nothing was written
    WriteFailed,  // the file could not be written; an existing file is left as it was
    TooLarge,     // the image cannot be stored in that format
    EmptyImage,   // there is no image to save
};

struct SaveResult {
    SaveStatus status = SaveStatus::Ok;
    QString reason;      // for a failure, what went wrong, in words for the user
    int systemError = 0; // WriteFailed: the errno value of the call that failed, when there was one
    bool ok() const { return status == SaveStatus::Ok; }
};

} // namespace zarvex
