#pragma once

#include "imaging/image.h"
#include "imaging/png/png_format.h"

#include "imaging/raster.h"

#include <QIODevice>

#include <cstddef>
#include <memory>

namespace zarvex {

// The most bytes of filtered rows (height x (1 + bytes a row)) the fast reader inflates in one
// go: the largest picture in RGBA. The rows are inflated into the picture's own buffer.
inline constexpr std::size_t kFastPngMaxInflatedBytes = (std::size_t{16384} * 4 + 1) * 16384;

// The most the fast reader holds at once, the picture's buffer and the compressed stream: 1.5
// GiB, so that the largest picture with a stream of up to half a gigabyte is read here (the
// general reader takes more than 4 s to inflate 1 GiB). A picture whose stream does not fit
// beside it goes to the general reader, which works row by row in less memory.
inline constexpr std::size_t kFastPngMaxHeldBytes = std::size_t{3} << 29;

// Decodes the PNGs that photographs and screenshots are usually saved as, about twice as fast as
// the general reader: 8 bits a channel, RGB or RGBA, not interlaced, with no chunk that could
// change the colours on decoding (tRNS) or the orientation (eXIf), and every chunk's CRC right.
// Grey pictures of 1 to 16 bits, grey with alpha at 8, and palette pictures of 1 to 8 bits (whose
// tRNS only adds alpha, which is dropped) are read here too: the general reader's libpng refuses
// pictures of more than a million rows or columns, valid as they are, and here they are read
// within the pixel limit. The result is 32-bit pixels (0xFFRRGGBB) with the stored colour bytes
// and alpha dropped, exactly what the general reader's picture becomes through ToOpaqueRgb32.
// When alpha is given, it receives the picture's alpha as AlphaOf takes it from the general
// reader's picture (empty for pictures without alpha, or where every pixel is opaque).
//
// Anything else, and anything unusual about such a file (a bad CRC, a damaged or over-long
// compressed stream, an unknown critical chunk, a missing IEND), gives a null raster: the caller
// then reads the file with the general reader, which decides whether it is a picture at all.
//
// Reads the device, open and not sequential, from its current position: the whole file in one
// pass, without holding more of it than its compressed image data. The caller seeks back for the
// general reader.
Raster DecodeCommonPng(QIODevice& device, AlphaPlane* alpha = nullptr);

class RowRing;

// The PNGs DecodeCommonPng takes, read row by row into a ring instead of into a picture, for a
// conversion at the picture's own size: the compressed stream is inflated as it is read, a row
// at a time, so neither the stream nor the picture is held. Begin reads the header and the
// chunks before the image data and declines (false) any file DecodeCommonPng would not take for
// what they say; ReadRowsInto checks the rest as it comes and declines (false, telling the ring
// no more rows come) where DecodeCommonPng would give a null picture, rows handed on or not: the
// caller then reads the file as it reads it without streaming.
class StreamedPng {
public:
    StreamedPng();
    ~StreamedPng();
    StreamedPng(const StreamedPng&) = delete;
    StreamedPng& operator=(const StreamedPng&) = delete;

    // Reads the device, open and not sequential, from its current position; it must stay open
    // and unused until ReadRowsInto returns.
    [[nodiscard]] bool Begin(QIODevice& device);
    // After a successful Begin: the picture's size, and whether it has alpha (RGBA, grey with
    // alpha, or a palette with transparent entries), which the ring does not carry.
    int Width() const;
    int Height() const;
    bool HasAlpha() const;
    // Once after a successful Begin; ring allocated for the picture's size.
    [[nodiscard]] bool ReadRowsInto(RowRing& ring);

private:
    bool ReadRows(RowRing& ring);
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zarvex
