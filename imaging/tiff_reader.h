#pragma once

#include "decode_result.h"
#include "image_limits.h"

#include <QIODevice>
#include <QImage>

#include <optional>

namespace zarvex {

// True when the device's next bytes start a TIFF (either byte order).
bool LooksLikeTiff(QIODevice& device);

// The buffer libtiff fills for one strip or tile of the first directory when it is read a chunk
// at a time: the decoded chunk, once for each plane of a planar file (a file of one strip a plane
// holds the whole picture there a second time). 0 bytes when libtiff cannot open it. The device
// is left where it was.
struct TiffChunks {
    qint64 bytes = 0;
    bool tiled = false;
};
TiffChunks TiffChunkBufferBytes(QIODevice& device);

// Reads the TIFFs whose colours Qt's reader would change: 8 bits a sample, RGB with one
// unassociated (straight) alpha sample, stored chunky in strips, upright. Qt's reader returns
// them premultiplied, so that dividing by alpha again gives the stored colour only up to
// rounding, and black where alpha is 0; here the colour samples are taken as stored and alpha is
// dropped, which gives Qt's bytes wherever alpha is 255. Every other TIFF (and one of these that
// is tiled or turned by its orientation tag) is declined with nullopt, for Qt's reader.
//
// The device is read from its current position, which is where it is left when declining.
// On Ok, picture is Format_RGB32.
std::optional<DecodeResult> DecodeStraightAlphaTiff(QIODevice& device, QImage& picture);

} // namespace zarvex
