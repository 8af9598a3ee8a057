// Renders the application icon's SVG into one PNG of the hicolor theme at build time, with the
// same Qt SVG reader that draws the icon inside the program, so that the installed icons and
// the window's are the same pixels.
//
//   zarvex_render_icon ICON.svg SIZE OUT.png

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ICON.svg SIZE OUT.png\n", argc > 0 ? argv[0] : "zarvex_render_icon");
        return 2;
    }
    bool ok = false;
    const int size = QString::fromLocal8Bit(argv[2]).toInt(&ok);
    if (!ok || size < 1 || size > 1024) {
        std::fprintf(stderr, "%s: bad size %s\n", argv[0], argv[2]);
        return 2;
    }
    QImageReader reader(QString::fromLocal8Bit(argv[1]), "svg");
    reader.setScaledSize(QSize(size, size));
    const QImage icon = reader.read();
    if (icon.isNull()) {
        // Most often Qt's SVG image plugin is missing (Debian: libqt6svg6).
        std::fprintf(stderr, "%s: cannot render %s: %s\n", argv[0], argv[1], qPrintable(reader.errorString()));
        return 1;
    }
    QImageWriter writer(QString::fromLocal8Bit(argv[3]), "png");
    if (!writer.write(icon.convertToFormat(QImage::Format_ARGB32))) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[3], qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
