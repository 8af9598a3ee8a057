#include "conversion/conversion_job.h"
#include "conversion/nearest.h"
#include "reference_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace zarvex {
namespace {

using testing::MakePicture;
using testing::PictureKind;
using testing::ToImage;

TEST(RunConversionTest, PlainMappingIsTheNearestEntryOfTheScaledColour)
{
    const Image source = ToImage(MakePicture(PictureKind::Noise, 37, 23, 5));
    for (PaletteMode mode : {PaletteMode::Tavo2, PaletteMode::Vga, PaletteMode::Tv}) {
        ConversionJob job;
        job.settings = {&source, 161, 7, DitherMode::None, mode};
        ASSERT_EQ(RunConversion(job), ConversionStatus::Ok);
        ASSERT_EQ(job.scaledImage.Width(), 161);
        ASSERT_EQ(job.scaledImage.Height(), 7);
        ASSERT_EQ(job.indexedImage.Width(), 161);
        ASSERT_EQ(job.indexedImage.Height(), 7);
        Palette expectedPalette{};
        BuildPalette(mode, expectedPalette);
        EXPECT_EQ(job.palette, expectedPalette);
        EXPECT_EQ(job.indexedImage.GetColorTable(), expectedPalette);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 161; ++x)
                ASSERT_EQ(job.indexedImage.ReadIndex(x, y),
                          FindNearestPaletteIndex(job.scaledImage.ReadPixel(x, y), job.palette));
    }
}

TEST(RunConversionTest, OwnSizeUsesTheSourceColoursExactly)
{
    const auto picture = MakePicture(PictureKind::Noise, 5, 3, 8);
    const Image source = ToImage(picture);
    ConversionJob job;
    job.settings = {&source, 5, 3, DitherMode::FloydSteinberg, PaletteMode::Tavo2};
    ASSERT_EQ(RunConversion(job), ConversionStatus::Ok);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(job.scaledImage.ReadPixel(x, y), picture.at(x, y) & 0xFFFFFF);
    EXPECT_EQ(testing::IndicesOf(job.indexedImage),
              testing::ReferenceConversion(picture, PaletteMode::Tavo2, DitherMode::FloydSteinberg));
}

// A size that cannot be made ends the conversion cleanly: nothing is read or written through an
// image that was not made, and the caller learns why.
TEST(RunConversionTest, SizesThatCannotBeMadeFailCleanly)
{
    const Image source = ToImage(MakePicture(PictureKind::Gradient, 8, 8, 1));
    const std::pair<int, int> sizes[] = {{2147483647, 120}, {99999, 99999}, {2147483647, 2147483647}, {0, 5}, {5, -1}};
    for (auto [w, h] : sizes)
        for (DitherMode mode : {DitherMode::None, DitherMode::FloydSteinberg}) {
            ConversionJob job;
            job.settings = {&source, w, h, mode, PaletteMode::Vga};
            EXPECT_EQ(RunConversion(job), ConversionStatus::ScaledCopyFailed) << w << "x" << h;
            EXPECT_TRUE(job.indexedImage.IsNull());
        }
}

TEST(RunConversionTest, EmptySourceIsReported)
{
    const Image empty;
    ConversionJob job;
    job.settings = {&empty, 10, 10, DitherMode::None, PaletteMode::Tavo2};
    EXPECT_EQ(RunConversion(job), ConversionStatus::NoSource);
    job.settings.source = nullptr;
    EXPECT_EQ(RunConversion(job), ConversionStatus::NoSource);
}

TEST(RunConversionTest, EnlargesAndDistortsToFillTheTarget)
{
    // A 2 x 1 picture, red then blue, stretched to 4 x 6: the left half stays reddish and the
    // right half bluish on every row.
    Raster two = Raster::Uninitialised(2, 1, 4);
    ASSERT_FALSE(two.IsNull());
    reinterpret_cast<std::uint32_t*>(two.MutableRow(0))[0] = 0xFFFF0000u;
    reinterpret_cast<std::uint32_t*>(two.MutableRow(0))[1] = 0xFF0000FFu;
    const Image source(two);
    ConversionJob job;
    job.settings = {&source, 4, 6, DitherMode::None, PaletteMode::Tavo2};
    ASSERT_EQ(RunConversion(job), ConversionStatus::Ok);
    for (int y = 0; y < 6; ++y) {
        EXPECT_GT(RedOf(job.scaledImage.ReadPixel(0, y)), BlueOf(job.scaledImage.ReadPixel(0, y)));
        EXPECT_GT(BlueOf(job.scaledImage.ReadPixel(3, y)), RedOf(job.scaledImage.ReadPixel(3, y)));
    }
}

