// The colour key for sprites: pixels whose alpha is below 128 get the key and take no part in
// error diffusion; every other pixel, and every opaque picture, converts as without a key. The
// fixtures are small sprites written in code in the formats sprite artists save: RGBA PNG,
// palette PNG with a transparency chunk, GIF with a transparent index, and TIFF.

#include "conversion/conversion_job.h"
#include "conversion/dither.h"
#include "conversion/nearest.h"
#include "png_builder.h"
#include "reference_conversion.h"
#include "imaging/qt/qt_bridge.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>

#include <random>
#include <string>
#include <tuple>

namespace zarvex {
namespace {

using testing::ColourKey;
using testing::IndicesOf;
using testing::Picture;
using testing::ReferenceConversion;
using testing::ToImage;

constexpr std::uint8_t kKey = 201;

// A small GIF of one frame: a 256-entry global table, the pixels as 9-bit literal codes with a
// clear code often enough that the code size never grows, and a graphic control extension that
// names the transparent index when one is given.
QByteArray GifOf(int width, int height, const std::vector<std::uint8_t>& indices, const std::vector<QRgb>& table,
                 int transparentIndex)
{
    QByteArray out("GIF89a");
    auto le16 = [&out](int v) {
        out.append(static_cast<char>(v & 0xFF));
        out.append(static_cast<char>((v >> 8) & 0xFF));
    };
    le16(width);
    le16(height);
    out.append(static_cast<char>(0xF7)); // a global table of 256 entries
    out.append('\0');
    out.append('\0');
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < static_cast<int>(table.size()) ? table[static_cast<std::size_t>(i)] : 0;
        out.append(static_cast<char>(qRed(c)));
        out.append(static_cast<char>(qGreen(c)));
        out.append(static_cast<char>(qBlue(c)));
    }
    if (transparentIndex >= 0) {
        out.append("\x21\xF9\x04\x01\x00\x00", 6);
        out.append(static_cast<char>(transparentIndex));
        out.append('\0');
    }
    out.append('\x2C');
    le16(0);
    le16(0);
    le16(width);
    le16(height);
    out.append('\0');
    out.append('\x08'); // minimum code size

    QByteArray codes;
    std::uint32_t bits = 0;
    int bitCount = 0;
    auto put = [&](int code) {
        bits |= static_cast<std::uint32_t>(code) << bitCount;
        bitCount += 9;
        while (bitCount >= 8) {
            codes.append(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            bitCount -= 8;
        }
    };
    constexpr int kClear = 256, kEnd = 257;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i % 200 == 0)
            put(kClear);
        put(indices[i]);
    }
    put(kEnd);
    if (bitCount > 0)
        codes.append(static_cast<char>(bits & 0xFF));
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        out.append(static_cast<char>(block.size()));
        out.append(block);
    }
    out.append('\0');
    out.append('\x3B');
    return out;
}

QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return bytes;
}

// The alphas a sprite is made of: fully transparent, both sides of the threshold, opaque.
constexpr std::uint8_t kAlphas[] = {0, 60, 127, 128, 200, 255};

enum class SpriteFormat { RgbaPng, PalettePng, GreyAlphaPng, Gif, Tiff };

// A sprite of width x height: a transparent border one pixel wide around a body of colours with
// alphas from kAlphas (GIF: transparent or opaque only). The colours under transparent pixels
// are vivid, so that one counted or blended would show. For the palette formats the colours come
// from a table of 16 entries, each with its own alpha.
struct Sprite {
    QByteArray file;
    std::vector<std::uint8_t> alpha; // what the file holds, row by row
};

