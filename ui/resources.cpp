#include "resources.h"

#include "imaging/qt/qt_bridge.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

namespace zarvex::ui {

QImage RenderApplicationIcon(int size)
{
    // The same reader and size as the build step that renders the installed PNGs.
    return RenderScalablePicture(QString::fromLatin1(kApplicationIconSvg), QSize(size, size));
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (int size : kIconSizes)
        icon.addPixmap(QPixmap::fromImage(RenderApplicationIcon(size)));
    return icon;
}

QImage PlaceholderPicture()
{
    QImage canvas(kPlaceholderWidth, kPlaceholderHeight, QImage::Format_RGB32);
    QPainter p(&canvas);
    // A checkerboard under a colour ramp of the three palettes' spirit, and a framed note.
    for (int y = 0; y < kPlaceholderHeight; y += 16)
        for (int x = 0; x < kPlaceholderWidth; x += 16)
            p.fillRect(x, y, 16, 16, ((x + y) / 16) % 2 ? QColor(0xD8, 0xD8, 0xD8) : QColor(0xF4, 0xF4, 0xF4));
    QLinearGradient ramp(0, 0, kPlaceholderWidth, 0);
    ramp.setColorAt(0.0, QColor(0xE0, 0x20, 0x20));
    ramp.setColorAt(0.5, QColor(0x20, 0xC0, 0x40));
    ramp.setColorAt(1.0, QColor(0x20, 0x40, 0xE0));
    p.fillRect(QRect(0, kPlaceholderHeight - 24, kPlaceholderWidth, 24), ramp);
    p.drawImage(QPoint((kPlaceholderWidth - 96) / 2, 28), RenderApplicationIcon(96));
    p.end();
    return canvas.convertToFormat(QImage::Format_RGB888);
}

} // namespace zarvex::ui
