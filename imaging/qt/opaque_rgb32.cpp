#include "imaging/qt/opaque_rgb32.h"

#include "imaging/qt/qt_pictures.h"

#include <cstdint>
#include <cstring>

#include <algorithm>

namespace zarvex {

qint64 RowBytes(int width, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    return (static_cast<qint64>(width) * depth + 31) / 32 * 4;
}

namespace {

// Qt splits the conversion of a large picture over its thread pool and waits for every piece; a
// piece whose thread could not be started is never done, and the wait never ends. Qt leaves a
// picture of fewer than 2^17 pixels (or of one row) whole, so the conversion goes band by band
// over views of at most 2^16 pixels' rows, with the same converters and so the same bytes. Each
// band's copy is small, and a tall picture costs a few thousand of them, not one a row. Null
// when the memory cannot be had.
QImage ConvertByRows(const QImage& image, QImage::Format to)
{
    QImage out(image.width(), image.height(), to);
    if (out.isNull())
        return {};
    const QList<QRgb> table = image.colorTable();
    const auto rowBytes = static_cast<std::size_t>(RowBytes(image.width(), to));
    constexpr int kBandPixels = 1 << 16;
    const int bandRows = std::max(1, kBandPixels / std::max(1, image.width()));
    for (int y = 0; y < image.height(); y += bandRows) {
        const int rows = std::min(bandRows, image.height() - y);
        QImage band(image.constScanLine(y), image.width(), rows, image.bytesPerLine(), image.format());
        if (!table.isEmpty())
            band.setColorTable(table);
        const QImage converted = band.convertToFormat(to);
        if (converted.isNull())
            return {};
        for (int r = 0; r < rows; ++r)
            std::memcpy(out.scanLine(y + r), converted.constScanLine(r), rowBytes);
    }
    return out;
}

// The same conversion as ConvertByRows between two 32-bit formats, written back into the
// picture's own memory a band of rows at a time, so that no second full picture is made. A band
// stays below the size at which Qt would split its conversion over threads.
QImage ConvertInPlace(QImage image, QImage::Format to)
{
    if (image.bits() == nullptr) // detaching a shared picture can run out of memory
        return {};
    const int width = image.width();
    const int bandRows = std::max(1, 65535 / std::max(1, width));
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < image.height(); y += bandRows) {
        const int rows = std::min(bandRows, image.height() - y);
        const QImage band(image.scanLine(y), width, rows, image.bytesPerLine(), image.format());
        const QImage converted = band.convertToFormat(to);
        if (converted.isNull())
            return {};
        for (int r = 0; r < rows; ++r)
            std::memcpy(image.scanLine(y + r), converted.constScanLine(r), rowBytes);
    }
    image.reinterpretAsFormat(to);
    return image;
}

} // namespace

QImage ToOpaqueRgb32(QImage image)
{
    switch (image.format()) {
    case QImage::Format_Invalid:
        return {};
    case QImage::Format_RGB32:
        return image;
    case QImage::Format_ARGB32: {
        // Straight (not premultiplied) alpha: the colour bytes are already as stored, so only
        // the alpha byte is forced to opaque, in place.
        if (image.bits() == nullptr) // detaching a shared picture can run out of memory
            return {};
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] |= 0xFF000000u;
        }
        image.reinterpretAsFormat(QImage::Format_RGB32);
        return image;
    }
    case QImage::Format_Indexed8:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
        // The colour table may carry alpha; keep each entry's colour and make it opaque.
        QList<QRgb> table = image.colorTable();
        for (QRgb& c : table)
            c = qRgb(qRed(c), qGreen(c), qBlue(c));
        image.setColorTable(table);
        return ConvertByRows(image, QImage::Format_RGB32);
    }
    default:
        break;
    }
    if (image.pixelFormat().alphaUsage() == QPixelFormat::UsesAlpha &&
        image.pixelFormat().premultiplied() == QPixelFormat::NotPremultiplied) {
        // Straight alpha in another layout (RGBA8888, 16-bit or float formats): convert to the
        // straight 32-bit layout first, which moves channels without blending, then drop alpha.
        if (image.depth() == 32)
            return ToOpaqueRgb32(ConvertInPlace(std::move(image), QImage::Format_ARGB32));
        return ToOpaqueRgb32(ConvertByRows(image, QImage::Format_ARGB32));
    }
    // Premultiplied alpha (Qt's TIFF reader gives it for every TIFF with alpha, unassociated or
    // not, and the vector reader draws into it): the conversion divides the colour by alpha
    // again, which is the stored colour up to rounding where alpha is low, and black where alpha
    // is 0: that colour is lost in the reader. At 32 bits a pixel it is done in place.
    if (image.depth() == 32)
        return ConvertInPlace(std::move(image), QImage::Format_RGB32);
    return ConvertByRows(image, QImage::Format_RGB32);
}

} // namespace zarvex
