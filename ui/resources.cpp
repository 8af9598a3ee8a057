#include "resources.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace zarvex::ui {
namespace {

// The eight colours of the 3-bit red and green levels of the board, for the icon's grid.
constexpr QRgb kSwatches[] = {0xFF2020, 0xFF9F20, 0xFFEF30, 0x30C040, 0x30A0E0, 0x3050D0, 0x9040C0, 0xE040A0};

} // namespace

QImage DrawApplicationIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, size > 16);
    const qreal s = size;
    // A rounded chip: the board, with a 4 x 2 grid of palette swatches as its "screen".
    const QRectF body(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    QLinearGradient shade(body.topLeft(), body.bottomRight());
    shade.setColorAt(0, QColor(0x2E, 0x3B, 0x4E));
    shade.setColorAt(1, QColor(0x12, 0x18, 0x22));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawRoundedRect(body, s * 0.14, s * 0.14);
    const QRectF screen = body.adjusted(s * 0.12, s * 0.16, -s * 0.12, -s * 0.30);
    const qreal cw = screen.width() / 4, ch = screen.height() / 2;
    for (int i = 0; i < 8; ++i) {
        p.setBrush(QColor(kSwatches[i]));
        p.drawRect(QRectF(screen.left() + (i % 4) * cw, screen.top() + (i / 4) * ch, cw, ch));
    }
    // Pins along the bottom edge.
    p.setBrush(QColor(0xC8, 0xB0, 0x60));
    const int pins = size >= 32 ? 5 : 3;
    const qreal pinW = s * 0.08, gap = (body.width() - pins * pinW) / (pins + 1);
    for (int i = 0; i < pins; ++i)
        p.drawRect(QRectF(body.left() + gap + i * (pinW + gap), body.bottom() - s * 0.2, pinW, s * 0.12));
    return image;
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (int size : kIconSizes)
        icon.addPixmap(QPixmap::fromImage(DrawApplicationIcon(size)));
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
    p.drawImage(QPoint((kPlaceholderWidth - 96) / 2, 28), DrawApplicationIcon(96));
    p.end();
    return canvas.convertToFormat(QImage::Format_RGB888);
}

} // namespace zarvex::ui