Sprite MakeSprite(SpriteFormat format, int width, int height, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<QRgb> table(16);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const int a = format == SpriteFormat::Gif ? 255 : kAlphas[i % std::size(kAlphas)];
        table[i] = qRgba(static_cast<int>(rng() & 0xFF), static_cast<int>(rng() & 0xFF), static_cast<int>(rng() & 0xFF), a);
    }
    const int transparentEntry = 5;
    if (format == SpriteFormat::Gif)
        table[transparentEntry] = qRgba(240, 20, 200, 0);
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            indices[static_cast<std::size_t>(y) * width + x] =
                border ? transparentEntry : static_cast<std::uint8_t>(rng() % table.size());
        }

    Sprite sprite;
    for (std::uint8_t i : indices)
        sprite.alpha.push_back(static_cast<std::uint8_t>(qAlpha(table[i])));
    switch (format) {
    case SpriteFormat::Gif:
        sprite.file = GifOf(width, height, indices, table, transparentEntry);
        break;
    case SpriteFormat::PalettePng: {
        QImage image(width, height, QImage::Format_Indexed8);
        image.setColorTable(QList<QRgb>(table.begin(), table.end()));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.scanLine(y)[x] = indices[static_cast<std::size_t>(y) * width + x];
        sprite.file = Encoded(image, "png");
        break;
    }
    case SpriteFormat::GreyAlphaPng: {
        // Grey with alpha, 8 bits each, which Qt's writer does not make: assembled chunk by chunk.
        std::vector<std::uint8_t> samples;
        for (std::uint8_t a : sprite.alpha) {
            samples.push_back(static_cast<std::uint8_t>(rng() & 0xFF));
            samples.push_back(a);
        }
        using namespace zarvex::testing;
        const QByteArray rows = FilteredRows(samples, width * 2, height, 2, [](int y) { return y % 5; });
        sprite.file = kPngSignatureBytes + PngChunk("IHDR", PngHeaderFields(width, height, 8, 4)) +
                      IdatChunks(ZlibStream(rows)) + PngChunk("IEND", {});
        break;
    }
    case SpriteFormat::RgbaPng:
    case SpriteFormat::Tiff: {
        // Every pixel a colour of its own; the alpha as in the palette formats.
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                reinterpret_cast<QRgb*>(image.scanLine(y))[x] = (rng() & 0xFFFFFF) | (QRgb{sprite.alpha[i]} << 24);
            }
        sprite.file = Encoded(image, format == SpriteFormat::Tiff ? "tiff" : "png");
        break;
    }
    }
    return sprite;
}

// A decoded picture's colours and alpha as the reference conversion takes them.
Picture PictureOf(const Image& image)
{
    Picture p{image.Width(), image.Height(), {}};
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            p.pixels.push_back(image.ReadPixel(x, y));
    return p;
}

std::vector<std::uint8_t> AlphaOfImage(const Image& image)
{
    std::vector<std::uint8_t> alpha;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            alpha.push_back(image.Alpha().IsNull() ? 255 : image.Alpha().Row(y)[x]);
    return alpha;
}

Image Decoded(const QByteArray& file, bool keepAlpha)
{
    Image image;
    image.KeepAlpha(keepAlpha);
    EXPECT_TRUE(image.DecodeData(file).ok());
    return image;
}

std::vector<std::uint8_t> Convert(const Image& source, int width, int height, PaletteMode palette, DitherMode dither,
                                  std::optional<std::uint8_t> key, ConversionJob& job)
{
    job.settings = {&source, width, height, dither, palette};
    job.settings.transparentIndex = key;
    EXPECT_EQ(RunConversion(job), ConversionStatus::Ok);
    return IndicesOf(job.indexedImage);
}

const char* FormatName(SpriteFormat f)
{
    switch (f) {
    case SpriteFormat::RgbaPng: return "RgbaPng";
    case SpriteFormat::PalettePng: return "PalettePng";
    case SpriteFormat::GreyAlphaPng: return "GreyAlphaPng";
    case SpriteFormat::Gif: return "Gif";
    case SpriteFormat::Tiff: return "Tiff";
    }
    return "";
}

const char* DitherName(DitherMode d)
{
    switch (d) {
    case DitherMode::None: return "Plain";
    case DitherMode::FloydSteinberg: return "FloydSteinberg";
    case DitherMode::Sierra24A: return "Sierra24A";
    }
    return "";
}

struct SpriteCase {
    SpriteFormat format;
    int width, height;
    int targetWidth, targetHeight; // 0: the sprite's own size
    DitherMode dither;
    PaletteMode palette;
};

std::string SpriteCaseName(const ::testing::TestParamInfo<SpriteCase>& info)
{
    const SpriteCase& c = info.param;
    std::string name = std::string(FormatName(c.format)) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height);
    name += c.targetWidth == 0 ? "_OwnSize" : "_ScaledTo" + std::to_string(c.targetWidth) + "x" + std::to_string(c.targetHeight);
    const char* palettes[] = {"Tavo2", "Vga", "Tv"};
    return name + "_" + DitherName(c.dither) + "_" + palettes[static_cast<int>(c.palette)];
}

