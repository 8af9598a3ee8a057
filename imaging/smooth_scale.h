#pragma once

#include <QImage>

namespace zarvex {

// The smooth scaled copy of a Format_RGB32 picture: bilinear when enlarging, area-averaging when
// shrinking, each direction on its own. Gives exactly the bytes of Qt's smooth scaling of such a
// picture (QImage::scaled with Qt::SmoothTransformation), which this project has always shown and
// converted, but never waits for a thread it could not start: Qt hands the rows to its thread
// pool and waits on a semaphore that a thread which was never created does not release, so under
// a process or memory limit it would wait forever. Here the rows go to helper threads when they
// can be started and to the calling thread otherwise; each row is worked out the same way
// whichever thread takes it.
//
// A null result when the sizes are not positive or the memory for the copy or its tables cannot
// be had. The source must be Format_RGB32.
QImage SmoothScaleRgb32(const QImage& source, int width, int height);

} // namespace zarvex
