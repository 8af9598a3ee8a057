#pragma once

#include "color.h"
#include "decode_result.h"
#include "image_limits.h"
#include "raster.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <limits>

class QIODevice;

namespace zarvex {

// A pixel whose alpha is below this counts as transparent for a colour key.
inline constexpr int kOpaqueAlphaFrom = 128;

constexpr bool IsTransparentAlpha(std::uint8_t alpha) { return alpha < kOpaqueAlphaFrom; }

// The alpha of each pixel of a picture, one byte a pixel, kept beside the picture's colours
// only when a conversion asks for it (a colour key): the decoded picture itself is always made
// opaque. An empty plane stands for a picture that is opaque everywhere, so that an opaque
// picture costs no plane at all. Copies share the bytes.
class AlphaPlane {
public:
    AlphaPlane() = default;

    // A width x height plane, every byte 255 (opaque). Empty when the memory cannot be had.
    static AlphaPlane Opaque(int width, int height);

    bool IsNull() const { return plane_.IsNull(); }
    int Width() const { return plane_.Width(); }
    int Height() const { return plane_.Height(); }
    const std::uint8_t* Row(int y) const { return plane_.Row(y); }
    // For the decoder that made the plane, before it hands it on.
    std::uint8_t* Row(int y) { return plane_.MutableRow(y); }

    // Whether any pixel is transparent (alpha below kOpaqueAlphaFrom).
    bool AnyTransparent() const;
    // Whether every pixel's alpha is 255, so that the plane says nothing the empty one does not.
    bool AllOpaque() const;

    // The plane resampled to width x height with the very filter, and so the very arithmetic,
    // that scales the picture's colours: each alpha is put into the three colour channels of a
    // 32-bit picture, which the smooth scaler resamples, and read back from one of them. Empty
    // when the memory cannot be had (or this plane is empty).
    [[nodiscard]] AlphaPlane ScaledCopy(int width, int height) const;

private:
    explicit AlphaPlane(Raster plane) : plane_(std::move(plane)) {}
    Raster plane_; // a byte a pixel, rows rounded up to 4 bytes
};

// A 32-bit pixel of the image layer (0xAARRGGBB, as QRgb) turned into a ColorRef.
constexpr ColorRef ColorRefFromRgb32(std::uint32_t argb)
{
    return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
}

// A picture in one known pixel format: 32 bits a pixel (0xAARRGGBB in native order, rows of
// width * 4 bytes), the colour channels exactly as the file stores them and alpha dropped (never
// blended or premultiplied). Serves as the decoded SourceImage and as the ScaledImage that the
// conversion reads. Empty or holding one picture; copies share the pixels.
class Image {
public:
    Image() = default;
    // Takes 32-bit pixels, the alpha byte 0xFF. Inline, as the module of Qt's readers makes
    // pictures too and holds no copy of image.cpp.
    explicit Image(Raster rgb32) : pixels_(std::move(rgb32))
    {
        Q_ASSERT(pixels_.IsNull() || pixels_.BytesPerPixel() == 4);
    }
    // And their alpha, of the same size (or empty).
    Image(Raster rgb32, AlphaPlane alpha) : Image(std::move(rgb32))
    {
        Q_ASSERT(alpha.IsNull() || alpha.Width() == pixels_.Width());
        alpha_ = std::move(alpha);
    }

    // Whether the decodes that follow also keep the picture's alpha, in Alpha(). Off unless a
    // conversion needs it (a colour key), so that a picture costs no more than its colours.
    void KeepAlpha(bool keep) { keepAlpha_ = keep; }

    // Reads the file at path; the content decides the format, not the name. On any failure the
    // image is left empty.
    [[nodiscard]] DecodeResult Decode(const QString& path);
    // The same, from bytes in memory (used by the fuzzer and the tests).
    [[nodiscard]] DecodeResult DecodeData(const QByteArray& data);
    // The same for a path given as the bytes the file system holds, which need not be valid
    // UTF-8 (a QString cannot carry such a name).
    [[nodiscard]] DecodeResult DecodeNative(const QByteArray& path);
    // The same from an open descriptor (standard input, say), which stays open. A pipe or other
    // stream is read to its end first, up to kMaxStreamBytes; a stream that holds more is
    // refused as TooLarge without a claimed size.
    [[nodiscard]] DecodeResult DecodeDescriptor(int fd);

    bool IsNull() const { return pixels_.IsNull(); }
    int Width() const { return pixels_.Width(); }
    int Height() const { return pixels_.Height(); }

    // The whole picture resampled to exactly width x height, aspect ratio not kept: smooth
    // (area-averaging when shrinking). A copy at the picture's own size is exact and shares the
    // pixels. The alpha, when kept, is resampled with the same filter. Empty when the size is
    // not allowed or the memory cannot be had.
    [[nodiscard]] Image ScaledCopy(int width, int height) const;

    // The colour at (x, y), y = 0 the top row.
    ColorRef ReadPixel(int x, int y) const
    {
        return ColorRefFromRgb32(Row(y)[x]);
    }
    // Row y as 32-bit pixels (0xAARRGGBB); Width() of them.
    const std::uint32_t* Row(int y) const { return reinterpret_cast<const std::uint32_t*>(pixels_.Row(y)); }

    // The picture's alpha when KeepAlpha asked for it; empty when alpha was not kept or the
    // picture is opaque everywhere.
    const AlphaPlane& Alpha() const { return alpha_; }

    // The pixels themselves, shared.
    const Raster& Pixels() const { return pixels_; }
    void Release()
    {
        pixels_ = Raster();
        alpha_ = AlphaPlane();
    }

private:
    DecodeResult ReadWithinMemory(QIODevice& device);
    DecodeResult Read(QIODevice& device);
    DecodeResult ReadWithQt(QIODevice& device); // through Qt's readers (qt_formats.h)
    Raster pixels_;
    AlphaPlane alpha_;
    bool keepAlpha_ = false;
};

// The most a stream is read for one picture: room for the largest picture of the pixel limit
// stored uncompressed at 32 bits a pixel, with its headers.
inline constexpr qint64 kMaxStreamBytes = kMaxImagePixels * 4 + (qint64{16} << 20);

using SourceImage = Image;
using ScaledImage = Image;

} // namespace zarvex
