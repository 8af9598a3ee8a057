#pragma once

#include "decode_result.h"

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
// Pixels filled, at most: each shape counted over the whole picture, the background too. About
// 3 s of the slowest fills Qt draws (semi-transparent curves) on this kind of machine.
inline constexpr std::int64_t kMaxDrawnPixels = std::int64_t{1} << 31;

struct DrawingCheck {
    DecodeResult result;  // Ok, or why the drawing is refused
    QByteArray document;  // the SVG text, decompressed
    std::int64_t shapes = 0; // shapes drawn, each <use> counted as what it draws
};

// Reads the drawing on device (from its start) within kMaxDrawingBytes and kMaxDrawingElements,
// and counts its shapes. Refused: drawings beyond the bounds, with <use> references that form a
// cycle, and drawings with text or embedded pictures, which the reader draws with the system's
// fonts (not known without a display) or decodes without any bound.
DrawingCheck CheckDrawing(QIODevice& device);

// Whether drawing shapes at size stays within kMaxDrawnPixels.
bool DrawingFits(std::int64_t shapes, QSize size);

} // namespace zarvex
