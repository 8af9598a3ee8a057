/*
 * Paints a synthetic test picture pixel by pixel from an integer hash, so no random generator
 * state is carried between pixels or calls. The seed first fixes where the shapes lie; then each
 * pixel becomes either a flat rectangle's colour, written as it is, or sky or ground, perhaps
 * covered by the ball, with noise added last. Hash values become fractions through Unit, and
 * ValueNoise blends such fractions into the ground's texture.
 */
#include "photo_picture.h"

#include <algorithm>
#include <cmath>

namespace zarvex::bench {

namespace {

// A well-mixed 32-bit hash of a lattice point: the same everywhere, unlike std:: distributions.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    // Each coordinate has its own odd multiplier, so swapping x and y gives another value. The
    // arithmetic is unsigned and wraps on overflow by definition.
    std::uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// Only the top 24 bits are kept because a float holds them exactly: the largest result is
// 16777215/16777216, so 1.0 is never reached.
float Unit(std::uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }

// Smooth value noise in [0, 1) with lattice cells of `cell` pixels.
float ValueNoise(int x, int y, int cell, std::uint32_t seed)
{
    // Coordinates must not be negative, since / and % round towards zero. With cell 61, x = 130
    // lies in cell 2, 8 pixels in.
    const int ix = x / cell, iy = y / cell;
    float fx = static_cast<float>(x % cell) / static_cast<float>(cell);
    float fy = static_cast<float>(y % cell) / static_cast<float>(cell);
    // This easing has zero slope at 0 and 1, so neighbouring cells meet without a visible crease;
    // 0.25 becomes 0.15625.
    fx = fx * fx * (3.0f - 2.0f * fx);
    fy = fy * fy * (3.0f - 2.0f * fy);
    const auto at = [&](int dx, int dy) {
        return Unit(Hash(static_cast<std::uint32_t>(ix + dx), static_cast<std::uint32_t>(iy + dy), seed));
    };
    const float top = at(0, 0) + (at(1, 0) - at(0, 0)) * fx;
    const float bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * fx;
    return top + (bottom - top) * fy;
}

// qRgb keeps only the low 8 bits of each channel, so an unclamped 260 would wrap to 4.
int Clamp255(float v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

struct Rect {
    float x0, y0, x1, y1; // fractions of the picture
    int red, green, blue;
};

} // namespace

QImage MakePhotoLikePicture(int width, int height, std::uint32_t seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A null image, from an empty size or failed allocation, goes back to the caller before
    // anything divides by the size.
    if (image.isNull())
        return image;

    // Placement from the seed, in fractions of the picture.
    const auto frac = [&](std::uint32_t k, float lo, float hi) { return lo + (hi - lo) * Unit(Hash(k, 0x51u, seed)); };
    // Each placement uses its own k; repeating one would tie two positions together.
    const float horizon = frac(1, 0.40f, 0.50f);
    const float sunX = frac(2, 0.60f, 0.85f), sunY = frac(3, 0.10f, 0.22f), sunR = 0.06f;
    const float ballX = frac(4, 0.15f, 0.35f), ballY = frac(5, 0.62f, 0.75f), ballR = 0.14f;
    const Rect flats[] = {
        {frac(6, 0.42f, 0.48f), 0.30f, frac(7, 0.62f, 0.70f), 0.62f, 232, 228, 218}, // a white wall
        {0.47f, 0.38f, 0.53f, 0.50f, 24, 26, 34},                                   // its dark window
        {0.56f, 0.38f, 0.62f, 0.50f, 24, 26, 34},
        {frac(8, 0.72f, 0.78f), 0.66f, 0.95f, 0.80f, 196, 36, 30},                  // a red sign
        {0.0f, 0.90f, 1.0f, 1.0f, 96, 96, 100},                                     // a flat road
    };

    // Distances are measured in units of the longer side, which keeps sun and ball round: at 4000
    // x 3000 the sun's radius is 0.06 * 4000 = 240 pixels.
    const float inv = 1.0f / static_cast<float>(std::max(width, height));
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
        for (int x = 0; x < width; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);

            const Rect* flat = nullptr;
            // There is no break, so the last match wins; the windows must therefore follow the
            // wall in the table.
            for (const Rect& r : flats)
                if (u >= r.x0 && u < r.x1 && v >= r.y0 && v < r.y1)
                    flat = &r;
            if (flat != nullptr) {
                row[x] = qRgb(flat->red, flat->green, flat->blue);
                // Skipping the rest keeps the area one exact colour, free of noise, and in front
                // of the ball.
                continue;
            }

            float red, green, blue;
            if (v < horizon) {
                // Sky: deep blue at the top to a pale haze at the horizon, with a soft sun.
                const float t = v / horizon;
                red = 40.0f + 160.0f * t;
                green = 90.0f + 130.0f * t;
                blue = 180.0f + 60.0f * t;
                const float du = (u - sunX) * static_cast<float>(width) * inv;
                const float dv = (v - sunY) * static_cast<float>(height) * inv;
                const float d = std::sqrt(du * du + dv * dv) / sunR;
                // Full strength inside the disc, then a fade that starts at 1 on its edge; at two
                // radii it is e^-3, about 0.05.
                const float glow = d < 1.0f ? 1.0f : std::exp(-3.0f * (d - 1.0f));
                red += (255.0f - red) * glow;
                green += (250.0f - green) * glow;
                blue += (220.0f - blue) * glow;
            } else {
                // Ground: grass and earth, three octaves of texture over a gradient.
                const float t = (v - horizon) / (1.0f - horizon);
                // The weights sum to 1, so n stays centred on 0.5, and separate seeds keep the
                // octaves' lattices unrelated.
                const float n = 0.55f * ValueNoise(x, y, 61, seed) + 0.30f * ValueNoise(x, y, 13, seed + 1) +
                                0.15f * ValueNoise(x, y, 3, seed + 2);
                const float earth = ValueNoise(x, y, 200, seed + 3);
                red = 60.0f + 90.0f * earth + 70.0f * (n - 0.5f) + 30.0f * t;
                green = 110.0f + 40.0f * (1.0f - earth) + 90.0f * (n - 0.5f) - 20.0f * t;
                blue = 40.0f + 30.0f * earth + 40.0f * (n - 0.5f);
            }

            // A shaded ball: a smooth radial gradient lit from the top left.
            const float bu = (u - ballX) * static_cast<float>(width) * inv / ballR;
            const float bv = (v - ballY) * static_cast<float>(height) * inv / ballR;
            const float b2 = bu * bu + bv * bv;
            if (b2 < 1.0f) {
                const float lu = bu + 0.4f, lv = bv + 0.4f;
                // Brightest around (-0.4, -0.4) in ball radii; the ball's centre gets about 1.1 -
                // 0.6 * 0.566 = 0.76.
                const float light = std::clamp(1.1f - 0.6f * std::sqrt(lu * lu + lv * lv), 0.15f, 1.0f);
                red = 235.0f * light;
                green = 150.0f * light;
                blue = 60.0f * light;
            }

            // Sensor noise, up to 6 levels either way in each channel.
            const std::uint32_t h = Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed ^ 0xA5A5u);
            // One hash serves three channels, four bits each. The cast to int comes before the
            // subtraction, which would wrap in unsigned; 0 gives -6 and 15 gives 5.25.
            red += static_cast<float>(static_cast<int>(h & 0xF) - 8) * 0.75f;
            green += static_cast<float>(static_cast<int>((h >> 4) & 0xF) - 8) * 0.75f;
            blue += static_cast<float>(static_cast<int>((h >> 8) & 0xF) - 8) * 0.75f;
            row[x] = qRgb(Clamp255(red), Clamp255(green), Clamp255(blue));
        }
    }
    return image;
}

} // namespace zarvex::bench
