#pragma once

// The TIFF reader over libtiff, as the image layer reaches it (tiff_reader.h gives its calls).
// This header needs Qt Core only, so that a program can leave libtiff, and the libraries it
// brings, unloaded until a TIFF comes.
//
// As for Qt's readers (qt_formats.h), the provider is chosen when a program is linked: the
// editor, the tests, the benchmarks and the fuzzer link the reader (zarvex_tiff_reader_linked);
// the command line links the loader (zarvex_modules_loader), which opens it as a module of its
// own on the first TIFF.

#include "decode_result.h"
#include "decoding.h"

#include <QtGlobal>

#include <memory>
#include <optional>

class QIODevice;

namespace zarvex {

class AlphaPlane;
class Raster;
class RowRing;

// The buffer libtiff fills for one strip or tile of the first directory (TiffChunkBufferBytes).
struct TiffChunks {
    qint64 bytes = 0;
    bool tiled = false;
};

// One file read strip by strip into a ring (StreamedTiff).
class TiffStream {
public:
    virtual ~TiffStream() = default;
    [[nodiscard]] virtual bool Begin(QIODevice& device) = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    [[nodiscard]] virtual bool ReadRowsInto(RowRing& ring) = 0;
};

// The calls of tiff_reader.h, with the same contracts.
class TiffFormats {
public:
    virtual ~TiffFormats() = default;
    virtual std::optional<DecodeResult> DecodeStraightAlpha(QIODevice& device, Raster& picture,
                                                            AlphaPlane* alpha) const = 0;
    virtual std::optional<DecodeResult> DecodeSingleSample(QIODevice& device, Raster& picture) const = 0;
    virtual TiffChunks ChunkBufferBytes(QIODevice& device) const = 0;
    // Null when its memory cannot be had.
    virtual std::unique_ptr<TiffStream> NewStream() const = 0;
};

// The reader, made ready on the first call (which is safe from any thread), with libtiff's own
// handlers, which print to standard error, silenced; null when it cannot be had, and then
// TiffFormatsFailure says why.
const TiffFormats* LoadTiffFormats();
// Why LoadTiffFormats gives null: TiffFormatsFailure (decoding.h).

} // namespace zarvex
