// The smooth scaler gives exactly the bytes of Qt's smooth scaling, enlarging and shrinking in
// either direction, at odd sizes, at random sizes and at sizes large enough for the work to be
// split over threads.

#include "imaging/smooth_scale.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zarvex {
namespace {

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
        const QImage ours = SmoothScaleRgb32(source, c.dw, c.dh);
        const QImage qt = source.scaled(c.dw, c.dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_TRUE(testing::SamePixels(ours, qt)) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    }
}

TEST(SmoothScaleTest, RefusesWhatItCannotMake)
{
    const QImage source = Picture(4, 4, 1);
    EXPECT_TRUE(SmoothScaleRgb32(source, 0, 4).isNull());
    EXPECT_TRUE(SmoothScaleRgb32(source, 4, -1).isNull());
    EXPECT_TRUE(SmoothScaleRgb32(QImage(), 4, 4).isNull());
    EXPECT_TRUE(SmoothScaleRgb32(source.convertToFormat(QImage::Format_ARGB32), 2, 2).isNull());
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
        const QImage ours = SmoothScaleRgb32(source, dw, dh);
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

} // namespace
} // namespace zarvex
