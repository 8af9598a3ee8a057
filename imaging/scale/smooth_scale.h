#pragma once

#include "imaging/raster.h"

namespace zarvex {

// The smooth scaled copy of a picture of 32-bit pixels (0xFFRRGGBB): bilinear when enlarging, area-averaging when
// shrinking, each direction on its own. Gives exactly the bytes of Qt's smooth scaling of such a
// picture (QImage::scaled with Qt::SmoothTransformation), which this project has always shown and
// converted, wherever Qt's own 32-bit arithmetic holds: past it (a side enlarged from 65536
// pixels or more, or more than 65536 times; a side shrunk to about 131064 pixels or more, where
// target x 2^14 + source reaches 2^31) Qt's copy is no longer a resample of the picture, and
// this one is the same resample with its positions and weights worked out without overflow.
// It reads nothing outside the picture at any size. Unlike Qt's, it never waits for a thread it
// could not start: Qt hands the rows to its thread pool and waits on a semaphore that a thread
// which was never created does not release, so under a process or memory limit it would wait
// forever. Here the rows go to helper threads when they can be started and to the calling
// thread otherwise; each row is worked out the same way whichever thread takes it.
//
// A null result when the sizes are not positive or the memory for the copy or its tables cannot
// be had, or the source is not of 4 bytes a pixel.
Raster SmoothScaleRgb32(const Raster& source, int width, int height);

} // namespace zarvex
