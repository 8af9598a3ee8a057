#pragma once

// Qt Gui's readers and writers, as the image layer reaches them: every format that our own
// readers and writers do not handle (GIF, WebP, SVG, ICO, TGA, PNM, XBM, the BMPs and PNGs our
// readers decline, and the outputs other than BMP and the formats for firmware). This header
// needs Qt Core only, so that a program can leave Qt Gui unloaded until a picture needs it.
//
// Which provider a program gets is chosen when it is linked, never at run time: the editor, the
// tests, the benchmarks and the fuzzer link the library that holds the readers
// (zarvex_qt_formats_linked); the command line links a loader (zarvex_modules_loader) that
// opens them as a module of their own on first need, so that a job on a PNG, JPEG, TIFF or
// indexed BMP into a BMP or a firmware format loads no Qt Gui at all.

#include "imaging/write/atomic_file.h"
#include "decode_result.h"
#include "decoding.h"
#include "save_result.h"

#include <QByteArray>
#include <QSize>

#include <optional>

class QIODevice;

namespace zarvex {

class Image;
class IndexedImage;

// What a header read by Qt's reader for a format says: the size as stored (invalid when the
// reader takes the file but does not say it), and the layout the picture is decoded into.
struct QtHeader {
    QSize size;
    int bitsPerPixel = 32;        // of the layout the reader decodes into
    bool convertedInPlace = true; // a layout that the image layer makes opaque in its own memory
    bool paletteIndices = false;  // a layout of palette indices (8 bits or fewer a pixel)
    bool mayTurn = false;         // the reader may turn the picture upright into a second one
};

class QtFormats {
public:
    virtual ~QtFormats() = default;

    // Reads the picture on device, from its first byte, with Qt's readers, into picture: the
    // colours as stored and, when keepAlpha, the alpha. The same limits, checks and results as
    // the image layer's own readers; on any failure picture is left as it was.
    [[nodiscard]] virtual DecodeResult Read(QIODevice& device, bool keepAlpha, Image& picture) const = 0;

    // The header of the file on device (at its first byte) as Qt's reader for format (a
    // lower-case name: "bmp", "gif", "jpeg", "tiff", "webp") tells it; nothing when no reader
    // takes it.
    virtual std::optional<QtHeader> ReadHeader(QIODevice& device, const QByteArray& format) const = 0;

    // Whether one of Qt's writers writes the format a lower-case extension without its dot names.
    virtual bool Writes(const QByteArray& format) const = 0;
    // Makes ready to write image upright in that format; on success producer is set and writes
    // the whole file.
    [[nodiscard]] virtual SaveResult PrepareWriter(const IndexedImage& image, const QByteArray& format,
                                                   FileProducer& producer) const = 0;
};

// The readers and writers, made ready on the first call (which is safe from any thread); null
// when they cannot be had, and then QtFormatsFailure says why.
const QtFormats* LoadQtFormats();

// Why LoadQtFormats gives null is told by QtFormatsFailure (decoding.h), which the command line
// asks.

} // namespace zarvex
