#pragma once

#include <QImage>

#include <cstdint>
#include <optional>

namespace zarvex {

// A pixel whose alpha is below this counts as transparent for a colour key.
inline constexpr int kOpaqueAlphaFrom = 128;

constexpr bool IsTransparentAlpha(std::uint8_t alpha) { return alpha < kOpaqueAlphaFrom; }

// The alpha of each pixel of a picture, one byte a pixel, kept beside the picture's colours
// only when a conversion asks for it (a colour key): the decoded picture itself is always made
// opaque. An empty plane stands for a picture that is opaque everywhere, so that an opaque
// picture costs no plane at all. Copies share the bytes, as QImage does.
class AlphaPlane {
public:
    AlphaPlane() = default;

    // A width x height plane, every byte 255 (opaque). Empty when the memory cannot be had.
    static AlphaPlane Opaque(int width, int height);

    bool IsNull() const { return plane_.isNull(); }
    int Width() const { return plane_.width(); }
    int Height() const { return plane_.height(); }
    const std::uint8_t* Row(int y) const { return plane_.constScanLine(y); }
    std::uint8_t* Row(int y) { return plane_.scanLine(y); }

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
    explicit AlphaPlane(QImage plane) : plane_(std::move(plane)) {}
    QImage plane_; // Format_Alpha8
};

// The alpha of a picture as a decoder made it, in any of Qt's formats, taken before the picture
// is made opaque: from the colour table of an indexed picture (PNG tRNS, GIF transparency),
// from the alpha channel otherwise. An empty plane when the format has no alpha or every pixel
// is opaque; nullopt when the memory for the plane cannot be had.
std::optional<AlphaPlane> AlphaOf(const QImage& decoded);

} // namespace zarvex
