#include "options.h"

#include "messages.h"

#include "conversion/mode_names.h"
#include "imaging/firmware_formats.h"
#include "imaging/image.h"
#include "imaging/palette_files.h"

#include <QRegularExpression>

#include <array>
#include <span>

namespace zarvex::cli {

namespace {

// Each setter applies an option's value and returns why the value is refused, or nothing.
using Setter = QByteArray (*)(Options&, const QByteArray& value);

struct OptionSpec {
    char shortName;        // 0: the option has a long name only
    const char* longName;  // without its dashes
    const char* valueName; // nullptr: the option takes no value
    const char* help;      // --help's text; "\n" starts a new line in the same column
    Setter set;
    bool once = false;     // given twice is a usage error (which one would win is not clear)
};

QByteArray SetOutput(Options& o, const QByteArray& v)
{
    if (v.isEmpty())
        return "option -o needs an output file";
    o.output = v;
    return {};
}

QByteArray SetOutputDir(Options& o, const QByteArray& v)
{
    if (v.isEmpty())
        return "option -O needs a folder";
    o.outputDir = v;
    return {};
}

QByteArray SetFormat(Options& o, const QByteArray& v)
{
    const QByteArray format = v.toLower();
    if (format != "bmp" && format != "png" && format != "bin" && format != "h")
        return "unknown format '" + Printable(v) + "' (expected bmp, png, bin or h)";
    o.format = format;
    return {};
}

// SIZE: 320x240, 160x120, original or WxH. A size no picture can have is refused here, before
// any input is read, rather than once per input.
QByteArray SetSize(Options& o, const QByteArray& v)
{
    if (v.compare("original", Qt::CaseInsensitive) == 0) {
        o.sizeChoice = SizeChoice::Original;
        return {};
    }
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,18})[xX]([0-9]{1,18})$"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(v));
    const QByteArray unknown = "unknown size '" + Printable(v) + "' (expected 320x240, 160x120, original or WxH)";
    if (!m.hasMatch())
        return unknown;
    const long long w = m.captured(1).toLongLong();
    const long long h = m.captured(2).toLongLong();
    if (w < 1 || h < 1)
        return unknown;
    if (w > kMaxTargetSide || h > kMaxTargetSide || !IsAllowedImageSize(w, h))
        return "size " + Printable(v) + " is over the limit (" + SizeLimitText() + ")";
    o.sizeChoice = SizeChoice::Fixed;
    o.width = static_cast<int>(w);
    o.height = static_cast<int>(h);
    return {};
}

QByteArray SetPalette(Options& o, const QByteArray& v)
{
    const auto palette = PaletteModeFromName(v.toStdString());
    if (!palette)
        return "unknown palette '" + Printable(v) + "' (expected tavo2, vga or tv)";
    o.palette = *palette;
    return {};
}

QByteArray SetDither(Options& o, const QByteArray& v)
{
    const auto dither = DitherModeFromName(v.toStdString());
    if (!dither)
        return "unknown dither '" + Printable(v) + "' (expected none, floyd-steinberg or sierra-2-4a)";
    o.dither = *dither;
    return {};
}

QByteArray SetJobs(Options& o, const QByteArray& v)
{
    bool ok = false;
    const int jobs = v.toInt(&ok);
    if (!ok || jobs < 1 || jobs > 1024)
        return "unknown job count '" + Printable(v) + "' (expected 1 to 1024)";
    o.jobs = jobs;
    return {};
}

QByteArray SetSymbol(Options& o, const QByteArray& v)
{
    const QString name = QString::fromUtf8(v);
    const CIdentifierCheck check = name.toUtf8() == v ? CheckCIdentifier(name) : CIdentifierCheck::BadCharacter;
    if (check != CIdentifierCheck::Ok)
        return "--symbol '" + Printable(v) + "' cannot name the array: " + SymbolProblemText(check, name);
    o.symbol = name;
    return {};
}

QByteArray SetExportPalette(Options& o, const QByteArray& v)
{
    const auto palette = PaletteModeFromName(v.toStdString());
    if (!palette)
        return "unknown palette '" + Printable(v) + "' (expected tavo2, vga or tv)";
    o.exportPalette = *palette;
    return {};
}

QByteArray SetQuiet(Options& o, const QByteArray&) { return o.quiet = true, QByteArray(); }
QByteArray SetNoClobber(Options& o, const QByteArray&) { return o.noClobber = true, QByteArray(); }
QByteArray SetHelp(Options& o, const QByteArray&) { return o.help = true, QByteArray(); }
QByteArray SetVersion(Options& o, const QByteArray&) { return o.version = true, QByteArray(); }