class ColourKeyTest : public ::testing::TestWithParam<SpriteCase> {};

TEST_P(ColourKeyTest, TransparentPixelsGetTheKeyAndTheRestConvertsByTheRules)
{
    const SpriteCase c = GetParam();
    const Sprite sprite = MakeSprite(c.format, c.width, c.height, 11u + static_cast<std::uint32_t>(c.width * 7 + c.height));
    const Image keyed = Decoded(sprite.file, true);
    const Image plain = Decoded(sprite.file, false);
    ASSERT_FALSE(keyed.IsNull());

    // Keeping alpha changes no colour, and what is kept is the file's alpha.
    EXPECT_EQ(ToQImage(keyed), ToQImage(plain));
    EXPECT_TRUE(plain.Alpha().IsNull());
    EXPECT_EQ(AlphaOfImage(keyed), sprite.alpha);

    const int w = c.targetWidth == 0 ? c.width : c.targetWidth;
    const int h = c.targetHeight == 0 ? c.height : c.targetHeight;
    ConversionJob job, plainJob;
    const auto got = Convert(keyed, w, h, c.palette, c.dither, kKey, job);
    const auto without = Convert(plain, w, h, c.palette, c.dither, std::nullopt, plainJob);

    // The scaled copy's colours are those made without the key; its alpha decides the key.
    EXPECT_EQ(ToQImage(job.scaledImage), ToQImage(plainJob.scaledImage));
    const std::vector<std::uint8_t> alpha = AlphaOfImage(job.scaledImage);
    const auto transparent = std::count_if(alpha.begin(), alpha.end(), [](std::uint8_t a) { return a < 128; });
    ASSERT_GT(transparent, 0) << "the fixture should have transparent pixels at this size";
    ASSERT_LT(transparent, static_cast<long>(alpha.size())) << "and opaque ones";
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (alpha[i] < 128) {
            EXPECT_EQ(got[i], kKey) << "pixel " << i % w << "," << i / w;
        }
    }

    const ColourKey key{alpha, kKey};
    EXPECT_EQ(got, ReferenceConversion(PictureOf(job.scaledImage), c.palette, c.dither, &key));
    // Without diffusion the opaque pixels are exactly what they are without a key.
    if (c.dither == DitherMode::None) {
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (alpha[i] >= 128) {
                EXPECT_EQ(got[i], without[i]) << "pixel " << i % w << "," << i / w;
            }
        }
    }
}

std::vector<SpriteCase> SpriteCases()
{
    std::vector<SpriteCase> cases;
    const SpriteFormat formats[] = {SpriteFormat::RgbaPng, SpriteFormat::PalettePng, SpriteFormat::GreyAlphaPng,
                                    SpriteFormat::Gif, SpriteFormat::Tiff};
    for (SpriteFormat f : formats)
        for (DitherMode d : {DitherMode::None, DitherMode::FloydSteinberg, DitherMode::Sierra24A}) {
            cases.push_back({f, 13, 7, 0, 0, d, PaletteMode::Vga});
            cases.push_back({f, 5, 3, 0, 0, d, PaletteMode::Tv});
            cases.push_back({f, 21, 17, 9, 5, d, PaletteMode::Tavo2}); // shrunk
            cases.push_back({f, 6, 5, 15, 11, d, PaletteMode::Tv});    // enlarged
        }
    cases.push_back({SpriteFormat::RgbaPng, 161, 9, 0, 0, DitherMode::FloydSteinberg, PaletteMode::Tv});
    cases.push_back({SpriteFormat::RgbaPng, 3, 40, 0, 0, DitherMode::Sierra24A, PaletteMode::Tavo2});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sprites, ColourKeyTest, ::testing::ValuesIn(SpriteCases()), SpriteCaseName);

