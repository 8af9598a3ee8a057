#pragma once

#include "imaging/decode_result.h"

#include <QByteArray>
#include <QSize>

#include <cstdint>

class QIODevice;

namespace zarvex {

// The bounds of a vector drawing (SVG, and SVG compressed with gzip), which Qt's reader turns into
// a picture by drawing every shape over the whole picture's area. Its file says nothing of that
// cost, so the drawing is read first, before Qt's reader sees it.
inline constexpr qsizetype kMaxDrawingBytes = qsizetype{16} << 20; // the document, decompressed
inline constexpr int kMaxDrawingElements = 100000;
inline constexpr int kMaxDrawingDepth = 256; // the reader draws nested groups by recursion
// Fills of the whole picture, in pixels, at most: each shape counted as a fill of the whole
// picture (a path as one for each number of its outline), the background too. About 1.5 s of the
// slowest drawing Qt does (rotated gradients, curves, long crossing edges) on this kind of machine.
inline constexpr std::int64_t kMaxDrawnPixels = std::int64_t{1} << 30;

struct DrawingCheck {
    DecodeResult result; // Ok, or why the drawing is refused
    QByteArray document; // the SVG text, decompressed
    std::int64_t fills = 0; // what its shapes cost, each <use> counted as what it draws
};

// Reads the drawing on device (from its start) within kMaxDrawingBytes and kMaxDrawingElements,
// and counts what its shapes cost. Refused: drawings beyond the bounds or with <use> references
// that form a cycle (DrawingTooComplex), and drawings with text, dashed lines or embedded
// pictures (DrawingUnsupported): the reader draws text with the system's fonts (not known without
// a display), a wide dashed line costs its dashes times its width, and an embedded picture would
// be decoded without any bound.
DrawingCheck CheckDrawing(QIODevice& device);

// Whether fills of the whole picture at size, and the background, stay within kMaxDrawnPixels.
bool DrawingFits(std::int64_t fills, QSize size);

} // namespace zarvex
