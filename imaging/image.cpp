#include "image.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <mutex>

namespace zarvex {

namespace {

// Qt refuses by default to allocate more than 256 MB for one decoded picture. The largest
// picture we accept, 16384 x 16384, needs 1 GiB at 32 bits and 2 GiB in the 64-bit formats
// that 16-bit PNG and TIFF decode into; anything claiming more is refused before the handler
// allocates.
constexpr int kReaderAllocationLimitMb = 2048;

} // namespace

Image::Image(QImage rgb32) : image_(std::move(rgb32))
{
    Q_ASSERT(image_.isNull() || image_.format() == QImage::Format_RGB32);
}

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
        return image.convertToFormat(QImage::Format_RGB32);
    }
    default:
        break;
    }
    if (image.pixelFormat().alphaUsage() == QPixelFormat::UsesAlpha &&
        image.pixelFormat().premultiplied() == QPixelFormat::NotPremultiplied) {
        // Straight alpha in another layout (RGBA8888, 16-bit or float formats): convert to the
        // straight 32-bit layout first, which moves channels without blending, then drop alpha.
        return ToOpaqueRgb32(image.convertToFormat(QImage::Format_ARGB32));
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

DecodeStatus Image::Decode(const QString& path)
{
    Release();
    const QFileInfo info(path);
    if (!info.exists())
        return DecodeStatus::NotFound;
    if (!info.isFile())
        return DecodeStatus::Invalid;
    QImageReader reader(path);
    return Read(reader);
}

DecodeStatus Image::DecodeData(const QByteArray& data)
{
    Release();
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return DecodeStatus::Invalid;
    QImageReader reader(&buffer);
    return Read(reader);
}

DecodeStatus Image::Read(QImageReader& reader)
{
    static std::once_flag limitSet;
    std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kReaderAllocationLimitMb); });
    // A picture's content decides how it is read, not its name: a PNG named .bmp is a PNG.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);

    const QSize claimed = reader.size();
    if (claimed.isValid() && !IsAllowedImageSize(claimed.width(), claimed.height()))
        return DecodeStatus::TooLarge;

    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull()) {
        if (reader.error() == QImageReader::DeviceError)
            return DecodeStatus::NotFound;
        return DecodeStatus::Invalid;
    }
    if (!IsAllowedImageSize(decoded.width(), decoded.height()))
        return DecodeStatus::TooLarge;
    QImage rgb = ToOpaqueRgb32(std::move(decoded));
    if (rgb.isNull())
        return DecodeStatus::Invalid;
    image_ = std::move(rgb);
    return DecodeStatus::Ok;
}

Image Image::ScaledCopy(int width, int height) const
{
    if (image_.isNull() || !IsAllowedImageSize(width, height))
        return {};
    if (width == image_.width() && height == image_.height())
        return *this;
    QImage scaled = image_.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return {};
    if (scaled.format() != QImage::Format_RGB32)
        scaled = ToOpaqueRgb32(std::move(scaled));
    return Image(std::move(scaled));
}

} // namespace zarvex
