/*
 * Computes the expected result of a conversion pixel by pixel, and builds the pictures and images
 * that feed it and the engine. MakePicture yields a seeded Picture, which goes to
 * ReferenceConversion directly and through ToImage to the engine; IndicesOf then brings the
 * engine's result into the same unpadded layout for comparison. The conversion first maps each
 * pixel to its nearest palette entry, and for the two diffusing modes then goes over all but the
 * last two rows again.
 */
#include "reference_conversion.h"

#include "conversion/nearest.h"

#include <random>

namespace zarvex::testing {

namespace {

// One share of a pixel's error: the slot it goes to, relative to the pixel's own, and its weight.
// The guard keeps a share from leaving the row sideways.
struct Tap {
    int offset; // in slotCount, for a scan direction as listed
    int weight;
    int guard;  // 0 always, 1 only when x > 0, 2 only when x < W - 1
};

} // namespace

std::vector<std::uint8_t> ReferenceConversion(const Picture& picture, PaletteMode paletteMode, DitherMode dither,
                                              const ColourKey* key)
{
    Palette palette{};
    BuildPalette(paletteMode, palette);
    const int W = picture.width, H = picture.height;
    // Alpha 127 is transparent and 128 is not. The key's alpha needs a value for each pixel, since
    // at() throws past its end.
    auto transparent = [&](std::size_t i) { return key != nullptr && key->alpha.at(i) < 128; };
    std::vector<std::uint8_t> out(static_cast<std::size_t>(W) * H);
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) {
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            out[i] = transparent(i) ? key->index : FindNearestPaletteIndex(picture.at(x, y), palette);
        }
    // Every other mode is finished after the plain nearest-colour pass.
    if (dither != DitherMode::FloydSteinberg && dither != DitherMode::Sierra24A)
        return out;

    const bool fs = dither == DitherMode::FloydSteinberg;
    // The shift divides by the sum of the weights: 7 + 1 + 5 + 3 = 16 for Floyd-Steinberg, 2 + 1 +
    // 1 = 4 for Sierra24A.
    const int shift = fs ? 4 : 2;
    // Offset W is the pixel below. The tap behind the scan is unguarded and wraps at the edge:
    // from x = W - 1, offset W + 1 lands on column 0 two rows down, and in the mirrored list, from
    // x = 0, W - 1 lands on the last slot of the same row, which is still to be visited. The
    // results depend on this.
    const std::vector<Tap> rightToLeft = fs ? std::vector<Tap>{{-1, 7, 1}, {W - 1, 1, 1}, {W, 5, 0}, {W + 1, 3, 0}}
                                            : std::vector<Tap>{{-1, 2, 1}, {W, 1, 0}, {W + 1, 1, 0}};
    const std::vector<Tap> leftToRight = fs ? std::vector<Tap>{{1, 7, 2}, {W + 1, 1, 2}, {W, 5, 0}, {W - 1, 3, 0}}
                                            : std::vector<Tap>{{1, 2, 2}, {W, 1, 0}, {W - 1, 1, 0}};
    const std::size_t slotCount = static_cast<std::size_t>(W + 1) * H + 1;
    std::vector<int> sums[3] = {std::vector<int>(slotCount), std::vector<int>(slotCount), std::vector<int>(slotCount)};
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    int direction = -1;
    // Rows alternate in direction, the top one running right to left. The last two keep their
    // nearest colours: with H = 5, rows 0 to 2 are diffused, and a share that wraps from row 2
    // still lands in row 4.
    for (int y = 0; H >= 3 && y <= H - 3; ++y, direction = -direction) {
        const auto& taps = direction < 0 ? rightToLeft : leftToRight;
        for (int n = 0; n < W; ++n) {
            const int x = direction < 0 ? W - 1 - n : n;
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            if (transparent(i))
                continue; // keeps the key; what its slot holds is never read, and it sends nothing
            const ColorRef c = picture.at(x, y);
            const int source[3] = {RedOf(c), GreenOf(c), BlueOf(c)};
            int adjusted[3];
            // The shift rounds down, also below zero: a sum of -7 gives -1 at shift 4, where a
            // division would give 0. A source of 250 with a sum of 200 becomes 262 and is clamped
            // to 255.
            for (int k = 0; k < 3; ++k)
                adjusted[k] = clamp(source[k] + (sums[k].at(i) >> shift));
            const std::uint8_t t = FindNearestPaletteIndex(MakeColorRef(adjusted[0], adjusted[1], adjusted[2]), palette);
            const int entry[3] = {palette[t].red, palette[t].green, palette[t].blue};
            int error[3];
            // The error is taken from the source colour, not the adjusted one. With source 100,
            // adjusted 104 and entry 96 it is 4, not 8, so received error is not passed on.
            for (int k = 0; k < 3; ++k)
                sums[k].at(i) = error[k] = source[k] - entry[k];
            for (const Tap& tap : taps) {
                if ((tap.guard == 1 && !(x > 0)) || (tap.guard == 2 && !(x < W - 1)))
                    continue;
                // Offsets can be negative, so the sum is formed in a signed type.
                const std::size_t target = static_cast<std::size_t>(static_cast<long long>(i) + tap.offset);
                for (int k = 0; k < 3; ++k)
                    sums[k].at(target) += tap.weight * error[k];
            }
            out[i] = t;
        }
    }
    return out;
}

