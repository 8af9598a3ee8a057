/*
 * Checks how Raster lays out, shares and frees its pixel memory, and how the Qt bridge passes
 * pictures between Raster, Image, IndexedImage and QImage. Sharing is shown by comparing
 * addresses: equal pointers mean that no copy was made. Lifetime is shown by dropping holders,
 * through inner scopes or by assigning an empty object, before the pixels or the count of frees
 * are looked at again. The order of statements is therefore part of these tests, and moving a read
 * across a scope's end changes what it proves.
 */
#include "imaging/image.h"
#include "imaging/indexed_image.h"
#include "imaging/qt/qt_bridge.h"
#include "imaging/raster.h"

#include <gtest/gtest.h>

#include <QImage>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zarvex {
namespace {

struct Shape {
    int width, height, bytesPerPixel;
    std::ptrdiff_t stride; // the rows' length that the readers, the scaler and the BMP writer rely on
};

class RasterShapeTest : public ::testing::TestWithParam<Shape> {};

TEST_P(RasterShapeTest, RowsAreRoundedUpToFourBytesAndZeroedThroughout)
{
    const Shape& s = GetParam();
    // Five pixels of one byte need 5 bytes and get 8, and 161 get 164. At four bytes a pixel the
    // rows are multiples of four already, so 5 pixels stay at 20.
    EXPECT_EQ(Raster::StrideFor(s.width, s.bytesPerPixel), s.stride);
    const Raster zeroed = Raster::Zeroed(s.width, s.height, s.bytesPerPixel);
    ASSERT_FALSE(zeroed.IsNull());
    EXPECT_EQ(zeroed.Width(), s.width);
    EXPECT_EQ(zeroed.Height(), s.height);
    EXPECT_EQ(zeroed.BytesPerPixel(), s.bytesPerPixel);
    EXPECT_EQ(zeroed.Stride(), s.stride);
    // The size counts the padding of every row, the last included: 5x3 at one byte a pixel is 24
    // bytes, not 15.
    EXPECT_EQ(zeroed.SizeInBytes(), static_cast<std::size_t>(s.stride) * s.height);
    for (int y = 0; y < s.height; ++y) {
        EXPECT_EQ(zeroed.Row(y), zeroed.Bits() + y * s.stride);
        for (std::ptrdiff_t x = 0; x < s.stride; ++x) // the padding too
            ASSERT_EQ(zeroed.Row(y)[x], 0) << "row " << y << ", byte " << x;
    }
    // Only the shape is checked here, because the contents of uninitialised memory are unspecified
    // and must not be read before they are written.
    const Raster open = Raster::Uninitialised(s.width, s.height, s.bytesPerPixel);
    ASSERT_FALSE(open.IsNull());
    EXPECT_EQ(open.Stride(), s.stride);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RasterShapeTest,
                         ::testing::Values(Shape{1, 1, 1, 4}, Shape{5, 3, 1, 8}, Shape{161, 7, 1, 164},
                                           Shape{8, 2, 1, 8}, Shape{1, 1, 4, 4}, Shape{5, 3, 4, 20},
                                           Shape{161, 7, 4, 644}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             // The pixel size has to be part of the name: 5x3, 1x1 and 161x7 each
                             // occur at both 1 and 4 bytes a pixel, and googletest requires unique
                             // names within a suite.
                             const Shape& s = info.param;
                             return std::to_string(s.width) + "x" + std::to_string(s.height) + "At" +
                                    std::to_string(s.bytesPerPixel) + "BytesAPixel";
                         });

TEST(RasterTest, ShapesThatCannotBeMadeGiveANullRasterWithoutThrowing)
{
    // Width, height and bytes a pixel. {4, 4, 3} has a good size but a pixel of three bytes, which
    // is refused just as zero is.
    std::vector<std::tuple<int, int, int>> shapes = {{0, 4, 4}, {4, 0, 1}, {-1, 4, 4}, {4, 4, 3}, {4, 4, 0}};
#ifndef ZARVEX_SANITIZED
    // Blocks of some 16 EiB and 4 EiB, which no allocator hands out.
    shapes.insert(shapes.end(), {{INT_MAX, INT_MAX, 4}, {INT_MAX, INT_MAX, 1}});
#endif
    for (auto [w, h, bpp] : shapes) {
        EXPECT_TRUE(Raster::Zeroed(w, h, bpp).IsNull()) << w << "x" << h << " at " << bpp;
        EXPECT_TRUE(Raster::Uninitialised(w, h, bpp).IsNull()) << w << "x" << h << " at " << bpp;
    }
    const Raster none;
    EXPECT_TRUE(none.IsNull());
    EXPECT_EQ(none.Bits(), nullptr);
    EXPECT_EQ(none.SizeInBytes(), 0u);
}

TEST(RasterTest, CopiesShareThePixels)
{
    const Raster raster = Raster::Zeroed(3, 2, 4);
    // A single holder does not count as shared; the answer turns true with the second copy and
    // goes back when that copy is destroyed.
    EXPECT_FALSE(raster.IsShared());
    {
        const Raster copy = raster; // NOLINT(performance-unnecessary-copy-initialization)
        EXPECT_EQ(copy.Bits(), raster.Bits());
        EXPECT_TRUE(raster.IsShared());
        copy.MutableRow(1)[4] = 9; // a write through one copy is seen by every copy
        EXPECT_EQ(raster.Row(1)[4], 9);
    }
    EXPECT_FALSE(raster.IsShared());
}

// The count lives outside the test because CountedFree is handed nothing but the pointer. The test
// sets it to zero first, so that a repeated run in one process starts afresh.
int g_freed = 0;
void CountedFree(void* p)
{
    ++g_freed;
    std::free(p);
}

TEST(RasterTest, AdoptedMemoryIsFreedOnceWhenTheLastCopyGoes)
{
    g_freed = 0;
    {
        Raster kept;
        {
            // The 64 bytes are exactly 4 rows of 16 bytes, each holding 4 pixels of 4 bytes.
            const Raster adopted = Raster::Adopt(std::malloc(64), 4, 4, 4, 16, CountedFree);
            ASSERT_FALSE(adopted.IsNull());
            kept = adopted;
        }
        EXPECT_EQ(g_freed, 0);
        // The inner holder is gone by now, so this assignment drops the last one and the memory is
        // freed here, not at the end of the scope.
        kept = Raster();
        EXPECT_EQ(g_freed, 1);
    }
    EXPECT_EQ(g_freed, 1);

    // Memory that cannot be taken over as asked is freed at once, and nothing is made.
    EXPECT_TRUE(Raster::Adopt(std::malloc(64), 0, 4, 4, 16, CountedFree).IsNull());
    EXPECT_EQ(g_freed, 2);
    // Eight pixels of 4 bytes need 32 bytes a row, but the stride given is 16. The total of 64
    // bytes would fit, so it is the row length that is refused.
    EXPECT_TRUE(Raster::Adopt(std::malloc(64), 8, 2, 4, 16, CountedFree).IsNull()); // rows shorter than the pixels
    EXPECT_EQ(g_freed, 3);
    // With no memory there is nothing to free, so the count stays at 3.
    EXPECT_TRUE(Raster::Adopt(nullptr, 4, 4, 4, 16, CountedFree).IsNull());
    EXPECT_EQ(g_freed, 3);
}

TEST(QtBridgeTest, AViewOfAPictureSharesItsPixelsAndKeepsThemAlive)
{
    Raster pixels = Raster::Uninitialised(3, 2, 4);
    // Each pixel holds its own position, y * 3 + x, under an opaque top byte. Pixel (2, 1) is thus
    // 0xFF000005, the value read back through the view below.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            reinterpret_cast<std::uint32_t*>(pixels.MutableRow(y))[x] = 0xFF000000u | static_cast<std::uint32_t>(y * 3 + x);
    QImage view;
    {
        const Image image(pixels);
        view = ToQImage(image);
        ASSERT_EQ(view.format(), QImage::Format_RGB32);
        EXPECT_EQ(view.constBits(), image.Pixels().Bits());
    }
    pixels = Raster(); // the view alone holds the pixels now
    ASSERT_EQ(view.size(), QSize(3, 2));
    EXPECT_EQ(view.pixel(2, 1), 0xFF000005u);
    // The view is read-only: a write goes to a copy of its own.
    const std::uint8_t* shared = view.constBits();
    view.setPixel(0, 0, 0xFF123456u);
    EXPECT_NE(view.constBits(), shared);
}

TEST(QtBridgeTest, APictureFromQtSharesItsPixelsWithoutWritingThem)
{
    QImage decoded(5, 3, QImage::Format_RGB32);
    decoded.fill(0xFF102030u);
    // With a second holder, any writing access to the QImage's pixels would make Qt detach it into
    // a copy, and the address compared below would differ.
    const QImage other = decoded; // another holder of the same pixels
    const Image image = ImageFromQImage(decoded);
    ASSERT_FALSE(image.IsNull());
    EXPECT_EQ(image.Pixels().Bits(), other.constBits());
    EXPECT_EQ(image.ReadPixel(4, 2), MakeColorRef(0x10, 0x20, 0x30));
    decoded = QImage(); // the image keeps the pixels
    EXPECT_EQ(image.Row(2)[4], 0xFF102030u);

    EXPECT_TRUE(ImageFromQImage(QImage()).IsNull());
    // The format decides, not the alpha values: every pixel here is opaque, and ARGB32 is still
    // refused.
    EXPECT_TRUE(ImageFromQImage(other.convertToFormat(QImage::Format_ARGB32)).IsNull()); // not opaque RGB32
    EXPECT_TRUE(RasterOf(other.convertToFormat(QImage::Format_RGB888)).IsNull()); // neither 8 nor 32 bits
    // Qt aligns rows to four bytes as well, so five one-byte pixels arrive with a stride of 8.
    const Raster alpha = RasterOf(other.convertToFormat(QImage::Format_Alpha8));
    EXPECT_EQ(alpha.BytesPerPixel(), 1);
    EXPECT_EQ(alpha.Stride(), 8);
}

TEST(QtBridgeTest, AnIndexedImageIsHandedToQtUprightWithItsTableOpaque)
{
    IndexedImage image;
    ASSERT_TRUE(image.Create(5, 3));
    // Every pixel gets a different index, from 0 to 24, so a flipped or shifted row cannot pass.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.RowBytes(y)[x] = static_cast<std::uint8_t>(10 * y + x);
    // The fields run blue, green, red and a fourth byte, so {1, 2, 3} comes out as qRgb(3, 2, 1).
    // The fourth bytes, 200 and 0, differ so as to show that neither reaches Qt as alpha.
    const RgbQuad entries[] = {{1, 2, 3, 200}, {4, 5, 6, 0}};
    image.SetColorTable(0, 2, entries);
    const QImage upright = ToQImage(image);
    ASSERT_EQ(upright.format(), QImage::Format_Indexed8);
    ASSERT_EQ(upright.size(), QSize(5, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(upright.pixelIndex(x, y), 10 * y + x) << x << ", " << y;
    // Two entries were set, yet the whole table of 256 is handed over; the untouched last one is
    // opaque black.
    ASSERT_EQ(upright.colorCount(), 256);
    EXPECT_EQ(upright.color(0), qRgb(3, 2, 1));
    EXPECT_EQ(upright.color(1), qRgb(6, 5, 4));
    EXPECT_EQ(upright.color(255), qRgb(0, 0, 0));
    EXPECT_TRUE(ToQImage(IndexedImage()).isNull());
}

} // namespace
} // namespace zarvex
