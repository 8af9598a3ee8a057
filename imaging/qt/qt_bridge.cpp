#include "qt_bridge.h"

#include <QList>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace zarvex {

namespace {

// The alpha of each pixel of one row of a picture in a format other than ARGB32 or Indexed8,
// through Qt's conversion of that row alone to straight ARGB32: alpha is the same whether the
// colours are premultiplied or not, and a single row is converted without Qt's thread pool.
bool RowAlphaThroughArgb32(const QImage& image, const QList<QRgb>& table, int y, std::uint8_t* out)
{
    QImage row(image.constScanLine(y), image.width(), 1, image.bytesPerLine(), image.format());
    if (!table.isEmpty())
        row.setColorTable(table);
    const QImage converted = row.convertToFormat(QImage::Format_ARGB32);
    if (converted.isNull())
        return false;
    const auto* px = reinterpret_cast<const std::uint32_t*>(converted.constScanLine(0));
    for (int x = 0; x < image.width(); ++x)
        out[x] = static_cast<std::uint8_t>(px[x] >> 24);
    return true;
}

// The cleanup of a QImage that shares a raster's rows: its copy of the raster goes.
void DropRaster(void* raster)
{
    delete static_cast<Raster*>(raster);
}

} // namespace

QImage ToQImage(const Raster& raster, QImage::Format format)
{
    if (raster.IsNull() || QImage::toPixelFormat(format).bitsPerPixel() != raster.BytesPerPixel() * 8)
        return {};
    auto* share = new (std::nothrow) Raster(raster);
    if (share == nullptr)
        return {};
    QImage view(raster.Bits(), raster.Width(), raster.Height(), static_cast<qsizetype>(raster.Stride()), format,
                DropRaster, share);
    if (view.isNull())
        delete share;
    return view;
}

QImage ToQImage(const Image& image)
{
    return ToQImage(image.Pixels(), QImage::Format_RGB32);
}

QImage ToQImage(const IndexedImage& image)
{
    if (image.IsNull())
        return {};
    QImage upright(image.Width(), image.Height(), QImage::Format_Indexed8);
    if (upright.isNull())
        return {};
    const auto rowBytes = static_cast<std::size_t>(std::min<qsizetype>(upright.bytesPerLine(), image.Stride()));
    for (int y = 0; y < image.Height(); ++y)
        std::memcpy(upright.scanLine(y), image.RowBytes(y), rowBytes);
    QList<QRgb> table(256);
    const ColorTable& colours = image.GetColorTable();
    for (std::size_t n = 0; n < colours.size(); ++n)
        table[static_cast<qsizetype>(n)] = qRgb(colours[n].red, colours[n].green, colours[n].blue);
    upright.setColorTable(table);
    return upright;
}

Raster RasterOf(QImage image)
{
    const int depth = image.isNull() ? 0 : image.depth();
    if (depth != 8 && depth != 32)
        return {};
    // Read through constBits, which never copies a picture that another QImage shares.
    auto* bits = const_cast<std::uint8_t*>(image.constBits());
    const int width = image.width(), height = image.height();
    const auto stride = static_cast<std::ptrdiff_t>(image.bytesPerLine());
    std::shared_ptr<const QImage> owner;
    try {
        owner = std::make_shared<const QImage>(std::move(image));
    } catch (const std::bad_alloc&) {
        return {};
    }
    return Raster::Share(bits, width, height, depth / 8, stride, std::move(owner));
}

Image ImageFromQImage(QImage rgb32, AlphaPlane alpha)
{
    if (rgb32.format() != QImage::Format_RGB32)
        return {};
    Raster pixels = RasterOf(std::move(rgb32));
    if (pixels.IsNull())
        return {};
    return Image(std::move(pixels), std::move(alpha));
}

std::optional<AlphaPlane> AlphaOf(const QImage& decoded)
{
    if (decoded.isNull() || !decoded.hasAlphaChannel())
        return AlphaPlane();
    AlphaPlane plane = AlphaPlane::Opaque(decoded.width(), decoded.height());
    if (plane.IsNull())
        return std::nullopt;
    const QList<QRgb> table = decoded.colorTable();
    for (int y = 0; y < decoded.height(); ++y) {
        std::uint8_t* out = plane.Row(y);
        if (decoded.format() == QImage::Format_ARGB32) {
            const auto* px = reinterpret_cast<const std::uint32_t*>(decoded.constScanLine(y));
            for (int x = 0; x < decoded.width(); ++x)
                out[x] = static_cast<std::uint8_t>(px[x] >> 24);
        } else if (decoded.format() == QImage::Format_Indexed8) {
            // An index past the table's end is drawn as an opaque colour (black), so it stays 255.
            const uchar* px = decoded.constScanLine(y);
            for (int x = 0; x < decoded.width(); ++x)
                if (px[x] < table.size())
                    out[x] = static_cast<std::uint8_t>(qAlpha(table[px[x]]));
        } else if (!RowAlphaThroughArgb32(decoded, table, y, out)) {
            return std::nullopt;
        }
    }
    if (plane.AllOpaque())
        return AlphaPlane();
    return plane;
}

} // namespace zarvex
