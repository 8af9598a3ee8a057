// The smooth scaler gives exactly the bytes of Qt's smooth scaling, enlarging and shrinking in
// either direction, at odd sizes, at random sizes and at sizes large enough for the work to be
// split over threads. Past the sizes where Qt's own arithmetic overflows it gives a resample of
// the picture that stays inside the picture.

#include "imaging/qt/qt_bridge.h"
#include "imaging/scale/smooth_scale.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zarvex {
namespace {

// The scaler over a picture made or scaled by Qt, which these tests compare it with.
QImage Scaled(const QImage& source, int width, int height)
{
    return ToQImage(SmoothScaleRgb32(RasterOf(source), width, height), QImage::Format_RGB32);
}

// Noise over ramps, so that every weight of a footprint shows in the result.
QImage Picture(int width, int height, std::uint32_t seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const std::uint32_t noise = state >> 8;
            row[x] = 0xFF000000u | ((((x * 255) / std::max(1, width - 1)) ^ (noise & 0x3F)) << 16) |
                     ((((y * 255) / std::max(1, height - 1)) ^ ((noise >> 6) & 0x3F)) << 8) | ((noise >> 12) & 0xFF);
        }
    }
    return image;
}

TEST(SmoothScaleTest, MatchesQtByteForByte)
{
    const struct {
        int sw, sh, dw, dh;
    } cases[] = {
        {1, 1, 1, 2},       {1, 1, 5, 3},       {2, 2, 1, 1},       {5, 3, 1, 1},       {37, 21, 320, 240},
        {37, 21, 160, 120}, {640, 480, 160, 120}, {640, 480, 320, 240}, {161, 7, 160, 120}, {7, 161, 160, 120},
        {320, 240, 160, 480}, {320, 240, 640, 120}, {100, 100, 99, 101}, {100, 100, 101, 99}, {3, 1000, 1000, 3},
        {1000, 3, 3, 1000}, {1, 10000, 160, 120}, {10000, 1, 160, 120}, {999, 777, 1000, 1000}, {1023, 767, 17, 13},
        {2000, 1500, 160, 120}, {4000, 3000, 320, 240}, {600, 800, 1000, 1000}, {257, 255, 256, 256},
        {2100000, 2, 64, 48}, {5, 4, 3, 13},
    };
    for (const auto& c : cases) {
        const QImage source = Picture(c.sw, c.sh, static_cast<std::uint32_t>(c.sw * 31 + c.sh));
        const QImage ours = Scaled(source, c.dw, c.dh);
        const QImage qt = source.scaled(c.dw, c.dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_TRUE(testing::SamePixels(ours, qt)) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    }
}

TEST(SmoothScaleTest, RefusesWhatItCannotMake)
{
    const Raster source = RasterOf(Picture(4, 4, 1));
    ASSERT_FALSE(source.IsNull());
    EXPECT_TRUE(SmoothScaleRgb32(source, 0, 4).IsNull());
    EXPECT_TRUE(SmoothScaleRgb32(source, 4, -1).IsNull());
    EXPECT_TRUE(SmoothScaleRgb32(Raster(), 4, 4).IsNull());
    EXPECT_TRUE(SmoothScaleRgb32(Raster::Zeroed(4, 4, 1), 2, 2).IsNull()); // not 32-bit pixels
}


// Random sizes: small and medium pictures, long rows and columns, and sides enlarged or shrunk
// hundreds of times, each drawn from a fixed seed, against the copy Qt makes of the same picture.
TEST(SmoothScaleTest, MatchesQtAtRandomSizes)
{
    std::mt19937 rng(20261225);
    const auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    int compared = 0, different = 0;
    for (int i = 0; i < 600; ++i) {
        int sw = 0, sh = 0, dw = 0, dh = 0;
        switch (i % 4) {
        case 0: // small
            sw = pick(1, 40), sh = pick(1, 40), dw = pick(1, 40), dh = pick(1, 40);
            break;
        case 1: // medium
            sw = pick(1, 400), sh = pick(1, 300), dw = pick(1, 400), dh = pick(1, 300);
            break;
        case 2: // long rows, or long columns
            sw = pick(1, 30000), sh = pick(1, 3), dw = pick(1, 30000), dh = pick(1, 4);
            if (pick(0, 1) == 1) {
                std::swap(sw, sh);
                std::swap(dw, dh);
            }
            break;
        default: // one side enlarged or shrunk far
            sw = pick(1, 6), sh = pick(1, 200), dw = pick(1, 5000), dh = pick(1, 200);
            if (pick(0, 1) == 1) {
                std::swap(sw, dw);
                std::swap(sh, dh);
            }
            break;
        }
        const QImage source = Picture(sw, sh, static_cast<std::uint32_t>(i));
        const QImage ours = Scaled(source, dw, dh);
        const QImage qt = source.scaled(dw, dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        ++compared;
        if (!testing::SamePixels(ours, qt)) {
            ++different;
            ADD_FAILURE() << sw << "x" << sh << " to " << dw << "x" << dh << " differs from Qt's copy";
        }
    }
    EXPECT_EQ(compared, 600);
    EXPECT_EQ(different, 0);
}

// Pictures one pixel across, made along their long side, in a buffer of their own whose row
// padding and rows past the end hold magenta, a colour none of these pictures has: a read outside
// the picture shows in the copy.
enum class Pattern {
    Alternating, // black and white pixels in turn
    Uniform,     // mid grey
    Runs,        // runs of 64 pixels, each of its own colour between 40 and 215 in every channel
    Distinct,    // every pixel of its own such colour
};

constexpr std::uint32_t kOutside = 0xFFFF00FFu;

std::uint32_t PatternPixel(Pattern pattern, int i)
{
    const auto colourOf = [](std::uint32_t n) {
        std::uint32_t state = n * 2654435761u + 12345u;
        std::uint32_t pixel = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            state = state * 1664525u + 1013904223u;
            pixel |= (40u + (state >> 24) % 176u) << shift;
        }
        return pixel;
    };
    switch (pattern) {
    case Pattern::Alternating:
        return i % 2 == 0 ? 0xFF000000u : 0xFFFFFFFFu;
    case Pattern::Uniform:
        return 0xFF808080u;
    case Pattern::Runs:
        return colourOf(static_cast<std::uint32_t>(i / 64));
    case Pattern::Distinct:
        break;
    }
    return colourOf(static_cast<std::uint32_t>(i));
}

struct FencedPicture {
    std::vector<std::uint32_t> buffer;
    QImage image;
};

// A picture of length pixels along its long side, one pixel across, with 3 pixels of padding on
// every row and 8 rows after the last.
FencedPicture Fenced(Pattern pattern, int length, bool vertical)
{
    const int width = vertical ? 1 : length, height = vertical ? length : 1;
    const int stride = width + 3;
    FencedPicture picture;
    picture.buffer.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height + 8), kOutside);
    for (int i = 0; i < length; ++i)
        picture.buffer[vertical ? static_cast<std::size_t>(i) * static_cast<std::size_t>(stride)
                                : static_cast<std::size_t>(i)] = PatternPixel(pattern, i);
    picture.image = QImage(reinterpret_cast<const uchar*>(picture.buffer.data()), width, height,
                           static_cast<qsizetype>(stride) * 4, QImage::Format_RGB32);
    return picture;
}