Picture MakePicture(PictureKind kind, int width, int height, std::uint32_t seed)
{
    Picture p{width, height, std::vector<ColorRef>(static_cast<std::size_t>(width) * height)};
    // One generator serves all pixels in row order, so changing the number of draws for one pixel
    // changes every pixel after it.
    std::mt19937 rng(seed);
    Palette tv{};
    BuildTvPalette(tv);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            ColorRef c = 0;
            switch (kind) {
            case PictureKind::Noise:
                c = rng() & 0xFFFFFF;
                break;
            case PictureKind::Gradient:
                // The maximum avoids a division by zero in pictures one pixel wide or high. A
                // width of 5 gives reds of 0, 63, 127, 191 and 255.
                c = MakeColorRef(x * 255 / std::max(1, width - 1), y * 255 / std::max(1, height - 1),
                                 (x + y) * 255 / std::max(1, width + height - 2));
                break;
            case PictureKind::Extremes: {
                const int v[4] = {0, 1, 254, 255};
                c = MakeColorRef(v[rng() & 3], v[rng() & 3], v[rng() & 3]);
                break;
            }
            case PictureKind::PaletteColours: {
                const RgbQuad& q = tv[rng() & 255];
                c = MakeColorRef(q.red, q.green, q.blue);
                break;
            }
            }
            // The top byte must play no part anywhere.
            p.pixels[static_cast<std::size_t>(y) * width + x] = c | ((rng() & 1) ? 0xAB000000u : 0u);
        }
    return p;
}

Image ToImage(const Picture& picture, const std::vector<std::uint8_t>& alpha)
{
    Raster pixels = Raster::Uninitialised(picture.width, picture.height, 4);
    for (int y = 0; y < picture.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels.MutableRow(y));
        for (int x = 0; x < picture.width; ++x) {
            const ColorRef c = picture.at(x, y);
            // Repacks the channels as 0xFFRRGGBB, which drops whatever the colour's top byte held.
            row[x] = 0xFF000000u | std::uint32_t(RedOf(c)) << 16 | std::uint32_t(GreenOf(c)) << 8 | std::uint32_t(BlueOf(c));
        }
    }
    AlphaPlane plane;
    // Without alpha the plane stays default-constructed; otherwise the list must cover the whole
    // picture, or at() throws.
    if (!alpha.empty()) {
        plane = AlphaPlane::Opaque(picture.width, picture.height);
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                plane.Row(y)[x] = alpha.at(static_cast<std::size_t>(y) * picture.width + x);
    }
    return Image(std::move(pixels), std::move(plane));
}

std::vector<std::uint8_t> IndicesOf(const IndexedImage& image)
{
    std::vector<std::uint8_t> out;
    // Reading by pixel leaves out any row padding, so the result has exactly width times height
    // entries.
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            out.push_back(image.ReadIndex(x, y));
    return out;
}

} // namespace zarvex::testing
