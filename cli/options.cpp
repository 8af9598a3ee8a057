#include "options.h"

#include "messages.h"

#include "conversion/mode_names.h"
#include "imaging/firmware_formats.h"
#include "imaging/image.h"
#include "imaging/palette_files.h"

#include <QRegularExpression>

#include <algorithm>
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
    const char* help;      // --help's text, wrapped under the option to fit the terminal ("\n" is a space)
    Setter set;
    bool once = false;     // given twice is a usage error (which one would win is not clear)
};

QByteArray SetOutput(Options& o, const QByteArray& v)
{
    if (v.isEmpty())
        return EmptyValueText('o');
    o.output = v;
    return {};
}

QByteArray SetOutputDir(Options& o, const QByteArray& v)
{
    if (v.isEmpty())
        return EmptyValueText('O');
    o.outputDir = v;
    return {};
}

// The formats that -f names, as the completions offer them.
constexpr const char* kFormats[] = {"bmp", "png", "bin", "h", "c"};

QByteArray SetFormat(Options& o, const QByteArray& v)
{
    const QByteArray format = v.toLower();
    if (std::find(std::begin(kFormats), std::end(kFormats), format) == std::end(kFormats))
        return UnknownValueText(ValueKind::Format, v);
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
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+)[xX]([0-9]+)$"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(v));
    if (!m.hasMatch())
        return UnknownValueText(ValueKind::Size, v);
    // More digits than a long long holds is over the limit as well; leading zeros do not count.
    const auto side = [](const QString& digits) {
        const QString significant = QString(digits).remove(QRegularExpression(QStringLiteral("^0+(?=.)")));
        return significant.size() > 18 ? kMaxTargetSide + 1LL : significant.toLongLong();
    };
    const long long w = side(m.captured(1));
    const long long h = side(m.captured(2));
    if (w < 1 || h < 1)
        return OutOfRangeText(ValueKind::Size, v);
    if (w > kMaxTargetSide || h > kMaxTargetSide || !IsAllowedImageSize(w, h))
        return SizeOverLimitText(v);
    o.sizeChoice = SizeChoice::Fixed;
    o.width = static_cast<int>(w);
    o.height = static_cast<int>(h);
    return {};
}

QByteArray SetPalette(Options& o, const QByteArray& v)
{
    const auto palette = PaletteModeFromName(v.toStdString());
    if (!palette)
        return UnknownValueText(ValueKind::Palette, v);
    o.palette = *palette;
    return {};
}

QByteArray SetDither(Options& o, const QByteArray& v)
{
    const auto dither = DitherModeFromName(v.toStdString());
    if (!dither)
        return UnknownValueText(ValueKind::Dither, v);
    o.dither = *dither;
    return {};
}

// A whole number from lowest to highest, as value; else why v is refused: a text that is no
// number is unknown, a number outside the range (or too long for an int) is out of range.
QByteArray ReadNumberInRange(ValueKind kind, const QByteArray& v, int lowest, int highest, int& value)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    if (!number.match(QString::fromLatin1(v)).hasMatch())
        return UnknownValueText(kind, v);
    bool ok = false;
    value = v.toInt(&ok);
    if (!ok || value < lowest || value > highest)
        return OutOfRangeText(kind, v);
    return {};
}

QByteArray SetJobs(Options& o, const QByteArray& v)
{
    int jobs = 0;
    if (QByteArray why = ReadNumberInRange(ValueKind::JobCount, v, 1, 1024, jobs); !why.isEmpty())
        return why;
    o.jobs = jobs;
    return {};
}

QByteArray SetSymbol(Options& o, const QByteArray& v)
{
    const QString name = QString::fromUtf8(v);
    const CIdentifierCheck check = name.toUtf8() == v ? CheckCIdentifier(name) : CIdentifierCheck::BadCharacter;
    if (check != CIdentifierCheck::Ok)
        return SymbolRefusedText(v, check, name);
    o.symbol = name;
    return {};
}

// INDEX: 0 to 255.
QByteArray SetTransparent(Options& o, const QByteArray& v)
{
    int index = 0;
    if (QByteArray why = ReadNumberInRange(ValueKind::TransparentIndex, v, 0, 255, index); !why.isEmpty())
        return why;
    o.transparentIndex = static_cast<std::uint8_t>(index);
    return {};
}

QByteArray SetExportPalette(Options& o, const QByteArray& v)
{
    const auto palette = PaletteModeFromName(v.toStdString());
    if (!palette)
        return UnknownValueText(ValueKind::Palette, v);
    o.exportPalette = *palette;
    return {};
}

QByteArray SetExtern(Options& o, const QByteArray&) { return o.externHeader = true, QByteArray(); }
QByteArray SetQuiet(Options& o, const QByteArray&) { return o.quiet = true, QByteArray(); }
QByteArray SetNoClobber(Options& o, const QByteArray&) { return o.noClobber = true, QByteArray(); }
QByteArray SetHelp(Options& o, const QByteArray&) { return o.help = true, QByteArray(); }
QByteArray SetVersion(Options& o, const QByteArray&) { return o.version = true, QByteArray(); }