// Pixel i of line `line` along the long side of a copy.
std::uint32_t Along(const QImage& image, bool vertical, int line, int i)
{
    const int x = vertical ? line : i, y = vertical ? i : line;
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

// Whether each pixel of the copy's long side lies, channel by channel, between the least and the
// greatest of the source pixels under it, widened by margin pixels on either side. That holds
// for any resample that reads only inside the picture and puts each target pixel where it
// belongs, and fails for a colour taken from elsewhere in the picture or from outside it.
::testing::AssertionResult WithinFootprints(const QImage& source, const QImage& copy, bool vertical, int margin)
{
    const std::int64_t s = vertical ? source.height() : source.width();
    const std::int64_t d = vertical ? copy.height() : copy.width();
    const int lines = vertical ? copy.width() : copy.height();
    std::int64_t lo = -1, hi = -1;
    std::array<int, 3> least{}, greatest{};
    for (std::int64_t i = 0; i < d; ++i) {
        const std::int64_t first = std::max<std::int64_t>(0, i * s / d - margin);
        const std::int64_t last = std::min<std::int64_t>(s - 1, ((i + 1) * s + d - 1) / d - 1 + margin);
        if (first != lo || last != hi) {
            lo = first, hi = last;
            least.fill(255), greatest.fill(0);
            for (std::int64_t k = lo; k <= hi; ++k) {
                const std::uint32_t pixel = Along(source, vertical, 0, static_cast<int>(k));
                for (int c = 0; c < 3; ++c) {
                    const int v = static_cast<int>((pixel >> (8 * c)) & 0xFFu);
                    least[static_cast<std::size_t>(c)] = std::min(least[static_cast<std::size_t>(c)], v);
                    greatest[static_cast<std::size_t>(c)] = std::max(greatest[static_cast<std::size_t>(c)], v);
                }
            }
        }
        for (int line = 0; line < lines; ++line) {
            const std::uint32_t pixel = Along(copy, vertical, line, static_cast<int>(i));
            for (int c = 0; c < 3; ++c) {
                const int v = static_cast<int>((pixel >> (8 * c)) & 0xFFu);
                if (v < least[static_cast<std::size_t>(c)] || v > greatest[static_cast<std::size_t>(c)])
                    return ::testing::AssertionFailure()
                           << "pixel " << i << " of line " << line << " is " << std::hex << pixel << std::dec
                           << ", outside the source pixels " << lo << " to " << hi;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

enum class Expect {
    QtsCopy,         // the bytes of Qt's own copy
    SourcePixels,    // target pixel i is source pixel i, on every line across
    WithinFootprint, // see WithinFootprints
};

struct LongSide {
    const char* name;
    Pattern pattern;
    int from, to; // along the long side
    int across;   // the copy's lines across (the source has one)
    bool vertical;
    Expect expect;
};

class SmoothScaleLongSideTest : public ::testing::TestWithParam<LongSide> {};

TEST_P(SmoothScaleLongSideTest, GivesAResampleOfThePicture)
{
    const LongSide& c = GetParam();
    const FencedPicture source = Fenced(c.pattern, c.from, c.vertical);
    const int width = c.vertical ? c.across : c.to, height = c.vertical ? c.to : c.across;
    const QImage copy = Scaled(source.image, width, height);
    ASSERT_EQ(copy.size(), QSize(width, height));
    switch (c.expect) {
    case Expect::QtsCopy:
        EXPECT_TRUE(testing::SamePixels(
            copy, source.image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        break;
    case Expect::SourcePixels: {
        int wrong = 0;
        for (int line = 0; line < c.across; ++line)
            for (int i = 0; i < c.to; ++i)
                wrong += Along(copy, c.vertical, line, i) != PatternPixel(c.pattern, i) ? 1 : 0;
        EXPECT_EQ(wrong, 0);
        break;
    }
    case Expect::WithinFootprint:
        // Shrinking, each step is rounded down to 1/65536 of a source pixel, so the footprints
        // may lag behind by up to to / 65536 source pixels at the far end.
        EXPECT_TRUE(WithinFootprints(source.image, copy, c.vertical, 1 + (c.from > c.to ? c.to / 65536 + 1 : 0)));
        break;
    }
}

// Just below and just past the sizes where Qt's arithmetic overflows (a shrunk side of
// to x 16384 + from - 1 = 2^31, an enlarged side of 65536 source pixels or enlarged more than
// 65536 times), the command line's reproducers, and the largest side the command line accepts.
const LongSide kLongSides[] = {
    {"Shrunk131072To131064AsQt", Pattern::Runs, 131072, 131064, 1, false, Expect::QtsCopy},
    {"Shrunk131072To131064DownAsQt", Pattern::Runs, 131072, 131064, 1, true, Expect::QtsCopy},
    {"Shrunk131073To131064", Pattern::Runs, 131073, 131064, 1, false, Expect::WithinFootprint},
    {"Shrunk131073To131064Down", Pattern::Runs, 131073, 131064, 1, true, Expect::WithinFootprint},
    {"Enlarged65535To65536AsQt", Pattern::Runs, 65535, 65536, 2, false, Expect::QtsCopy},
    {"Enlarged65535To65536DownAsQt", Pattern::Runs, 65535, 65536, 2, true, Expect::QtsCopy},
    {"Enlarged65536To65537", Pattern::Runs, 65536, 65537, 1, false, Expect::WithinFootprint},
    {"Enlarged3To196608AsQt", Pattern::Distinct, 3, 196608, 1, false, Expect::QtsCopy},
    {"Enlarged3To196609", Pattern::Distinct, 3, 196609, 1, false, Expect::WithinFootprint},
    {"Alternating131066To131065KeepsItsPixels", Pattern::Alternating, 131066, 131065, 1, false, Expect::SourcePixels},
    {"Alternating131066To131065DownKeepsItsPixels", Pattern::Alternating, 131066, 131065, 1, true, Expect::SourcePixels},
    {"Alternating262145To262144KeepsItsPixels", Pattern::Alternating, 262145, 262144, 1, false, Expect::SourcePixels},
    {"Alternating262145To262144DownKeepsItsPixels", Pattern::Alternating, 262145, 262144, 1, true, Expect::SourcePixels},
    {"Uniform300000To299999DownStaysUniform", Pattern::Uniform, 300000, 299999, 1, true, Expect::WithinFootprint},
    {"Uniform300000To299999StaysUniform", Pattern::Uniform, 300000, 299999, 1, false, Expect::WithinFootprint},
    {"Runs300000To299999Down", Pattern::Runs, 300000, 299999, 1, true, Expect::WithinFootprint},
    {"Distinct4To262145", Pattern::Distinct, 4, 262145, 1, false, Expect::WithinFootprint},
    {"Distinct4To262145Down", Pattern::Distinct, 4, 262145, 1, true, Expect::WithinFootprint},
    {"Runs70000KeptAtItsWidthIsACopy", Pattern::Runs, 70000, 70000, 2, false, Expect::SourcePixels},
    {"Runs70000KeptAtItsHeightIsACopy", Pattern::Runs, 70000, 70000, 2, true, Expect::SourcePixels},
    {"Runs1000000To400000Down", Pattern::Runs, 1000000, 400000, 1, true, Expect::WithinFootprint},
    {"Runs200000To3000000", Pattern::Runs, 200000, 3000000, 1, false, Expect::WithinFootprint},
    {"Distinct3To67108863", Pattern::Distinct, 3, 67108863, 1, false, Expect::WithinFootprint},
    {"Distinct1000To67108863Down", Pattern::Distinct, 1000, 67108863, 1, true, Expect::WithinFootprint},
};

INSTANTIATE_TEST_SUITE_P(Sizes, SmoothScaleLongSideTest, ::testing::ValuesIn(kLongSides),
                         [](const ::testing::TestParamInfo<LongSide>& info) { return std::string(info.param.name); });

// Seeded sizes up to where Qt's arithmetic holds: shrunk sides of 100000 to 131063 pixels with
// to x 16384 + from - 1 below 2^31, enlarged sides of up to 65535 source pixels, and sides
// enlarged up to 65536 times, across and down, against Qt's copy.
TEST(SmoothScaleTest, MatchesQtAtRandomSizesUpToWhereItsArithmeticHolds)
{
    std::mt19937 rng(131071);
    const auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    for (int i = 0; i < 18; ++i) {
        int from = 0, to = 0;
        Pattern pattern = Pattern::Runs;
        switch (i % 3) {
        case 0:
            to = pick(100000, 131063);
            // The largest source for this target: to x 16384 + from - 1 = 2^31 - 1.
            from = pick(to + 1, static_cast<int>(std::min<std::int64_t>(2 * to, (std::int64_t{1} << 31) - to * 16384LL)));
            break;
        case 1:
            from = pick(30000, 65535), to = pick(from, 3 * from);
            break;
        default:
            from = pick(2, 40), to = pick(30000 * from, 65536 * from), pattern = Pattern::Distinct;
            break;
        }
        const bool vertical = i % 2 == 1;
        const FencedPicture source = Fenced(pattern, from, vertical);
        const int width = vertical ? 1 : to, height = vertical ? to : 1;
        const QImage qt = source.image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_TRUE(testing::SamePixels(Scaled(source.image, width, height), qt))
            << from << " to " << to << (vertical ? " down" : " across");
    }
}

// Seeded sizes past Qt's overflow: shrunk sides of 131064 to 400000 pixels, enlarged sides of
// 65536 source pixels and more, and sides enlarged more than 65536 times, across and down.
TEST(SmoothScaleTest, StaysInsideThePictureAtRandomSizesPastQtsArithmetic)
{
    std::mt19937 rng(67108863);
    const auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    for (int i = 0; i < 18; ++i) {
        int from = 0, to = 0;
        Pattern pattern = Pattern::Runs;
        switch (i % 3) {
        case 0:
            to = pick(131064, 400000), from = pick(to + 1, 2 * to);
            break;
        case 1:
            from = pick(65536, 150000), to = pick(from, 3 * from);
            break;
        default:
            from = pick(2, 40), to = pick(65536 * from + 1, 4000000), pattern = Pattern::Distinct;
            break;
        }
        const bool vertical = i % 2 == 1;
        const FencedPicture source = Fenced(pattern, from, vertical);
        const QImage copy = Scaled(source.image, vertical ? 1 : to, vertical ? to : 1);
        ASSERT_FALSE(copy.isNull());
        EXPECT_TRUE(WithinFootprints(source.image, copy, vertical, 1 + (from > to ? to / 65536 + 1 : 0)))
            << from << " to " << to << (vertical ? " down" : " across");
    }
}

} // namespace
} // namespace zarvex
