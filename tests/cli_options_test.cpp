/*
 * Checks the command-line side of an image converter: how argument words become Options, how an
 * output path and format follow from them, and what text the user sees for help and failed saves.
 * The larger tests are tables whose rows one loop feeds to the function under test, adding the
 * row's text to a failure. ParseCommandLine hands back options or an error text, while the path
 * test fills Options by hand and so does not depend on the parser. The usage tests hold UsageText
 * against OptionHelpRows, the README and the man page, so a changed option has to reach all of
 * them.
 */
#include "cli/messages.h"
#include "cli/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QFile>

namespace zarvex::cli {
namespace {

// Builds the argument list from C strings, so each word ends at its first zero byte. Other bytes
// go in unchanged, which the rows with \xe9 in a file name rely on.
QByteArrayList Args(const std::initializer_list<const char*>& list)
{
    QByteArrayList out;
    for (const char* a : list)
        out << QByteArray(a);
    return out;
}

// Used for failure messages only: the spaces hide where one word ends, so "-s 33x7" looks the same
// as one word or as two.
std::string Joined(const QByteArrayList& args) { return args.join(' ').toStdString(); }

// Command lines the parser accepts, and what each sets.
TEST(ParseCommandLineTest, ReadsEveryOptionForm)
{
    // Each row pairs a command line with a lambda that captures nothing, which is what lets it
    // convert to the plain function pointer in check. The lists behind args live as long as the
    // table, so the loop below can still read them.
    const struct {
        std::initializer_list<const char*> args;
        void (*check)(const Options&);
    } cases[] = {
        {{"-s", "33x7", "--palette=vga", "-dsierra-2-4a", "-o", "out.bmp", "in.png"},
         [](const Options& o) {
             // This row mixes the ways to give a value: in the next word, after "=", and joined to
             // the short letter. In -dsierra-2-4a only the first dash marks an option; the others
             // belong to the value.
             EXPECT_EQ(o.width, 33);
             EXPECT_EQ(o.height, 7);
             EXPECT_EQ(o.palette, PaletteMode::Vga);
             EXPECT_EQ(o.dither, DitherMode::Sierra24A);
             EXPECT_EQ(o.output, "out.bmp");
             EXPECT_EQ(o.inputs, Args({"in.png"}));
         }},
        {{"a.png"},
         [](const Options& o) {
             // The row gives nothing but an input, so these are the defaults. The format stays
             // empty here, and OutputFormatFor settles it later, as the rows of OutputPathForTest
             // show.
             EXPECT_EQ(o.width, 160);
             EXPECT_EQ(o.height, 120);
             EXPECT_EQ(o.palette, PaletteMode::Tavo2);
             EXPECT_EQ(o.dither, DitherMode::None);
             EXPECT_TRUE(o.format.isEmpty());
             EXPECT_FALSE(o.quiet || o.noClobber);
         }},
        {{"--size", "original", "--dither", "floyd-steinberg", "-p", "tv", "x"},
         [](const Options& o) {
             // The word "original" is recorded in sizeChoice, a field apart from width and height,
             // so code that reads the size has to look at both.
             EXPECT_EQ(o.sizeChoice, SizeChoice::Original);
             EXPECT_EQ(o.dither, DitherMode::FloydSteinberg);
             EXPECT_EQ(o.palette, PaletteMode::Tv);
         }},
        // The colour key: its two ends, and no key unless asked for (index 0 is a key too).
        {{"--transparent", "0", "x"}, [](const Options& o) { EXPECT_EQ(o.transparentIndex, std::uint8_t{0}); }},
        {{"--transparent=255", "x"}, [](const Options& o) { EXPECT_EQ(o.transparentIndex, std::uint8_t{255}); }},
        {{"--transp", "007", "x"}, [](const Options& o) { EXPECT_EQ(o.transparentIndex, std::uint8_t{7}); }},
        {{"--transparent", "+5", "x"}, [](const Options& o) { EXPECT_EQ(o.transparentIndex, std::uint8_t{5}); }},
        {{"x"}, [](const Options& o) { EXPECT_FALSE(o.transparentIndex.has_value()); }},
        // Bundled short options, the last one taking the rest of the word or the next word.
        {{"-qs", "original", "x"}, [](const Options& o) { EXPECT_TRUE(o.quiet && o.sizeChoice == SizeChoice::Original); }},
        {{"-qj4", "x", "y"}, [](const Options& o) { EXPECT_TRUE(o.quiet && o.jobs == 4); }},
        {{"-nqfh", "x"}, [](const Options& o) { EXPECT_TRUE(o.noClobber && o.quiet && o.format == "h"); }},
        // Unambiguous prefixes of long options.
        {{"--pal", "tv", "--dith=floyd-steinberg", "--no", "--sym", "logo", "x"},
         [](const Options& o) {
             EXPECT_EQ(o.palette, PaletteMode::Tv);
             EXPECT_EQ(o.dither, DitherMode::FloydSteinberg);
             // "--no" is enough for --no-clobber because no other long option starts that way.
             // "--o" is refused in the next test, since --output and --output-dir both match it. A
             // new long option can therefore make a short prefix in this table ambiguous.
             EXPECT_TRUE(o.noClobber);
             EXPECT_EQ(o.symbol, QStringLiteral("logo"));
         }},
        {{"--format=BIN", "-O", "out", "a.png", "b.png"}, [](const Options& o) { EXPECT_EQ(o.format, "bin"); }},
        {{"-fC", "--extern", "x"}, [](const Options& o) { EXPECT_TRUE(o.format == "c" && o.externHeader); }},
        {{"--ext", "-o", "x.h", "x"}, [](const Options& o) { EXPECT_TRUE(o.externHeader); }},
        {{"-f", "h", "--symbol", "logo", "-o", "-", "-"}, [](const Options& o) { EXPECT_EQ(o.symbol, "logo"); }},
        // The largest sizes that can be made.
        {{"-s", "16384x16384", "x"}, [](const Options& o) { EXPECT_EQ(o.width * std::int64_t{o.height}, 268435456); }},
        {{"-s", "67108863x4", "x"}, [](const Options& o) { EXPECT_EQ(o.width, 67108863); }},
        // Leading zeros, either x, and one final newline (a value read from a file by a script).
        {{"-s", "0012X034\n", "-j", "+3\n", "x"},
         [](const Options& o) { EXPECT_TRUE(o.width == 12 && o.height == 34 && o.jobs == 3); }},
        // Standard input and output.
        {{"-f", "bmp", "-o", "-", "-"},
         [](const Options& o) {
             EXPECT_EQ(o.output, "-");
             EXPECT_EQ(o.inputs, Args({"-"}));
         }},
        // After "--" everything is an input, dashes included; a value may start with a dash.
        {{"-O", "out", "--", "-p", "--weird.png"}, [](const Options& o) { EXPECT_EQ(o.inputs, Args({"-p", "--weird.png"})); }},
        {{"-o", "-x.bmp", "in.png"}, [](const Options& o) { EXPECT_EQ(o.output, "-x.bmp"); }},
        // A file name is kept byte for byte, valid UTF-8 or not.
        {{"-o", "out\xe9.bmp", "lat\xe9.png"},
         [](const Options& o) {
             // A lone \xe9 is not valid UTF-8, so a round trip through QString would put a
             // replacement character in its place and name another file.
             EXPECT_EQ(o.output, "out\xe9.bmp");
             EXPECT_EQ(o.inputs, Args({"lat\xe9.png"}));
         }},
        // A palette for drawing programs, in the format of the file's extension; nothing to convert.
        {{"--export-palette", "vga", "-o", "art.GPL"},
         [](const Options& o) {
             // The extension is accepted in capitals, and the output name keeps them: the format
             // is matched without regard to case, but the path is not rewritten.
             EXPECT_EQ(o.exportPalette, PaletteMode::Vga);
             EXPECT_EQ(o.output, "art.GPL");
             // An export is the case where an empty input list is accepted along with an output;
             // an empty command line is refused with "no input".
             EXPECT_TRUE(o.inputs.isEmpty());
         }},
        {{"-nq", "--exp=TV", "-oart.hex"}, [](const Options& o) { EXPECT_TRUE(o.exportPalette == PaletteMode::Tv && o.noClobber); }},
        {{"a.png"}, [](const Options& o) { EXPECT_FALSE(o.exportPalette); }},
        {{"--help", "--bogus-is-not-read-after"}, nullptr},
    };
    for (const auto& c : cases) {
        const QByteArrayList args = Args(c.args);
        const ParseResult r = ParseCommandLine(args);
        if (c.check == nullptr) {
            // --help ends the reading: what follows is not looked at.
            EXPECT_FALSE(r.options) << Joined(args);
            continue;
        }
        // An assertion, not an expectation, because check gets the dereferenced options. A row
        // that fails here ends the whole test, so the rows after it are not tried.
        ASSERT_TRUE(r.options) << Joined(args) << ": " << r.error.toStdString();
        // The expectations inside the lambdas do not know which row they belong to; the trace adds
        // the command line to their messages.
        SCOPED_TRACE(Joined(args));
        c.check(*r.options);
    }
    // A request for help needs no input, and h works as the last letter of a bundle.
    const ParseResult help = ParseCommandLine(Args({"-qh"}));
    ASSERT_TRUE(help.options);
    EXPECT_TRUE(help.options->help);
}

// A refusal must leave the options empty and give an error that names the cause. Text that is no
// number at all is "unknown" (-j four), while a number outside the bounds is "out of range" (-j
// 0).
TEST(ParseCommandLineTest, RefusesWhatItCannotRead)
{
    // The size rows step just past each limit: 16385 x 16384 is 268451840, which is 16384 pixels
    // too many, while 67108864x1 has few enough pixels but too wide a side. The rows with
    // 2147483648 and twenty nines do not fit in 32 and 64 bits, so they would catch a number that
    // wraps round to a small one.
    const struct {
        std::initializer_list<const char*> args;
        // A part of the expected error, not all of it, so the wording around it may change without
        // touching the row.
        const char* mentions;
    } cases[] = {
        {{"-p", "ega", "a.png"}, "unknown palette 'ega'"},
        {{"-d", "ordered", "a.png"}, "unknown dither 'ordered'"},
        {{"-s", "0x5", "a.png"}, "size '0x5' is out of range (W and H from 1 to 67108863, W x H at most 268435456 pixels"},
        {{"-s", "16x0", "a.png"}, "size '16x0' is out of range (W and H from 1"},
        {{"-s", "00x010", "a.png"}, "size '00x010' is out of range"},
        {{"-s", "99999999999999999999x1", "a.png"}, "over the limit"},
        {{"-s", "12", "a.png"}, "unknown size '12'"},
        {{"-s", "-3x4", "a.png"}, "unknown size"},
        {{"-s", "3x4x5", "a.png"}, "unknown size '3x4x5'"},
        {{"-s", "3x4\n\n", "a.png"}, "unknown size"},
        {{"-s", " 3x4", "a.png"}, "unknown size"},
        {{"-j", "2\n\n", "a.png"}, "unknown job count"},
        {{"-s", "99999x99999", "a.png"}, "size 99999x99999 is over the limit (W and H from 1 to 67108863, W x H at most 268435456"},
        {{"-s", "16385x16384", "a.png"}, "over the limit"},
        {{"-s", "67108864x1", "a.png"}, "over the limit"},
        {{"-s", "2147483648x1", "a.png"}, "over the limit"},
        {{"-f", "jpg", "a.png"}, "unknown format 'jpg' (expected bmp, png, bin, h or c)"},
        {{"-j", "0", "a.png"}, "job count '0' is out of range (1 to 1024)"},
        {{"-j", "1025", "a.png"}, "job count '1025' is out of range (1 to 1024)"},
        {{"-j", "-2", "a.png"}, "job count '-2' is out of range (1 to 1024)"},
        {{"-j", "99999999999", "a.png"}, "job count '99999999999' is out of range (1 to 1024)"},
        {{"-j", "four", "a.png"}, "unknown job count 'four' (expected 1 to 1024)"},
        {{"--transparent", "256", "a.png"}, "transparent index '256' is out of range (0 to 255)"},
        {{"--transparent", "-1", "a.png"}, "transparent index '-1' is out of range (0 to 255)"},
        {{"--transparent=x", "a.png"}, "unknown transparent index 'x' (expected 0 to 255)"},
        {{"--transparent", "", "a.png"}, "unknown transparent index ''"},
        {{"--transparent", "1", "--transparent", "2", "a.png"}, "option --transparent given twice"},
        {{"--bogus", "a.png"}, "unknown option '--bogus'"},
        {{"-x", "a.png"}, "unknown option '-x'"},
        {{"-qx", "a.png"}, "unknown option '-x'"},
        {{"--o", "x.bmp", "a.png"}, "option '--o' is ambiguous (--output, --output-dir)"},
        {{"--quiet=yes", "a.png"}, "option --quiet takes no value"},
        {{"a.png", "-s"}, "option -s needs a value (SIZE)"},
        {{"a.png", "--size"}, "option --size needs a value (SIZE)"},
        {{}, "no input"},
        {{"-o", "x.bmp", "a.png", "b.png"}, "-o takes one input"},
        {{"-o", "-", "-f", "bmp", "a.png", "b.png"}, "-o takes one input"},
        {{"-o", "x.bmp", "-o", "y.bmp", "a.png"}, "option -o given twice"},
        {{"--output=x.bmp", "-o", "y.bmp", "a.png"}, "option -o given twice"},
        {{"-O", "a", "-O", "b", "a.png"}, "option -O given twice"},
        {{"-o", "x.bmp", "-O", "d", "a.png"}, "cannot be used together"},
        {{"-o", "-", "a.png"}, "standard output (-o -) needs -f bmp, png, bin, h or c"},
        {{"-"}, "standard input (-) needs -o FILE"},
        {{"-O", "d", "-"}, "standard input (-) needs -o FILE"},
        {{"--symbol", "main", "a.png"}, "--symbol 'main' cannot name the array"},
        {{"--symbol", "3d", "a.png"}, "may not start with a digit"},
        {{"--symbol", "_logo", "a.png"}, "reserved to the compiler"},
        {{"--symbol", "a__b", "a.png"}, "reserved to the compiler"},
        {{"--symbol", "INT8_MAX", "a.png"}, "a name of <stdint.h>"},
        {{"--symbol", "size_t", "a.png"}, "a name of <stdint.h> or <stddef.h>"},
        {{"--symbol", "int8", "a.png"}, "its macro INT8_WIDTH is a name of <stdint.h>"},
        {{"--symbol", "caf\xc3\xa9", "a.png"}, "only A-Z, a-z, 0-9 and _"},
        {{"--symbol", "a-b", "a.png"}, "only A-Z, a-z, 0-9 and _"},
        {{"--symbol=", "a.png"}, "the name is empty"},
        {{"--symbol", "logo_", "a.png"}, "may not end with _ (its macro LOGO__WIDTH would hold __)"},
        {{"--symbol", "logo", "-O", "d", "a.png", "b.png"}, "--symbol names one array: give it with one INPUT"},
        {{"--symbol", "logo", "-f", "bmp", "-O", "d", "a.png", "b.png"}, "--symbol names one array"},
        {{"-f", "h", "-o", "-", "-"}, "standard input has no file name to name the array after; give one with --symbol"},
        {{"-o", "x.C", "-"}, "give one with --symbol NAME"},
        {{"--extern", "-o", "x.h", "-"}, "give one with --symbol NAME"},
        {{"-p", "\x1b[31mred", "a.png"}, "unknown palette '\\x1b[31mred'"},
        {{"--export-palette", "ega", "-o", "a.gpl"}, "unknown palette 'ega' (expected tavo2, vga or tv)"},
        {{"--export-palette", "vga"}, "--export-palette needs -o FILE (.gpl, .pal, .act, .hex or .png)"},
        {{"--export-palette", "vga", "-o", "a.aco"}, "'a.aco' has no palette file extension (expected .gpl, .pal"},
        {{"--export-palette", "vga", "-o", "gpl"}, "'gpl' has no palette file extension"},
        {{"--export-palette", "vga", "-o", "a.gpl", "in.png"}, "--export-palette takes no INPUT"},
        {{"--export-palette", "vga", "-o", "-"}, "standard output has no extension"},
        {{"--export-palette", "vga", "-O", "out"}, "give -o FILE, not -O"},
        {{"--export-palette", "vga", "-f", "png", "-o", "a.png"}, "takes the format from FILE's extension"},
        {{"--export-palette", "vga", "--export-palette", "tv", "-o", "a.gpl"}, "option --export-palette given twice"},
    };
    for (const auto& c : cases) {
        const QByteArrayList args = Args(c.args);
        const ParseResult r = ParseCommandLine(args);
        EXPECT_FALSE(r.options) << Joined(args);
        EXPECT_TRUE(r.error.contains(c.mentions)) << Joined(args) << ": " << r.error.toStdString();
        // An error stays on one line even when the refused value holds newlines, as in the
        // "3x4\n\n" row.
        EXPECT_FALSE(r.error.contains('\n'));
        // The palette row with a raw escape byte expects it spelled out as the four characters
        // \x1b; printed raw, it would change the terminal's colours.
        EXPECT_FALSE(r.error.contains('\x1b'));
    }
}

// The path and the format are checked together, because OutputFormatFor takes the path that
// OutputPathFor has just made.
TEST(OutputPathForTest, NamesTheOutputAfterTheInput)
{
    // A given output is used as it stands. Otherwise the input's last extension is replaced, so
    // cat.photo.png becomes cat.photo.bmp, and outputDir takes the place of the input's directory,
    // with one slash whether or not it ends in one. The name ".png" counts as having no extension
    // and becomes ".png.bmp".
    const struct {
        const char* output;
        const char* outputDir;
        const char* format;
        const char* input;
        const char* path;
        // An explicit format wins over the extension, so x.dat with h gives h. Without one the
        // extension decides, in lower case, and a name without any gives an empty format.
        const char* pathFormat;
    } cases[] = {
        {"", "", "", "pics/cat.photo.png", "pics/cat.photo.bmp", "bmp"},
        {"", "", "", "cat.png", "cat.bmp", "bmp"},
        {"", "", "", ".png", ".png.bmp", "bmp"},
        {"", "out", "", "pics/cat.png", "out/cat.bmp", "bmp"},
        {"", "out/", "h", "pics/cat.png", "out/cat.h", "h"},
        {"", "", "bin", "pics/cat.png", "pics/cat.bin", "bin"},
        {"x.BMP", "", "", "pics/cat.png", "x.BMP", "bmp"},
        {"x.dat", "", "h", "pics/cat.png", "x.dat", "h"},
        {"noextension", "", "", "cat.png", "noextension", ""},
        {"-", "", "png", "-", "-", "png"},
        {"", "o\xff", "", "lat\xe9.png", "o\xff/lat\xe9.bmp", "bmp"},
    };
    for (const auto& c : cases) {
        // New for each row, so that no field set for one row carries over to the next.
        Options o;
        o.output = c.output;
        o.outputDir = c.outputDir;
        o.format = c.format;
        const QByteArray path = OutputPathFor(o, c.input);
        EXPECT_EQ(path, c.path) << c.input;
        EXPECT_EQ(OutputFormatFor(o, path), c.pathFormat) << c.input;
    }
}

// A failed write can carry both the system's error and a library's words: the most specific
// cause is told, in the order the editor keeps too.
TEST(SaveFailureTextTest, AFailedWriteWithTwoCausesTellsTheMostSpecific)
{
    const QString words = QStringLiteral("the writer's own words");
    const struct {
        int systemError;
        bool withWords;
        // Holds a copy of the text, since a later strerror call may overwrite the buffer an
        // earlier one returned. The text is asked for, not spelled out, because it differs between
        // systems.
        QByteArray reason;
    } cases[] = {
        {EISDIR, true, std::strerror(EISDIR)},
        {ENOSPC, true, std::strerror(ENOSPC)},
        {ENOSPC, false, std::strerror(ENOSPC)},
        {0, true, words.toUtf8()},
        {0, false, "the file could not be written completely (the disk may be full)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        // A system error other than 0 comes first: ENOSPC with words still gives the ENOSPC text.
        // The words are told only when the error is 0, and the general sentence only when there
        // are no words either.
        const SaveResult result = SaveResult::WriteFailure(c.systemError, c.withWords ? words : QString());
        EXPECT_EQ(SaveFailureText("out.bmp", result), "cannot save out.bmp: " + c.reason);
        // The path "-" is told to the user as standard output, not as a file of that name.
        EXPECT_EQ(SaveFailureText("-", result), "cannot save to standard output: " + c.reason);
    }
}

TEST(UsageTextTest, ListsEveryOptionAndTheLimits)
{
    const QByteArray text = UsageText();
    // The leading spaces and the space after each value name are part of the check, so these
    // strings pin the layout as well as the names. The row for --export-palette ends in a newline
    // because it fills all 27 columns before the help text, which then starts on the next line.
    for (const char* line : {"  -o, --output FILE ", "  -O, --output-dir DIR ", "  -f, --format FORMAT ",
                             "  -s, --size SIZE ", "  -p, --palette NAME ", "  -d, --dither NAME ",
                             "      --symbol NAME ", "      --extern ", "  -n, --no-clobber ", "  -j, --jobs N ", "  -q, --quiet ",
                             "  -h, --help ", "      --version ", "      --export-palette NAME\n",
                             "zarvex-bitmap --export-palette NAME -o FILE", "W x H at most 268435456 pixels",
                             "File not found or invalid format (REASON)"})
        EXPECT_TRUE(text.contains(line)) << line;
}

// --help fits a terminal of 80 columns: no line takes more than 79, and each option's text,
// however long, continues under the option's column with every word in its order.
TEST(UsageTextTest, FitsTheTerminalWithEachOptionsTextUnderIt)
{
    const QByteArrayList lines = UsageText().split('\n');
    // The size is in bytes, which equals columns as long as the help is plain ASCII; a longer
    // encoding would count as more than it shows.
    for (const QByteArray& line : lines)
        EXPECT_LE(line.size(), 79) << line.constData();
    // The help text starts at this index, counted from 0. It must match the layout UsageText uses,
    // or no text is found under the options.
    constexpr int kColumn = 27;
    const QByteArray under(kColumn, ' ');
    for (const OptionHelp& spec : OptionHelpRows()) {
        const QByteArray option = QByteArray("--") + spec.longName + (spec.valueName ? QByteArray(" ") + spec.valueName : "");
        // An option with a short letter starts with "  -s, " and one without starts with six
        // spaces. Both are six characters, so the long names line up.
        const auto row = std::find_if(lines.begin(), lines.end(), [&](const QByteArray& l) {
            return l.startsWith(spec.shortName ? QByteArray("  -") + spec.shortName + ", " + option : "      " + option);
        });
        // Stops the test here, because the next step dereferences row.
        ASSERT_NE(row, lines.end()) << option.constData();
        // A row of 27 characters or fewer holds no help text, as with --export-palette, so the
        // text is gathered from the lines below alone.
        QByteArray shown = row->size() > kColumn ? row->mid(kColumn) : QByteArray();
        // A line continues the text while it has 27 spaces and then something other than a space.
        // The next option's row ends the run, as its dash comes at index 2 or 6.
        for (auto next = row + 1; next != lines.end() && next->startsWith(under) && next->at(kColumn) != ' '; ++next)
            shown += ' ' + next->mid(kColumn);
        // Runs of white space shrink to one space on both sides, so the places where lines break
        // do not matter, but a lost, doubled or moved word does.
        EXPECT_EQ(shown.simplified(), QByteArray(spec.help).simplified()) << option.constData();
    }
}

// The README and the man page describe the options --help lists, with the same limits.
TEST(UsageTextTest, TheReadmeAndTheManPageDescribeTheSameOptions)
{
    // ZARVEX_SOURCE_DIR has to be a string literal from the build, as it is joined to "/" by the
    // compiler. A file that cannot be opened reads as empty, which the two assertions below turn
    // into a failure.
    auto read = [](const char* path) {
        QFile f(QStringLiteral(ZARVEX_SOURCE_DIR "/") + QLatin1String(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray readme = read("README.md");
    const QByteArray manual = read("docs/zarvex-bitmap.1");
    ASSERT_FALSE(readme.isEmpty());
    ASSERT_FALSE(manual.isEmpty());
    for (const QByteArray& line : UsageText().split('\n')) {
        // Keeps only the rows that start an option; headings and continued help lines are not
        // compared.
        if (!line.startsWith("  -") && !line.startsWith("      --"))
            continue;
        // The README has to hold the row exactly, spaces included, up to the end of its line. A
        // change to the help layout or wording therefore needs the same change there.
        EXPECT_TRUE(readme.contains(line + '\n')) << "README lacks: " << line.constData();
        // Cuts from the first "--" to the next space, so "  -s, --size SIZE" gives "--size".
        const QByteArray longName = line.mid(line.indexOf("--")).split(' ').front();
        // A bare "--" names no option, so there is nothing to look up in the man page.
        if (longName != "--") {
            // Man page source writes a hyphen as \-, so --no-clobber is looked for as
            // \-\-no\-clobber. The copy is needed because replace changes the array it is called
            // on.
            EXPECT_TRUE(manual.contains(QByteArray(longName).replace("-", "\\-"))) << "man page lacks " << longName.constData();
        }
    }
    // 16384 is the side of the largest square: 16384 x 16384 is 268435456.
    for (const char* limit : {"67108863", "268435456", "16384"}) {
        EXPECT_TRUE(UsageText().contains(limit));
        EXPECT_TRUE(manual.contains(limit)) << limit;
        EXPECT_TRUE(readme.contains(limit) || readme.contains("268,435,456")) << limit;
    }
    // The first phrase stops at the bracket because the reason that follows it varies; the help
    // shows it as REASON.
    for (const char* words : {"File not found or invalid format (", "no such file", "truncated or damaged data"}) {
        EXPECT_TRUE(manual.contains(words)) << words;
        EXPECT_TRUE(readme.contains(words)) << words;
    }
}

} // namespace
} // namespace zarvex::cli
