/*
 * Asks Qt's reader for a picture's size, layout and orientation, without requesting its pixels,
 * and puts them into a QtHeader.
 */
#include "imaging/qt/qt_header.h"

#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>

#include <limits>

namespace zarvex {

namespace {

// The layout a reader decodes into, as the image layer counts its cost.
QtHeader LayoutOf(QImage::Format layout)
{
    // A layout the reader does not tell is counted as 32 bits a pixel.
    if (layout == QImage::Format_Invalid)
        layout = QImage::Format_ARGB32;
    QtHeader header;
    header.bitsPerPixel = QImage::toPixelFormat(layout).bitsPerPixel();
    header.convertedInPlace = layout == QImage::Format_RGB32 || layout == QImage::Format_ARGB32;
    header.paletteIndices =
        layout == QImage::Format_Indexed8 || layout == QImage::Format_Mono || layout == QImage::Format_MonoLSB;
    return header;
}

} // namespace

std::optional<QtHeader> ReadHeaderWithQt(QIODevice& file, const QByteArray& format)
{
    QImageReader reader(&file, format);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // The lowest int cannot be negated without overflow, so it stays negative and fails the
    // validity test below.
    if (size.height() < 0 && size.height() > std::numeric_limits<int>::min())
        size.setHeight(-size.height()); // a top-down BMP
    if (!size.isValid() || size.isEmpty())
        return reader.canRead() ? std::optional(QtHeader{}) : std::nullopt;
    QtHeader header = LayoutOf(reader.imageFormat());
    header.size = size;
    // Rotations by 270 degrees and mirrored quarter turns contain this bit too; size stays as
    // stored, unswapped.
    header.mayTurn = (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0;
    return header;
}

} // namespace zarvex
