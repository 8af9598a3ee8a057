#pragma once

// Where the pictures of Qt Gui meet the image layer's own: every picture that Qt's readers
// decode becomes an Image here, and every 8-bit image that Qt's writers write becomes a QImage
// here, so that the image layer's storage is reached from the Qt side in one spot.

#include "imaging/alpha_plane.h"
#include "imaging/image.h"
#include "imaging/indexed_image.h"

#include <QImage>

namespace zarvex {

// Turns any decoded QImage into Format_RGB32 with the colour channels as stored and alpha
// dropped. A null result means the memory for the conversion could not be had.
QImage ToOpaqueRgb32(QImage image);

// A picture that Qt's readers decoded, once made opaque (Format_RGB32), and its alpha.
inline Image ImageOfDecoded(QImage rgb32, AlphaPlane alpha)
{
    return Image(std::move(rgb32), std::move(alpha));
}

// The 8-bit image upright, as Qt's writers take it. Null if its memory cannot be had.
inline QImage UprightQImage(const IndexedImage& image)
{
    return image.ToQImage();
}

} // namespace zarvex
