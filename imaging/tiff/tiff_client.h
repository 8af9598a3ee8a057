#pragma once

// libtiff reading through a Qt device: the first directory of a TIFF opened over the device from
// where it stands, as Qt's reader opens it, with libtiff's messages kept quiet.

#include "imaging/decode_result.h"

#include <tiffio.h>

#include <QIODevice>

#include <memory>
#include <optional>

namespace zarvex::tiff {

// libtiff reads through these, relative to where the device stood when the reader began.
struct Source {
    QIODevice* device;
    qint64 start;
};

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The first directory of a TIFF, opened over the device from where it stands, with libtiff's
// messages kept quiet: tiff is null when libtiff does not open it. Null when the memory for
// libtiff's options cannot be had. inMemory gives libtiff the file or buffer in memory, as Qt's
// reader does, so that it reads each strip whole and refuses one that passes the end of the
// data; otherwise everything goes through the device.
struct OpenTiff {
    Source source;
    std::unique_ptr<TIFF, TiffCloser> tiff;
};
std::unique_ptr<OpenTiff> OpenOver(QIODevice& device, bool inMemory = false);

// Closes the file and puts the device back where the reader found it, for Qt's reader.
std::optional<DecodeResult> Decline(OpenTiff& open);

// A field of the directory, or its default; false when it has neither.
template <class T>
bool Field(TIFF* tiff, ttag_t tag, T& value)
{
    return TIFFGetFieldDefaulted(tiff, tag, &value) == 1;
}

} // namespace zarvex::tiff