// The options, in the order --help lists them. The parser reads only this table.
const OptionSpec kOptions[] = {
    {'o', "output", "FILE", "output file (one INPUT); - is standard output", SetOutput, true},
    {'O', "output-dir", "DIR", "one output per INPUT: DIR/NAME.EXT, NAME the input file name\n"
                               "without its extension, EXT the format (bmp without -f)", SetOutputDir, true},
    {'f', "format", "FORMAT", "bmp | png | bin | h | c: the format of every output,\n"
                              "whatever its extension (needed for -o -)", SetFormat},
    {'s', "size", "SIZE", "320x240 | 160x120 | original | WxH    (default 160x120)", SetSize},
    {'p', "palette", "NAME", "tavo2 | vga | tv                       (default tavo2)", SetPalette},
    {'d', "dither", "NAME", "none | floyd-steinberg | sierra-2-4a   (default none)", SetDither},
    {0, "transparent", "INDEX", "pixels of alpha below 128 get index INDEX (0 to 255)", SetTransparent, true},
    {0, "symbol", "NAME", "the array's name in a .h or .c output, for one INPUT\n"
                          "(default: made from the file name)", SetSymbol},
    {0, "extern", nullptr, "a .h output only declares the array (see -f c)", SetExtern},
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
    QByteArrayList candidates;
    for (const OptionSpec& spec : kOptions) {
        const QByteArray full(spec.longName);
        if (full == name)
            return &spec;
        if (!name.isEmpty() && full.startsWith(name)) {
            found = &spec;
            candidates << full;
        }
    }
    if (candidates.size() == 1)
        return found;
    error = candidates.isEmpty() ? UnknownOptionText("--" + name) : AmbiguousOptionText(name, candidates);
    return nullptr;
}

QByteArray ShownName(const OptionSpec& spec, bool asShort)
{
    return asShort ? QByteArray("-") + spec.shortName : QByteArray("--") + spec.longName;
}

// Reads the arguments into options, each option through its row of the table.
class Parser {
public:
    explicit Parser(const QByteArrayList& arguments) : arguments_(arguments) {}

    // Why the arguments cannot be read, or nothing.
    QByteArray Read()
    {
        bool optionsEnded = false;
        for (qsizetype i = 0; i < arguments_.size(); ++i) {
            const QByteArray& arg = arguments_[i];
            QByteArray why;
            if (!optionsEnded && arg == "--")
                optionsEnded = true;
            else if (optionsEnded || arg.size() < 2 || !arg.startsWith('-'))
                options.inputs << arg; // "-" alone is standard input
            else if (arg.startsWith("--"))
                why = ReadLong(i);
            else
                why = ReadShorts(i);
            if (!why.isEmpty())
                return why;
        }
        return {};
    }

    Options options;

private:
    // Applies one option, with its value when it takes one.
    QByteArray Apply(const OptionSpec& spec, bool asShort, const QByteArray& value)
    {
        int& count = seen_[static_cast<std::size_t>(&spec - kOptions)];
        if (spec.once && count++ > 0)
            return GivenTwiceText(ShownName(spec, asShort));
        return spec.set(options, value);
    }

    // --name, --name=value or --name value; i moves past a value that follows.
    QByteArray ReadLong(qsizetype& i)
    {
        const QByteArray& arg = arguments_[i];
        const qsizetype eq = arg.indexOf('=');
        QByteArray error;
        const OptionSpec* spec = FindLong(eq < 0 ? arg.mid(2) : arg.mid(2, eq - 2), error);
        if (spec == nullptr)
            return error;
        QByteArray value;
        if (spec->valueName == nullptr) {
            if (eq >= 0)
                return TakesNoValueText(ShownName(*spec, false));
        } else if (eq >= 0) {
            value = arg.mid(eq + 1);
        } else if (i + 1 < arguments_.size()) {
            value = arguments_[++i];
        } else {
            return NeedsValueText(ShownName(*spec, false), spec->valueName);
        }
        return Apply(*spec, false, value);
    }

    // One or more short options: -q, -qj4, -s160x120, -qs original.
    QByteArray ReadShorts(qsizetype& i)
    {
        const QByteArray arg = arguments_[i];
        for (qsizetype j = 1; j < arg.size(); ++j) {
            const OptionSpec* spec = FindShort(arg[j]);
            if (spec == nullptr)
                return UnknownOptionText("-" + arg.mid(j, 1));
            QByteArray value;
            const bool takesValue = spec->valueName != nullptr;
            if (takesValue) {
                if (j + 1 < arg.size())
                    value = arg.mid(j + 1);
                else if (i + 1 < arguments_.size())
                    value = arguments_[++i];
                else
                    return NeedsValueText(ShownName(*spec, true), spec->valueName);
            }
            if (const QByteArray why = Apply(*spec, true, value); !why.isEmpty() || takesValue)
                return why;
        }
        return {};
    }

