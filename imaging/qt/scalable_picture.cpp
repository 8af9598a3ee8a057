#include "imaging/qt/qt_bridge.h"

#include <QImageReader>

namespace zarvex {

QImage RenderScalablePicture(const QString& path, QSize size)
{
    // Drawn at the size asked for rather than drawn once and scaled, so that small sizes stay
    // as sharp as the drawing's grid allows.
    QImageReader reader(path, "svg");
    reader.setScaledSize(size);
    return reader.read();
}

} // namespace zarvex
