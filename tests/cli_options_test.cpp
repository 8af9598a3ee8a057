#include "cli/options.h"

#include <gtest/gtest.h>

namespace zarvex::cli {
namespace {

QStringList Args(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* a : list)
        out << QString::fromUtf8(a);
    return out;
}

TEST(ParseCommandLineTest, ReadsEveryOptionForm)
{
    const ParseResult r = ParseCommandLine(Args({"-s", "33x7", "--palette=vga", "-dsierra-2-4a", "-o", "out.bmp", "in.png"}));
    ASSERT_TRUE(r.options) << r.error.toStdString();
    EXPECT_EQ(r.options->width, 33);
    EXPECT_EQ(r.options->height, 7);
    EXPECT_EQ(r.options->palette, PaletteMode::Vga);
    EXPECT_EQ(r.options->dither, DitherMode::Sierra24A);
    EXPECT_EQ(r.options->output, QStringLiteral("out.bmp"));
    EXPECT_EQ(r.options->inputs, Args({"in.png"}));

    const ParseResult defaults = ParseCommandLine(Args({"a.png"}));
    ASSERT_TRUE(defaults.options);
    EXPECT_EQ(defaults.options->width, 160);
    EXPECT_EQ(defaults.options->height, 120);
    EXPECT_EQ(defaults.options->palette, PaletteMode::Tavo2);
    EXPECT_EQ(defaults.options->dither, DitherMode::None);

    const ParseResult original = ParseCommandLine(Args({"--size", "original", "--dither", "floyd-steinberg", "-p", "tv", "x"}));
    ASSERT_TRUE(original.options);
    EXPECT_EQ(original.options->sizeChoice, SizeChoice::Original);
    EXPECT_EQ(original.options->dither, DitherMode::FloydSteinberg);
    EXPECT_EQ(original.options->palette, PaletteMode::Tv);

    // After "--" everything is an input, dashes included.
    const ParseResult dashed = ParseCommandLine(Args({"-O", "out", "--", "-p", "--weird.png"}));
    ASSERT_TRUE(dashed.options);
    EXPECT_EQ(dashed.options->inputs, Args({"-p", "--weird.png"}));
}

TEST(ParseCommandLineTest, RefusesWhatItCannotRead)
{
    const struct {
        std::initializer_list<const char*> args;
        const char* mentions;
    } cases[] = {
        {{"-p", "ega", "a.png"}, "unknown palette 'ega'"},
        {{"-d", "ordered", "a.png"}, "unknown dither 'ordered'"},
        {{"-s", "0x5", "a.png"}, "unknown size '0x5'"},
        {{"-s", "12", "a.png"}, "unknown size '12'"},
        {{"-s", "2147483648x1", "a.png"}, "unknown size"},
        {{"-s", "-3x4", "a.png"}, "unknown size"},
        {{"--bogus", "a.png"}, "unknown option '--bogus'"},
        {{"a.png", "-s"}, "needs a size"},
        {{}, "no input"},
        {{"-o", "x.bmp", "a.png", "b.png"}, "-o takes one input"},
        {{"-o", "x.bmp", "-O", "d", "a.png"}, "cannot be used together"},
    };
    for (const auto& c : cases) {
        QStringList args;
        for (const char* a : c.args)
            args << QString::fromUtf8(a);
        const ParseResult r = ParseCommandLine(args);
        EXPECT_FALSE(r.options) << args.join(' ').toStdString();
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.mentions))) << r.error.toStdString();
        EXPECT_FALSE(r.error.contains('\n'));
    }
}

TEST(OutputPathForTest, NamesTheOutputAfterTheInput)
{
    Options o;
    EXPECT_EQ(OutputPathFor(o, QStringLiteral("pics/cat.photo.png")), QStringLiteral("pics/cat.photo.bmp"));
    o.outputDir = QStringLiteral("out");
    EXPECT_EQ(OutputPathFor(o, QStringLiteral("pics/cat.png")), QStringLiteral("out/cat.bmp"));
    o.outputDir.clear();
    o.output = QStringLiteral("x.bmp");
    EXPECT_EQ(OutputPathFor(o, QStringLiteral("pics/cat.png")), QStringLiteral("x.bmp"));
}

} // namespace
} // namespace zarvex::cli