    const QByteArrayList& arguments_;
    std::array<int, std::size(kOptions)> seen_{};
};

// One palette into one named file: what would choose another file or format is refused
// rather than ignored.
std::optional<Combination> ExportCombinationProblem(const Options& o)
{
    if (!o.inputs.isEmpty())
        return Combination::ExportWithInput;
    if (!o.outputDir.isEmpty())
        return Combination::ExportWithOutputDir;
    if (!o.format.isEmpty())
        return Combination::ExportWithFormat;
    if (o.output.isEmpty())
        return Combination::ExportWithoutOutput;
    if (o.output == "-")
        return Combination::ExportToStandardOutput;
    if (!PaletteFileFormatFor(o.output))
        return Combination::ExportWithoutPaletteExtension;
    return std::nullopt;
}

// What options were given that cannot go together, or nothing.
std::optional<Combination> CombinationProblem(const Options& o)
{
    if (o.help || o.version)
        return std::nullopt;
    if (o.exportPalette)
        return ExportCombinationProblem(o);
    if (o.inputs.isEmpty())
        return Combination::NoInput;
    if (!o.output.isEmpty() && !o.outputDir.isEmpty())
        return Combination::OutputAndOutputDir;
    if (!o.output.isEmpty() && o.inputs.size() > 1)
        return Combination::OutputWithInputs;
    if (o.inputs.contains("-") && o.output.isEmpty())
        return Combination::StandardInputWithoutOutput;
    if (o.output == "-" && o.format.isEmpty())
        return Combination::StandardOutputWithoutFormat;
    // One name for several arrays would make headers that exclude each other.
    if (!o.symbol.isEmpty() && o.inputs.size() > 1)
        return Combination::SymbolWithInputs;
    // Standard input has no file name to make the array's name from.
    if (o.symbol.isEmpty() && o.inputs.contains("-")) {
        const QByteArray format = OutputFormatFor(o, o.output);
        if (format == "h" || format == "c")
            return Combination::StandardInputWithoutSymbol;
    }
    return std::nullopt;
}

} // namespace

std::vector<OptionHelp> OptionHelpRows()
{
    std::vector<OptionHelp> rows;
    for (const OptionSpec& spec : kOptions)
        rows.push_back({spec.shortName, spec.longName, spec.valueName, spec.help});
    return rows;
}

namespace {

QByteArrayList PaletteNames()
{
    QByteArrayList names;
    for (int mode = 0; *PaletteModeName(static_cast<PaletteMode>(mode)) != '\0'; ++mode)
        names << PaletteModeName(static_cast<PaletteMode>(mode));
    return names;
}

QByteArrayList DitherNames()
{
    QByteArrayList names;
    for (int mode = 0; *DitherModeName(static_cast<DitherMode>(mode)) != '\0'; ++mode)
        names << DitherModeName(static_cast<DitherMode>(mode));
    return names;
}

// What the value of an option is, told by the setter that reads it, so that a new option or
// value reaches the completions with the parser.
ValueCompletion CompletionOf(const OptionSpec& spec, QByteArrayList& words)
{
    if (spec.set == SetPalette || spec.set == SetExportPalette)
        words = PaletteNames();
    else if (spec.set == SetDither)
        words = DitherNames();
    else if (spec.set == SetFormat)
        words = QByteArrayList(std::begin(kFormats), std::end(kFormats));
    else if (spec.set == SetSize)
        words = {"320x240", "160x120", "original"};
    else if (spec.set == SetOutput)
        return ValueCompletion::File;
    else if (spec.set == SetOutputDir)
        return ValueCompletion::Folder;
    return words.isEmpty() ? ValueCompletion::None : ValueCompletion::Words;
}

} // namespace

std::vector<OptionCompletion> OptionCompletions()
{
    std::vector<OptionCompletion> rows;
    for (const OptionSpec& spec : kOptions) {
        // The help's first line, without the columns of --help.
        QByteArray summary = QByteArray(spec.help).split('\n').front().simplified();
        if (summary.endsWith(','))
            summary.chop(1);
        OptionCompletion row{spec.shortName, spec.longName, spec.valueName != nullptr, summary, ValueCompletion::None, {}};
        row.value = CompletionOf(spec, row.words);
        rows.push_back(row);
    }
    return rows;
}

ParseResult ParseCommandLine(const QByteArrayList& arguments)
{
    Parser parser(arguments);
    if (const QByteArray why = parser.Read(); !why.isEmpty())
        return {std::nullopt, why};
    if (const std::optional<Combination> problem = CombinationProblem(parser.options))
        return {std::nullopt, CombinationText(*problem, parser.options.output)};
    return {parser.options, {}};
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
