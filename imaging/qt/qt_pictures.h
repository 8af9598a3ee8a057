#pragma once

// What Qt's readers decode, made into the image layer's one pixel layout; the pictures then meet
// the image layer's own through qt_bridge.h.

#include "imaging/qt/qt_bridge.h"

#include <QImage>

namespace zarvex {

// Turns any decoded QImage into Format_RGB32 with the colour channels as stored and alpha
// dropped. A null result means the memory for the conversion could not be had.
QImage ToOpaqueRgb32(QImage image);

} // namespace zarvex
