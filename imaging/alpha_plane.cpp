#include "alpha_plane.h"

#include "smooth_scale.h"

#include <QList>

#include <algorithm>
#include <cstring>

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

} // namespace

AlphaPlane AlphaPlane::Opaque(int width, int height)
{
    QImage plane(width, height, QImage::Format_Alpha8);
    if (plane.isNull())
        return {};
    std::memset(plane.bits(), 0xFF, static_cast<std::size_t>(plane.sizeInBytes()));
    return AlphaPlane(std::move(plane));
}

bool AlphaPlane::AnyTransparent() const
{
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* row = Row(y);
        if (std::any_of(row, row + Width(), IsTransparentAlpha))
            return true;
    }
    return false;
}

bool AlphaPlane::AllOpaque() const
{
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* row = Row(y);
        if (!std::all_of(row, row + Width(), [](std::uint8_t a) { return a == 0xFF; }))
            return false;
    }
    return true;
}

AlphaPlane AlphaPlane::ScaledCopy(int width, int height) const
{
    if (IsNull())
        return {};
    if (width == Width() && height == Height())
        return *this;
    QImage grey(Width(), Height(), QImage::Format_RGB32);
    if (grey.isNull())
        return {};
    for (int y = 0; y < Height(); ++y) {
        const std::uint8_t* in = Row(y);
        auto* out = reinterpret_cast<std::uint32_t*>(grey.scanLine(y));
        for (int x = 0; x < Width(); ++x)
            out[x] = 0xFF000000u | 0x010101u * in[x];
    }
    const QImage scaled = SmoothScaleRgb32(grey, width, height);
    grey = QImage(); // its memory goes before the plane's is asked for
    if (scaled.isNull())
        return {};
    AlphaPlane result = Opaque(width, height);
    if (result.IsNull())
        return {};
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(scaled.constScanLine(y));
        std::uint8_t* out = result.Row(y);
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<std::uint8_t>(in[x]); // the blue channel
    }
    return result;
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