// The options, in the order --help lists them. The parser reads only this table.
const OptionSpec kOptions[] = {
    {'o', "output", "FILE", "output file (one INPUT); - is standard output", SetOutput, true},
    {'O', "output-dir", "DIR", "one output per INPUT: DIR/NAME.EXT, NAME the input file name\n"
                               "without its extension, EXT the format (bmp without -f)", SetOutputDir, true},
    {'f', "format", "FORMAT", "bmp | png | bin | h: the format of every output, whatever\n"
                              "its extension (needed for -o -)", SetFormat},
    {'s', "size", "SIZE", "320x240 | 160x120 | original | WxH    (default 160x120)", SetSize},
    {'p', "palette", "NAME", "tavo2 | vga | tv                       (default tavo2)", SetPalette},
    {'d', "dither", "NAME", "none | floyd-steinberg | sierra-2-4a   (default none)", SetDither},
    {0, "symbol", "NAME", "the array's name in a .h output (default: made from the\n"
                          "file name)", SetSymbol},
    {0, "export-palette", "NAME", "write palette NAME (tavo2 | vga | tv) for drawing programs\n"
                                  "to -o FILE, in the format of its extension: .gpl, .pal,\n"
                                  ".act, .hex or .png (a 16 x 16 swatch); no INPUT", SetExportPalette, true},
    {'n', "no-clobber", nullptr, "leave an existing output alone and report it as skipped", SetNoClobber},
    {'j', "jobs", "N", "convert N inputs at once (default: one per processor core)", SetJobs},
    {'q', "quiet", nullptr, "print nothing but usage errors; the exit status tells", SetQuiet},
    {'h', "help", nullptr, "this text", SetHelp},
    {0, "version", nullptr, "the program's version", SetVersion},
};

const OptionSpec* FindShort(char c)
{
    for (const OptionSpec& spec : kOptions)
        if (spec.shortName != 0 && spec.shortName == c)
            return &spec;
    return nullptr;
}

// A long option by its whole name or by a prefix that only one name starts with.
const OptionSpec* FindLong(const QByteArray& name, QByteArray& error)
{
    const OptionSpec* found = nullptr;
    QByteArray candidates;
    int matches = 0;
    for (const OptionSpec& spec : kOptions) {
        const QByteArray full(spec.longName);
        if (full == name)
            return &spec;
        if (!name.isEmpty() && full.startsWith(name)) {
            found = &spec;
            candidates += (matches++ == 0 ? "--" : ", --") + full;
        }
    }
    if (matches == 1)
        return found;
    error = matches == 0 ? "unknown option '--" + Printable(name) + "'"
                         : "option '--" + Printable(name) + "' is ambiguous (" + candidates + ")";
    return nullptr;
}

QByteArray ShownName(const OptionSpec& spec, bool asShort)
{
    return asShort ? QByteArray("-") + spec.shortName : QByteArray("--") + spec.longName;
}

} // namespace

QByteArray UsageText()
{
    QByteArray text = "Usage: zarvex-bitmap [options] INPUT...\n"
                      "       zarvex-bitmap --export-palette NAME -o FILE\n"
                      "Converts pictures into 8-bit indexed bitmaps for the Zarvex video outputs.\n"
                      "An INPUT of - is standard input.\n"
                      "\n";
    constexpr qsizetype kColumn = 27;
    for (const OptionSpec& spec : kOptions) {
        QByteArray line = spec.shortName != 0 ? QByteArray("  -") + spec.shortName + ", " : QByteArray("      ");
        line += QByteArray("--") + spec.longName;
        if (spec.valueName != nullptr)
            line += QByteArray(" ") + spec.valueName;
        // An option too long for its column has its text on the next line.
        line = line.size() < kColumn - 1 ? line.leftJustified(kColumn - 1) + ' ' : line + '\n' + QByteArray(kColumn, ' ');
        line += QByteArray(spec.help).replace("\n", "\n" + QByteArray(kColumn, ' '));
        text += line + '\n';
    }
    text += "  --                       ends the options (an INPUT may start with a dash)\n"
            "\n"
            "Short options may be bundled (-qj4), values attached (-s160x120, --size=160x120)\n"
            "and long options shortened to any unambiguous prefix (--pal tv).\n"
            "Sizes: " + SizeLimitText() + ".\n"
            "\n"
            "Without -o or -O each output is NAME.bmp beside its input. An input is never\n"
            "overwritten, and two inputs that would write the same file are refused before any\n"
            "output is written. The format is -f's, or else the output file's extension's:\n"
            "  .bmp   8-bit BMP: the colour table is the hardware palette, the pixels its indices\n"
            "  .png   8-bit indexed PNG: all 256 palette entries in order, the pixels the indices\n"
            "  .bin   the raw indices: top row first, WIDTH bytes a row, no padding, no header\n"
            "  .h     C header: NAME_WIDTH, NAME_HEIGHT and a static const uint8_t array of the\n"
            "         indices, named by --symbol or from the file name; its comment gives palette\n"
            "         and dither\n"
            "Other extensions go to the image writer that lists them, which may not keep the indices.\n"
            "\n"
            "A failed input is one line: INPUT: File not found or invalid format (REASON).\n"
            "Exit status: 0 when every input converted or was skipped, 1 when any failed,\n"
            "2 for a usage error.\n";
    return text;
}

