#include "encode.h"

#include <QFileInfo>

namespace zarvex {

namespace {

qsizetype LastDot(const QByteArray& fileName)
{
    return fileName.lastIndexOf('.');
}

qsizetype LastDot(const QString& fileName)
{
    return fileName.lastIndexOf(QLatin1Char('.'));
}

// Where the file name's extension begins (after its last dot), or -1 without a dot. Both forms of
// a path split here, so that they cannot differ on names with a leading dot.
template <typename Text>
qsizetype ExtensionStart(const Text& fileName)
{
    const qsizetype dot = LastDot(fileName);
    return dot < 0 ? -1 : dot + 1;
}

template <typename Text>
Text ExtensionIn(const Text& fileName)
{
    const qsizetype start = ExtensionStart(fileName);
    return start < 0 ? Text() : fileName.mid(start).toLower();
}

template <typename Text>
Text BaseNameIn(const Text& fileName)
{
    const qsizetype start = ExtensionStart(fileName);
    return start < 0 ? fileName : fileName.left(start - 1);
}

} // namespace

QByteArray FileNameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QString FileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

QByteArray ExtensionOf(const QByteArray& path)
{
    return ExtensionIn(FileNameOf(path));
}

QByteArray ExtensionOf(const QString& path)
{
    return ExtensionIn(FileNameOf(path)).toLatin1();
}

QByteArray BaseNameOf(const QByteArray& path)
{
    return BaseNameIn(FileNameOf(path));
}

QString BaseNameOf(const QString& path)
{
    return BaseNameIn(FileNameOf(path));
}

QByteArray OutputStemOf(const QByteArray& path)
{
    const QByteArray fileName = FileNameOf(path);
    const QByteArray base = BaseNameIn(fileName);
    return base.isEmpty() ? fileName : base;
}

} // namespace zarvex