// A decoder on another thread: writes the picture's rows into source's memory from the top, a few
// at a time and with pauses, and tells rows of each batch; gives up after failAfter rows when that
// is set. The rows not yet written hold a colour the picture does not have.
class RowWriter {
public:
    RowWriter(const Image& picture, int failAfter = -1) : picture_(picture), failAfter_(failAfter)
    {
        Raster memory = Raster::Uninitialised(picture.Width(), picture.Height(), 4);
        std::fill_n(reinterpret_cast<std::uint32_t*>(memory.MutableBits()), memory.SizeInBytes() / 4, 0xFF00FF00u);
        bits_ = memory.MutableBits();
        source_ = Image(std::move(memory)); // shares the memory the thread writes through bits_
    }
    ~RowWriter() { thread_.join(); }

    const Image& Source() const { return source_; }
    const RowsReady* Rows() const { return &rows_; }
    void Start()
    {
        thread_ = std::thread([this] {
            constexpr int kBatch = 7;
            const auto stride = static_cast<std::size_t>(picture_.Pixels().Stride());
            for (int y = 0; y < picture_.Height(); y += kBatch) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                const int end = std::min(y + kBatch, picture_.Height());
                if (failAfter_ >= 0 && end > failAfter_) {
                    rows_.Fail();
                    return;
                }
                std::memcpy(bits_ + y * stride, picture_.Pixels().Row(y), (end - y) * stride);
                rows_.Publish(end);
            }
        });
    }

private:
    Image picture_;
    int failAfter_;
    std::uint8_t* bits_ = nullptr;
    Image source_;
    RowsReady rows_;
    std::thread thread_;
};

// The command line converts a picture's rows as they are decoded: the same bytes as from the
// whole picture, at its own size row by row and at any other size once every row is there.
TEST(RunConversionTest, ConvertsTheRowsOfAPictureAsTheyAreWritten)
{
    const Image whole = ToImage(MakePicture(PictureKind::Noise, 97, 61, 3));
    const std::pair<int, int> sizes[] = {{97, 61}, {50, 40}};
    for (auto [w, h] : sizes)
        for (PaletteMode palette : {PaletteMode::Tavo2, PaletteMode::Tv})
            for (DitherMode mode : {DitherMode::None, DitherMode::FloydSteinberg, DitherMode::Sierra24A}) {
                ConversionJob expected;
                expected.settings = {&whole, w, h, mode, palette};
                ASSERT_EQ(RunConversion(expected), ConversionStatus::Ok);

                RowWriter writer(whole);
                ConversionJob job;
                job.settings = {&writer.Source(), w, h, mode, palette, writer.Rows()};
                writer.Start();
                ASSERT_EQ(RunConversion(job), ConversionStatus::Ok);
                EXPECT_EQ(testing::IndicesOf(job.indexedImage), testing::IndicesOf(expected.indexedImage))
                    << w << "x" << h << " palette " << int(palette) << " dither " << int(mode);
            }
}

TEST(RunConversionTest, ReportsRowsThatStopComing)
{
    const Image whole = ToImage(MakePicture(PictureKind::Gradient, 40, 30, 1));
    for (auto [w, h] : {std::pair{40, 30}, std::pair{20, 15}})
        for (DitherMode mode : {DitherMode::None, DitherMode::FloydSteinberg, DitherMode::Sierra24A})
            for (int failAfter : {0, 20}) {
                RowWriter writer(whole, failAfter);
                ConversionJob job;
                job.settings = {&writer.Source(), w, h, mode, PaletteMode::Vga, writer.Rows()};
                writer.Start();
                EXPECT_EQ(RunConversion(job), ConversionStatus::SourceIncomplete)
                    << w << "x" << h << " dither " << int(mode) << " after " << failAfter;
            }
}

} // namespace
} // namespace zarvex
