#pragma once

// What a picture will cost to decode, told from its header before anything is decoded, so that
// a batch can share one memory budget among the pictures it converts at once.

#include <QByteArray>
#include <QSize>

namespace zarvex {

// The most that the image layer lets one decode take, the picture, its 32-bit copy and the
// reader's own buffers together: 2 GB of peak memory, less what the program and its libraries
// take (under 100 MB). A claim above it is refused as out of memory before anything is allocated.
inline constexpr qint64 kLargestDecodeBytes = qint64{1800} << 20;

struct DecodeEstimate {
    QSize claimed;    // the size the header claims, as stored (before a turn); invalid when it says none
    qint64 bytes = 0; // the memory that the decode takes at most
};

// The memory that decoding the file at path (the bytes the file system holds) takes at most:
// the file's bytes as they are read, the picture in the layout its reader decodes into, a
// turned copy where Qt's reader turns a picture stored on its side, and the 32-bit copy. A file whose header no reader takes, or that claims
// more than the image layer decodes, costs only its bytes: it is refused before its picture is
// allocated. A picture whose size only a full parse finds (SVG) or that no header tells is taken
// to cost the most that any decode may.
DecodeEstimate EstimateDecode(const QByteArray& path);

} // namespace zarvex
