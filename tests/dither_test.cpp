#include "conversion/dither.h"
#include "conversion/mode_names.h"
#include "conversion/nearest.h"
#include "reference_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>

namespace zarvex {
namespace {

using testing::IndicesOf;
using testing::MakePicture;
using testing::Picture;
using testing::PictureKind;
using testing::ReferenceConversion;
using testing::ToImage;

// Runs the engine on a picture at its own size.
std::vector<std::uint8_t> Convert(const Picture& picture, PaletteMode palette, DitherMode dither)
{
    const Image source = ToImage(picture);
    ConversionJob job;
    job.settings = {&source, picture.width, picture.height, dither, palette};
    EXPECT_EQ(RunConversion(job), ConversionStatus::Ok);
    return IndicesOf(job.indexedImage);
}

// A picture of VGA-black pixels with a few red values set: with the VGA palette every error is
// in red alone, so the shares can be followed by hand.
Picture RedOnBlack(int width, int height, std::initializer_list<std::tuple<int, int, int>> reds)
{
    Picture p{width, height, std::vector<ColorRef>(static_cast<std::size_t>(width) * height, 0)};
    for (auto [x, y, red] : reds)
        p.pixels[static_cast<std::size_t>(y) * width + x] = MakeColorRef(red, 0, 0);
    return p;
}

// The engine's plain mapping, then the pass on its own with the given options.
std::vector<std::uint8_t> ConvertWithPass(const Picture& picture, PaletteMode palette, DitherMode dither,
                                          const DitherOptions& options)
{
    const Image source = ToImage(picture);
    ConversionJob job;
    job.settings = {&source, picture.width, picture.height, DitherMode::None, palette};
    EXPECT_EQ(RunConversion(job), ConversionStatus::Ok);
    PaletteMatcher matcher(job.palette);
    DitherWorkspace workspace;
    EXPECT_TRUE(workspace.Allocate(picture.width));
    const bool complete = dither == DitherMode::FloydSteinberg
                              ? DitherFloydSteinberg(job.scaledImage, job.indexedImage, matcher, workspace, options)
                              : DitherSierra24A(job.scaledImage, job.indexedImage, matcher, workspace, options);
    EXPECT_TRUE(complete);
    return IndicesOf(job.indexedImage);
}

// The portable row loop, where the processor would take the vector one; and a grid palette's
// pass with its channels on threads, whatever the size and the cores free.
const DitherOptions kPortableRowLoop{.vectorRowLoop = false};
const DitherOptions kChannelThreads{.forceChannelThreads = true};

std::uint8_t At(const std::vector<std::uint8_t>& indices, int width, int x, int y)
{
    return indices[static_cast<std::size_t>(y) * width + x];
}

// Each case puts a colour just past a decision point (VGA red 32 ties to 0, 33 goes to 64) and
// sends it one share whose rule decides the result.
struct HandCase {
    const char* what;
    Picture picture;
    int x, y;
    int expected;
};

TEST(DitherRulesTest, SharesFollowTheRules)
{
    const HandCase cases[] = {
        // Pixel (3, 0), first of the right-to-left row 0, gives 3/16 of its error to slot 8,
        // which is pixel (0, 2): 16 * 3 = 48, >> 4 = 3, so red 30 becomes 33 and maps to 64.
        {"right-to-left edge share lands two rows down", RedOnBlack(4, 5, {{3, 0, 16}, {0, 2, 30}}), 0, 2, 64},
        // Pixel (0, 1), first of the left-to-right row 1, gives 3/16 to slot 7, pixel (3, 1),
        // which the same row reaches later.
        {"left-to-right edge share lands at the row's end", RedOnBlack(4, 5, {{0, 1, 16}, {3, 1, 30}}), 3, 1, 64},
        // W = 1: pixel (0, 0) gives 5/16 to (0, 1) and 3/16 to (0, 2).
        {"single column", RedOnBlack(1, 5, {{0, 0, 16}, {0, 2, 30}}), 0, 2, 64},
        // Division toward minus infinity: red 63 maps to 64 with error -1; its left neighbour
        // gets -7, and -7 >> 4 is -1, so red 33 becomes 32, a tie that goes to 0.
        {"negative sums round down", RedOnBlack(4, 3, {{3, 0, 63}, {2, 0, 33}}), 2, 0, 0},
        // The error comes from the source colour: red 40 -> 64 (error -24), its neighbour red
        // 100 gets -168 >> 4 = -11, is adjusted to 89 and maps to 64; its error is 100 - 64 = 36
        // (not 89 - 64 = 25), so the next pixel gets 7 * 36 >> 4 = 15 and red 82 becomes 97 -> 128.
        {"error taken from the source colour", RedOnBlack(4, 3, {{3, 0, 40}, {2, 0, 100}, {1, 0, 82}}), 1, 0, 128},
    };
    for (const HandCase& c : cases) {
        const auto got = Convert(c.picture, PaletteMode::Vga, DitherMode::FloydSteinberg);
        EXPECT_EQ(At(got, c.picture.width, c.x, c.y), c.expected) << c.what;
        EXPECT_EQ(got, ReferenceConversion(c.picture, PaletteMode::Vga, DitherMode::FloydSteinberg)) << c.what;
    }
}

TEST(DitherRulesTest, RowZeroRunsRightToLeft)
{
    // Red 20 at both ends of row 0: scanned right to left, pixel (2, 0) receives 7 * 20 >> 4 = 8
    // from (3, 0) and its 26 becomes 34 -> 64; scanned left to right it would stay at 0.
    const Picture p = RedOnBlack(4, 3, {{3, 0, 20}, {2, 0, 26}});
    const auto got = Convert(p, PaletteMode::Vga, DitherMode::FloydSteinberg);
    EXPECT_EQ(At(got, 4, 2, 0), 64);
}

// The optimised engine against the plain implementation, over sizes that find stride and edge
// faults (widths not a multiple of 4, one row or column, heights 1 to 4) and pictures that
// drive the sums out of range.
using SweepParam = std::tuple<std::pair<int, int>, PaletteMode, DitherMode, PictureKind>;
class DitherSweepTest : public ::testing::TestWithParam<SweepParam> {};

TEST_P(DitherSweepTest, MatchesThePlainImplementation)
{
    const auto [size, palette, dither, kind] = GetParam();
    const Picture p = MakePicture(kind, size.first, size.second, 99u + static_cast<std::uint32_t>(size.first * 31 + size.second));
    const auto got = Convert(p, palette, dither);
    const auto expected = ReferenceConversion(p, palette, dither);
    ASSERT_EQ(got, expected);
    ASSERT_EQ(ConvertWithPass(p, palette, dither, kPortableRowLoop), expected);
    ASSERT_EQ(ConvertWithPass(p, palette, dither, kChannelThreads), expected);

    // The last two rows (all rows when H < 3) keep the plain mapping.
    const auto plain = ReferenceConversion(p, palette, DitherMode::None);
    for (int y = std::max(0, p.height - 2); y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            EXPECT_EQ(At(got, p.width, x, y), At(plain, p.width, x, y)) << x << "," << y;
}

std::string SweepName(const ::testing::TestParamInfo<SweepParam>& info)
{
    const auto& [size, palette, dither, kind] = info.param;
    static const char* const palettes[] = {"Tavo2", "Vga", "Tv"};
    static const char* const dithers[] = {"Plain", "FloydSteinberg", "Sierra24A"};
    static const char* const kinds[] = {"Noise", "Gradient", "Extremes", "PaletteColours"};
    return std::string(kinds[static_cast<int>(kind)]) + "_" + std::to_string(size.first) + "x" +
           std::to_string(size.second) + "_" + dithers[static_cast<int>(dither)] + "_" +
           palettes[static_cast<int>(palette)];
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DitherSweepTest,
    ::testing::Combine(::testing::Values(std::pair{1, 1}, std::pair{1, 2}, std::pair{2, 1}, std::pair{1, 5},
                                         std::pair{5, 3}, std::pair{3, 3}, std::pair{4, 4}, std::pair{4, 5},
                                         std::pair{2, 7}, std::pair{7, 2}, std::pair{161, 7}, std::pair{33, 40},
                                         std::pair{1, 37}, std::pair{37, 1}, std::pair{301, 6}),
                       ::testing::Values(PaletteMode::Tavo2, PaletteMode::Vga, PaletteMode::Tv),
                       ::testing::Values(DitherMode::FloydSteinberg, DitherMode::Sierra24A),
                       ::testing::Values(PictureKind::Noise, PictureKind::Gradient, PictureKind::Extremes,
                                         PictureKind::PaletteColours)),
    SweepName);

// A flat colour between palette entries dithers in a pattern with a phase, which a run through
// a long row started anywhere but at the row's start can miss all the way; a black pixel brings
// the choices of any two runs together. Rows with black at their last two
// pixels, at one pixel near their end, or nowhere, in both scan directions, and the row below,
// which takes their errors; with a palette of candidate records and with grid palettes.
TEST(DitherLongRowTest, AFlatColourKeepsThePatternOfTheWholeRow)
{
    struct Case {
        int red, green, blue;
        int width;
        int row;        // 0 runs right to left and ends at x = 0, 1 runs left to right
        int blackFrom;  // pixels from the row's end: the first black one, and all after it
        int blackCount; // 0 for none
        DitherMode mode;
    };
    const Case cases[] = {
        {200, 50, 90, 83, 0, 0, 0, DitherMode::FloydSteinberg},   {200, 50, 90, 83, 0, 0, 2, DitherMode::FloydSteinberg},
        {200, 50, 90, 83, 0, 0, 0, DitherMode::Sierra24A},        {200, 50, 90, 83, 0, 0, 2, DitherMode::Sierra24A},
        {0, 70, 135, 83, 0, 10, 1, DitherMode::FloydSteinberg},   {0, 210, 180, 83, 0, 10, 1, DitherMode::Sierra24A},
        {200, 50, 90, 161, 1, 0, 0, DitherMode::Sierra24A},       {200, 50, 90, 161, 1, 0, 2, DitherMode::Sierra24A},
        {25, 0, 0, 120, 1, 10, 1, DitherMode::Sierra24A},         {25, 0, 45, 161, 1, 10, 1, DitherMode::Sierra24A},
        // Long enough for a channel's row to be run in four runs side by side.
        {200, 50, 90, 700, 0, 0, 0, DitherMode::FloydSteinberg},  {200, 50, 90, 700, 1, 10, 1, DitherMode::FloydSteinberg},
        {200, 50, 90, 700, 1, 0, 0, DitherMode::Sierra24A},       {0, 70, 135, 700, 0, 10, 1, DitherMode::Sierra24A},
    };
    for (const Case& c : cases) {
        const int height = c.row + 4;
        Picture p{c.width, height,
                  std::vector<ColorRef>(static_cast<std::size_t>(c.width) * height, MakeColorRef(c.red, c.green, c.blue))};
        for (int k = c.blackFrom; k < c.blackFrom + c.blackCount; ++k)
            p.pixels[static_cast<std::size_t>(c.row) * c.width + (c.row == 0 ? k : c.width - 1 - k)] = 0;
        // TV goes through candidate records, Tavo2 and VGA through grid tables, and their
        // channels on threads: each has its own loop for long rows.
        for (const PaletteMode palette : {PaletteMode::Tv, PaletteMode::Tavo2, PaletteMode::Vga}) {
            const auto expected = ReferenceConversion(p, palette, c.mode);
            const std::string what = std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) +
                                     ", " + std::to_string(c.width) + " wide, row " + std::to_string(c.row) +
                                     ", black from " + std::to_string(c.blackFrom) + ", mode " +
                                     DitherModeName(c.mode) + ", palette " + PaletteModeName(palette);
            EXPECT_EQ(Convert(p, palette, c.mode), expected) << what;
            EXPECT_EQ(ConvertWithPass(p, palette, c.mode, kChannelThreads), expected) << what;
        }
    }
}

// The pass writes only the W index bytes of a row, never the padding up to the stride, and
// rewrites rows 0 to H - 3 whatever the plain mapping put there.
TEST(DitherPassTest, WritesNoPaddingAndRewritesTheTreatedRows)
{
    for (const int width : {1, 5, 161}) {
        const Picture p = MakePicture(PictureKind::Noise, width, 6, 7);
        const Image source = ToImage(p);
        ConversionJob job;
        job.settings = {&source, width, 6, DitherMode::FloydSteinberg, PaletteMode::Tv};
        ASSERT_EQ(RunConversion(job), ConversionStatus::Ok);
        const auto expected = IndicesOf(job.indexedImage);

        // Scramble the treated rows and mark the padding, then run the pass alone again.
        const std::ptrdiff_t stride = job.indexedImage.Stride();
        for (int y = 0; y < 6; ++y) {
            std::uint8_t* row = job.indexedImage.RowBytes(y);
            for (int x = 0; x < width; ++x)
                row[x] = y < 4 ? static_cast<std::uint8_t>(x * 7 + y) : row[x];
            for (std::ptrdiff_t x = width; x < stride; ++x)
                row[x] = 0xEE;
        }
        PaletteMatcher matcher(job.palette);
        DitherWorkspace workspace;
        ASSERT_TRUE(workspace.Allocate(width));
        ASSERT_TRUE(DitherFloydSteinberg(job.scaledImage, job.indexedImage, matcher, workspace));
        EXPECT_EQ(IndicesOf(job.indexedImage), expected);
        for (int y = 0; y < 6; ++y)
            for (std::ptrdiff_t x = width; x < stride; ++x)
                EXPECT_EQ(job.indexedImage.RowBytes(y)[x], 0xEE) << "padding written at " << x << "," << y;
    }
}

// The pass writes nothing when what it is given does not fit together: a workspace for another
// width, a picture of another size than the 8-bit image, or no picture. It has no source rows to
// wait for then, so none went missing: it says it is done.
TEST(DitherPassTest, WritesNothingWhenTheInputsDoNotFit)
{
    const Picture p = MakePicture(PictureKind::Noise, 9, 6, 3);
    const Image source = ToImage(p);
    const Image shorter = ToImage(MakePicture(PictureKind::Noise, 9, 5, 3));
    const Image none;
    struct Case {
        const char* what;
        const Image* scaled;
        int workspaceWidth;
    };
    const Case cases[] = {{"workspace for another width", &source, 8},
                          {"picture of another size", &shorter, 9},
                          {"no picture", &none, 9}};
    for (const Case& c : cases) {
        ConversionJob job;
        job.settings = {&source, 9, 6, DitherMode::None, PaletteMode::Tv};
        ASSERT_EQ(RunConversion(job), ConversionStatus::Ok);
        const auto plain = IndicesOf(job.indexedImage);
        PaletteMatcher matcher(job.palette);
        DitherWorkspace workspace;
        ASSERT_TRUE(workspace.Allocate(c.workspaceWidth));
        EXPECT_TRUE(DitherFloydSteinberg(*c.scaled, job.indexedImage, matcher, workspace)) << c.what;
        EXPECT_TRUE(DitherSierra24A(*c.scaled, job.indexedImage, matcher, workspace)) << c.what;
        EXPECT_EQ(IndicesOf(job.indexedImage), plain) << c.what;
    }
}

// A pass over a source whose rows a decoder is still writing takes each row once it is written
// and says whether they all came: when every row came it gives the whole conversion's bytes;
// when the decoder gave up it rewrites nothing it could not finish and says so.
TEST(DitherPassTest, SaysWhetherTheSourceRowsAllCame)
{
    const Picture p = MakePicture(PictureKind::Noise, 161, 6, 11);
    const Image source = ToImage(p);
    for (const PaletteMode palette : {PaletteMode::Tv, PaletteMode::Vga}) {
        for (const DitherMode dither : {DitherMode::FloydSteinberg, DitherMode::Sierra24A}) {
            for (const auto [decoderGaveUp, channelThreads] :
                 {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
                ConversionJob job;
                job.settings = {&source, p.width, p.height, DitherMode::None, palette};
                ASSERT_EQ(RunConversion(job), ConversionStatus::Ok);
                const auto plain = IndicesOf(job.indexedImage);
                RowsReady rows;
                rows.Publish(decoderGaveUp ? 2 : p.height);
                if (decoderGaveUp)
                    rows.Fail();
                PaletteMatcher matcher(job.palette);
                DitherWorkspace workspace;
                ASSERT_TRUE(workspace.Allocate(p.width));
                const DitherOptions options{.sourceRows = &rows, .forceChannelThreads = channelThreads};
                const bool complete =
                    dither == DitherMode::FloydSteinberg
                        ? DitherFloydSteinberg(job.scaledImage, job.indexedImage, matcher, workspace, options)
                        : DitherSierra24A(job.scaledImage, job.indexedImage, matcher, workspace, options);
                const std::string what = std::string(DitherModeName(dither)) + ", " + PaletteModeName(palette) +
                                         (decoderGaveUp ? ", the decoder gave up" : ", every row came") +
                                         (channelThreads ? ", channels on threads" : "");
                EXPECT_EQ(complete, !decoderGaveUp) << what;
                EXPECT_EQ(IndicesOf(job.indexedImage), decoderGaveUp ? plain : Convert(p, palette, dither)) << what;
            }
        }
    }
}

// A grid palette's channels on threads take their rows from a decoder's ring as the command
// line streams them, each row given back to the decoder once the next is asked for: the bytes
// are the whole conversion's, and a decoder that gives up midway ends the pass with false.
TEST(DitherPassTest, ChannelThreadsTakeTheirRowsFromADecodersRing)
{
    const Picture p = MakePicture(PictureKind::Noise, 700, 90, 5);
    const Image source = ToImage(p);
    for (const int rowsThatCome : {p.height, 50}) {
        ConversionJob job;
        job.settings = {&source, p.width, p.height, DitherMode::None, PaletteMode::Vga};
        ASSERT_EQ(RunConversion(job), ConversionStatus::Ok);
        RowRing ring;
        ASSERT_TRUE(ring.Allocate(p.width, p.height));
        std::thread decoder([&] {
            for (int y = 0; y < rowsThatCome; ++y) {
                std::copy_n(job.scaledImage.Row(y), p.width, ring.SlotFor(y));
                if ((y + 1) % 8 == 0 || y + 1 == rowsThatCome)
                    ring.Publish(y + 1);
            }
            if (rowsThatCome < p.height)
                ring.Fail();
        });
        PaletteMatcher matcher(job.palette);
        DitherWorkspace workspace;
        ASSERT_TRUE(workspace.Allocate(p.width));
        const bool complete = DitherFloydSteinberg(job.scaledImage, job.indexedImage, matcher, workspace,
                                                   {.streamedRows = &ring, .forceChannelThreads = true});
        ring.Abandon();
        decoder.join();
        EXPECT_EQ(complete, rowsThatCome == p.height) << rowsThatCome << " rows came";
        if (complete)
            EXPECT_EQ(IndicesOf(job.indexedImage), Convert(p, PaletteMode::Vga, DitherMode::FloydSteinberg));
    }
}

// A pixel whose colour is exactly an entry's, reached with no error, gets the lowest index
// holding that colour and passes no error on.
TEST(DitherPassTest, ExactPaletteColoursStayPut)
{
    Picture p{3, 4, std::vector<ColorRef>(12, MakeColorRef(0, 229, 0))}; // TV entries 216 and 232
    for (DitherMode mode : {DitherMode::FloydSteinberg, DitherMode::Sierra24A})
        for (std::uint8_t index : Convert(p, PaletteMode::Tv, mode))
            EXPECT_EQ(index, 216);
}

} // namespace
} // namespace zarvex
