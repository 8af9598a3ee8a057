#pragma once

#include <QSize>

namespace zarvex {

// Why a picture could not be read. The words users read are made by the editor and the
// command line from these codes and their data; the image layer says only what happened.
enum class DecodeStatus {
    Ok,
    NotFound,         // no file at the path
    PermissionDenied, // the file exists but may not be read
    IsFolder,         // the path names a folder
    EmptyFile,        // the file holds no bytes
    ReadError,        // the system failed to read the file (DecodeResult::systemError says why)
    NotAPicture,      // no reader recognises its content
    TooLarge,         // it claims more pixels than kMaxImagePixels (DecodeResult::claimed)
    Damaged,          // a reader recognises it, but its data is cut short or damaged
    TooManyScans,     // a progressive JPEG with more scans than any real encoder writes
    OutOfMemory,      // the memory for the picture could not be had
    DrawingTooComplex,  // a vector drawing beyond the bounds of what it may cost to draw
    DrawingUnsupported, // a vector drawing with text, dashed lines or embedded pictures
    SideTooLongForReader, // a PNG of a kind that only Qt's reader reads, with a side longer than
                          // libpng takes (DecodeResult::claimed)
    ReaderUnavailable, // a picture whose reader is in a module that could not be loaded
                       // (DecodeResult::module says which)
};

// The modules that hold readers (their failures: decoding.h).
enum class ReaderModule {
    QtFormats, // Qt's readers: QtFormatsFailure says why it could not be loaded
    Tiff,      // the TIFF reader: TiffFormatsFailure says why
};

// The outcome of a decode: the code, and the data that a message about it needs.
struct DecodeResult {
    DecodeStatus status = DecodeStatus::Ok;
    QSize claimed;       // TooLarge, SideTooLongForReader: the size the file claims, when it says one
    int systemError = 0; // ReadError: the errno value, when the system gave one
    ReaderModule module = ReaderModule::QtFormats; // ReaderUnavailable: the module that could not be loaded

    DecodeResult() = default;
    DecodeResult(DecodeStatus s) : status(s) {} // NOLINT: a bare code is a result without data
    bool ok() const { return status == DecodeStatus::Ok; }
    friend bool operator==(const DecodeResult& r, DecodeStatus s) { return r.status == s; }
};

} // namespace zarvex
