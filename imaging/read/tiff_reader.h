#pragma once

#include "imaging/decode_result.h"
#include "imaging/image.h"
#include "imaging/image_limits.h"
#include "imaging/tiff_formats.h"

#include <QIODevice>
#include "imaging/raster.h"

#include <memory>
#include <optional>

namespace zarvex {

// The TIFF reader of the image layer. LooksLikeTiff is answered here; the rest is read over
// libtiff by the provider of tiff_formats.h. Where that cannot be had, a TIFF the calls below
// would read is refused as ReaderUnavailable (DecodeResult::module: ReaderModule::Tiff).

// True when the device's next bytes start a TIFF (either byte order).
bool LooksLikeTiff(QIODevice& device);

// The buffer libtiff fills for one strip or tile of the first directory when it is read a chunk
// at a time: the decoded chunk, once for each plane of a planar file (a file of one strip a plane
// holds the whole picture there a second time). 0 bytes when libtiff cannot open it (or cannot be
// had). The device is left where it was.
TiffChunks TiffChunkBufferBytes(QIODevice& device);

// Reads the TIFFs whose colours Qt's reader would change: 8 bits a sample, RGB with one
// unassociated (straight) alpha sample, stored chunky in strips, upright. Qt's reader returns
// them premultiplied, so that dividing by alpha again gives the stored colour only up to
// rounding, and black where alpha is 0; here the colour samples are taken as stored and alpha is
// dropped, which gives Qt's bytes wherever alpha is 255. Every other TIFF (and one of these that
// is tiled or turned by its orientation tag) is declined with nullopt, for Qt's reader.
//
// The device is read from its current position, which is where it is left when declining.
// On Ok, picture holds 32-bit pixels (0xFFRRGGBB), and alpha, when given, receives the alpha
// samples (empty when every one is 255).
std::optional<DecodeResult> DecodeStraightAlphaTiff(QIODevice& device, Raster& picture, AlphaPlane* alpha = nullptr);

// Reads the TIFFs of one sample a pixel that Qt's reader decodes row by row into a picture of 8
// or 1 bits a pixel: grey at 8 or 1 bits, black or white as zero, and colour maps at 8, stored
// upright in strips. Each strip is decoded in one call, straight into the 32-bit picture, so a
// tall one (a pixel wide and 2^28 rows) costs its 32-bit pixels and one strip, not a second
// picture with rows padded to 4 bytes and a call a row. The pixels are Qt's, byte for byte;
// a strip that cannot be decoded whole ends the read as Damaged, as Qt's reader ends it.
// Every other TIFF is declined with nullopt, the device where it was.
std::optional<DecodeResult> DecodeSingleSampleTiff(QIODevice& device, Raster& picture);

// The TIFFs DecodeSingleSampleTiff takes whose strips are each read in one call, read strip by
// strip into a ring instead of into a picture, for a conversion at the picture's own size.
// Begin declines (false) every other file and every one with a refusal of its own (and every
// file when the reader cannot be had); ReadRowsInto declines (false, telling the ring no more
// rows come) at the first strip that cannot be read whole, where DecodeSingleSampleTiff reads
// the file again row by row: the caller then reads it as it reads it without streaming.
class StreamedTiff {
public:
    StreamedTiff();
    ~StreamedTiff();
    StreamedTiff(const StreamedTiff&) = delete;
    StreamedTiff& operator=(const StreamedTiff&) = delete;

    // Reads the device, open, from its current position; it must stay open and unused until
    // ReadRowsInto returns.
    [[nodiscard]] bool Begin(QIODevice& device);
    int Width() const;
    int Height() const;
    // Once after a successful Begin; ring allocated for the picture's size.
    [[nodiscard]] bool ReadRowsInto(RowRing& ring);

private:
    std::unique_ptr<TiffStream> stream_;
};

} // namespace zarvex