ParseResult ParseCommandLine(const QByteArrayList& arguments)
{
    Options options;
    auto fail = [](const QByteArray& why) { return ParseResult{std::nullopt, why}; };
    std::array<int, std::size(kOptions)> seen{};

    // Applies one option, with its value when it takes one.
    auto apply = [&](const OptionSpec& spec, bool asShort, const QByteArray& value) -> QByteArray {
        int& count = seen[static_cast<std::size_t>(&spec - kOptions)];
        if (spec.once && count++ > 0)
            return "option " + ShownName(spec, asShort) + " given twice";
        return spec.set(options, value);
    };

    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray& arg = arguments[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || arg.size() < 2 || !arg.startsWith('-')) {
            options.inputs << arg; // "-" alone is standard input
            continue;
        }

        if (arg.startsWith("--")) {
            const qsizetype eq = arg.indexOf('=');
            const QByteArray name = eq < 0 ? arg.mid(2) : arg.mid(2, eq - 2);
            QByteArray error;
            const OptionSpec* spec = FindLong(name, error);
            if (spec == nullptr)
                return fail(error);
            QByteArray value;
            if (spec->valueName == nullptr) {
                if (eq >= 0)
                    return fail("option --" + QByteArray(spec->longName) + " takes no value");
            } else if (eq >= 0) {
                value = arg.mid(eq + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                return fail("option --" + QByteArray(spec->longName) + " needs a value (" + spec->valueName + ")");
            }
            if (const QByteArray why = apply(*spec, false, value); !why.isEmpty())
                return fail(why);
            continue;
        }

        // One or more short options: -q, -qj4, -s160x120, -qs original.
        for (qsizetype j = 1; j < arg.size(); ++j) {
            const OptionSpec* spec = FindShort(arg[j]);
            if (spec == nullptr)
                return fail("unknown option '-" + Printable(arg.mid(j, 1)) + "'");
            QByteArray value;
            const bool takesValue = spec->valueName != nullptr;
            if (takesValue) {
                if (j + 1 < arg.size())
                    value = arg.mid(j + 1);
                else if (i + 1 < arguments.size())
                    value = arguments[++i];
                else
                    return fail("option -" + QByteArray(1, spec->shortName) + " needs a value (" + spec->valueName + ")");
            }
            if (const QByteArray why = apply(*spec, true, value); !why.isEmpty())
                return fail(why);
            if (takesValue)
                break;
        }
    }

    if (options.help || options.version)
        return {options, {}};
    if (options.exportPalette) {
        // One palette into one named file: what would choose another file or format is refused
        // rather than ignored.
        const QByteArray extensions = PaletteFileExtensions().toLatin1();
        if (!options.inputs.isEmpty())
            return fail("--export-palette takes no INPUT; it writes the palette to -o FILE");
        if (!options.outputDir.isEmpty())
            return fail("--export-palette writes one file: give -o FILE, not -O");
        if (!options.format.isEmpty())
            return fail("--export-palette takes the format from FILE's extension (" + extensions + "), not -f");
        if (options.output.isEmpty())
            return fail("--export-palette needs -o FILE (" + extensions + ")");
        if (options.output == "-")
            return fail("--export-palette needs -o FILE: standard output has no extension to choose the format");
        if (!PaletteFileFormatFor(options.output))
            return fail("--export-palette: '" + Printable(options.output) + "' has no palette file extension (expected " +
                        extensions + ")");
        return {options, {}};
    }
    if (options.inputs.isEmpty())
        return fail("no input file given");
    if (!options.output.isEmpty() && !options.outputDir.isEmpty())
        return fail("options -o and -O cannot be used together");
    if (!options.output.isEmpty() && options.inputs.size() > 1)
        return fail("option -o takes one input; use -O for several");
    if (options.inputs.contains("-") && options.output.isEmpty())
        return fail("standard input (-) needs -o FILE, or -o - for standard output");
    if (options.output == "-" && options.format.isEmpty())
        return fail("standard output (-o -) needs -f bmp, png, bin or h");
    return {options, {}};
}

QByteArray OutputPathFor(const Options& options, const QByteArray& input)
{
    if (!options.output.isEmpty())
        return options.output;
    const qsizetype slash = input.lastIndexOf('/');
    const QByteArray fileName = input.mid(slash + 1);
    const qsizetype dot = fileName.lastIndexOf('.');
    const QByteArray name = dot > 0 ? fileName.left(dot) : fileName;
    const QByteArray file = name + '.' + (options.format.isEmpty() ? QByteArray("bmp") : options.format);
    if (!options.outputDir.isEmpty())
        return options.outputDir.endsWith('/') ? options.outputDir + file : options.outputDir + '/' + file;
    return input.left(slash + 1) + file;
}

QByteArray OutputFormatFor(const Options& options, const QByteArray& output)
{
    if (!options.format.isEmpty())
        return options.format;
    const QByteArray fileName = output.mid(output.lastIndexOf('/') + 1);
    const qsizetype dot = fileName.lastIndexOf('.');
    return dot < 0 ? QByteArray() : fileName.mid(dot + 1).toLower();
}

} // namespace zarvex::cli
