#pragma once

#include "imaging/image.h"
#include "imaging/indexed_image.h"
#include "imaging/raster.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace zarvex {

// The one place where the image layer's pixels meet Qt's QImage: for Qt's readers and writers,
// for showing a picture on screen, and for tests that compare with what Qt makes. Everything
// else holds its pixels in a Raster and needs nothing of Qt Gui.

// A read-only QImage over a raster's rows in format (one whose pixels are the raster's bytes a
// pixel), sharing them: the QImage keeps the pixels alive, and writing to it makes it copy them
// first. Null for a null raster, or when the memory for the share cannot be had.
QImage ToQImage(const Raster& raster, QImage::Format format);
// The picture as Format_RGB32, shared as above.
QImage ToQImage(const Image& image);
// The 8-bit image upright (Format_Indexed8, the colour table opaque): what is shown on screen
// and handed to Qt's writers. A copy; null if its memory cannot be had.
QImage ToQImage(const IndexedImage& image);

// A raster over a QImage's own pixels, without a copy: the raster keeps the QImage alive. The
// image's 32-bit formats give 4 bytes a pixel, its 8-bit ones 1; any other, or a null image, or
// memory that cannot be had, gives a null raster. The raster is only read through: pixels that
// the QImage shares with another are never written.
Raster RasterOf(QImage image);
// A picture decoded by Qt's readers, already in Format_RGB32, with its alpha (of the same size, or
// empty), sharing its pixels. Null when the image is, or not in that format, or the memory for the
// share cannot be had.
Image ImageFromQImage(QImage rgb32, AlphaPlane alpha = {});

// The alpha of a picture as a decoder made it, in any of Qt's formats, taken before the picture
// is made opaque: from the colour table of an indexed picture (PNG tRNS, GIF transparency),
// from the alpha channel otherwise. An empty plane when the format has no alpha or every pixel
// is opaque; nullopt when the memory for the plane cannot be had.
std::optional<AlphaPlane> AlphaOf(const QImage& decoded);

// A picture in a scalable format (SVG), drawn at exactly size with its alpha through Qt's
// image plugin for that format. Null when the plugin is missing or the file cannot be read:
// a program without the plugin still runs, only without that picture.
QImage RenderScalablePicture(const QString& path, QSize size);

} // namespace zarvex