// A picture with no transparent pixel gives the bytes it gives without a key, in every format,
// mode and size, whether it has no alpha at all or alpha that is nowhere below 128.
TEST(ColourKeyOpaqueTest, OpaquePicturesGiveTheSameBytesWithAndWithoutTheKey)
{
    QImage rgb(23, 11, QImage::Format_RGB32);
    QImage halfOpaque(23, 11, QImage::Format_ARGB32);
    std::mt19937 rng(5);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = rng() & 0xFFFFFF;
            rgb.setPixel(x, y, 0xFF000000u | c);
            halfOpaque.setPixel(x, y, c | (static_cast<QRgb>(128 + (x * 9 + y) % 128) << 24));
        }
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(23 * 11));
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint8_t>(rng() % 16);
    std::vector<QRgb> table;
    for (int i = 0; i < 16; ++i)
        table.push_back(qRgb(i * 16, 255 - i * 13, (i * 71) & 0xFF));
    const struct {
        const char* what;
        QByteArray file;
    } pictures[] = {
        {"RGB PNG", Encoded(rgb, "png")},
        {"RGBA PNG with alpha 128 and up", Encoded(halfOpaque, "png")},
        {"GIF without a transparent index", GifOf(23, 11, indices, table, -1)},
        {"BMP", Encoded(rgb, "bmp")},
    };
    for (const auto& p : pictures)
        for (DitherMode d : {DitherMode::None, DitherMode::FloydSteinberg, DitherMode::Sierra24A})
            for (const auto& [w, h] : {std::pair{23, 11}, std::pair{8, 5}, std::pair{40, 19}})
                for (PaletteMode palette : {PaletteMode::Tavo2, PaletteMode::Tv}) {
                    const Image keyed = Decoded(p.file, true);
                    const Image plain = Decoded(p.file, false);
                    ConversionJob a, b;
                    EXPECT_EQ(Convert(keyed, w, h, palette, d, kKey, a), Convert(plain, w, h, palette, d, std::nullopt, b))
                        << p.what << ", " << DitherName(d) << ", " << w << "x" << h;
                }
}

// Alpha is scaled with the colours' own filter: a picture whose colour channels all equal its
// alpha has, after scaling, alpha equal to each colour channel, enlarged or shrunk.
TEST(ColourKeyScalingTest, AlphaIsResampledWithTheColoursFilter)
{
    for (const auto& [w, h, tw, th] : {std::tuple{37, 23, 10, 7}, std::tuple{5, 3, 17, 11}, std::tuple{9, 30, 4, 61}}) {
        QImage grey(w, h, QImage::Format_ARGB32);
        std::mt19937 rng(static_cast<std::uint32_t>(w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb a = rng() & 0xFF;
                grey.setPixel(x, y, (a << 24) | (a * 0x010101u));
            }
        const Image source = Decoded(Encoded(grey, "png"), true);
        const Image scaled = source.ScaledCopy(tw, th);
        ASSERT_FALSE(scaled.Alpha().IsNull());
        ASSERT_EQ(scaled.Alpha().Width(), tw);
        ASSERT_EQ(scaled.Alpha().Height(), th);
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
                const ColorRef c = scaled.ReadPixel(x, y);
                ASSERT_EQ(scaled.Alpha().Row(y)[x], RedOf(c)) << w << "x" << h << " to " << tw << "x" << th << " at " << x << "," << y;
                ASSERT_EQ(RedOf(c), GreenOf(c));
                ASSERT_EQ(RedOf(c), BlueOf(c));
            }
    }
}

// Hand-worked cases with the VGA palette, where every error is in red: a transparent pixel's own
// error is not passed on, and error sent into it does not pass through it.
Picture RedOnBlack(int width, int height, std::initializer_list<std::tuple<int, int, int>> reds)
{
    Picture p{width, height, std::vector<ColorRef>(static_cast<std::size_t>(width) * height, 0)};
    for (auto [x, y, red] : reds)
        p.pixels[static_cast<std::size_t>(y) * width + x] = MakeColorRef(red, 0, 0);
    return p;
}

