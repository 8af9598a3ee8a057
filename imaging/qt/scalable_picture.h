#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace zarvex {

// A picture in a scalable format (SVG), drawn at exactly size with its alpha through Qt's
// image plugin for that format. Null when the plugin is missing or the file cannot be read:
// a program without the plugin still runs, only without that picture.
QImage RenderScalablePicture(const QString& path, QSize size);

} // namespace zarvex