TEST(ColourKeyDiffusionTest, ErrorNeitherLeavesNorPassesThroughATransparentPixel)
{
    struct Case {
        const char* what;
        Picture picture;
        std::pair<int, int> transparent;
        std::pair<int, int> watched;
        int withoutKey, withKey;
    };
    const Case cases[] = {
        // Row 0 runs right to left. Red 16 at (3, 0) maps to 0 and would give 7 * 16 >> 4 = 7 to
        // (2, 0), whose 30 would become 37 and map to 64. Transparent, it gives nothing: 30 -> 0.
        {"its own error stays", RedOnBlack(4, 3, {{3, 0, 16}, {2, 0, 30}}), {3, 0}, {2, 0}, 64, 0},
        // Red 30 at (3, 0) gives 13 to (2, 0): its 30 would become 43 -> 64, error 30 - 64 = -34,
        // and (1, 0) would get 7 * -34 >> 4 = -15: 40 -> 25 -> 0. With (2, 0) transparent
        // neither the error it was sent nor its own reaches (1, 0): 40 -> 64.
        {"received error goes no further", RedOnBlack(4, 3, {{3, 0, 30}, {2, 0, 30}, {1, 0, 40}}), {2, 0}, {1, 0}, 0, 64},
        // The share to the row below: (1, 0) red 16 gives 5 * 16 >> 4 = 5 to (1, 1), red 30 -> 35 -> 64.
        {"nothing goes to the row below", RedOnBlack(3, 4, {{1, 0, 16}, {1, 1, 30}}), {1, 0}, {1, 1}, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> alpha(c.picture.pixels.size(), 255);
        alpha[static_cast<std::size_t>(c.transparent.second) * c.picture.width + c.transparent.first] = 0;
        const Image source = ToImage(c.picture, alpha);
        constexpr DitherMode fs = DitherMode::FloydSteinberg;
        ConversionJob with, without;
        const auto keyed = Convert(source, c.picture.width, c.picture.height, PaletteMode::Vga, fs, 3, with);
        const auto plain = Convert(source, c.picture.width, c.picture.height, PaletteMode::Vga, fs, std::nullopt, without);
        const std::size_t watched = static_cast<std::size_t>(c.watched.second) * c.picture.width + c.watched.first;
        const std::size_t key = static_cast<std::size_t>(c.transparent.second) * c.picture.width + c.transparent.first;
        EXPECT_EQ(plain[watched], c.withoutKey);
        EXPECT_EQ(keyed[watched], c.withKey);
        EXPECT_EQ(keyed[key], 3);
        const ColourKey colourKey{alpha, 3};
        EXPECT_EQ(keyed, ReferenceConversion(c.picture, PaletteMode::Vga, fs, &colourKey));
    }
}

// The engine against the plain implementation with random transparent pixels: every size that
// finds an edge fault, every palette (grid tables and candidate records), both kernels, and the
// last two rows, which keep the plain mapping.
using KeySweepParam = std::tuple<std::pair<int, int>, PaletteMode, DitherMode>;
class ColourKeySweepTest : public ::testing::TestWithParam<KeySweepParam> {};

TEST_P(ColourKeySweepTest, MatchesThePlainImplementation)
{
    const auto [size, palette, dither] = GetParam();
    const auto [w, h] = size;
    for (const int share : {1, 3, 8}) { // about one pixel in 8, in 3 (and the rest), and 7 in 8 transparent
        const Picture p = testing::MakePicture(testing::PictureKind::Noise, w, h, static_cast<std::uint32_t>(w * 131 + h + share));
        std::mt19937 rng(static_cast<std::uint32_t>(share * 7 + w));
        std::vector<std::uint8_t> alpha(p.pixels.size());
        for (std::uint8_t& a : alpha)
            a = static_cast<int>(rng() % 8) < share ? static_cast<std::uint8_t>(rng() % 128) : static_cast<std::uint8_t>(128 + rng() % 128);
        if (share == 8)
            alpha.back() = 255;
        const Image source = ToImage(p, alpha);
        ConversionJob job;
        const auto got = Convert(source, w, h, palette, dither, kKey, job);
        const ColourKey key{alpha, kKey};
        ASSERT_EQ(got, ReferenceConversion(p, palette, dither, &key)) << "share " << share;
    }
}

std::string KeySweepName(const ::testing::TestParamInfo<KeySweepParam>& info)
{
    const auto& [size, palette, dither] = info.param;
    const char* palettes[] = {"Tavo2", "Vga", "Tv"};
    return std::to_string(size.first) + "x" + std::to_string(size.second) + "_" + palettes[static_cast<int>(palette)] + "_" +
           DitherName(dither);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ColourKeySweepTest,
    ::testing::Combine(::testing::Values(std::pair{1, 1}, std::pair{1, 5}, std::pair{2, 3}, std::pair{5, 3},
                                         std::pair{4, 4}, std::pair{7, 2}, std::pair{161, 7}, std::pair{33, 40},
                                         std::pair{120, 6}),
                       ::testing::Values(PaletteMode::Tavo2, PaletteMode::Vga, PaletteMode::Tv),
                       ::testing::Values(DitherMode::None, DitherMode::FloydSteinberg, DitherMode::Sierra24A)),
    KeySweepName);

} // namespace
} // namespace zarvex
