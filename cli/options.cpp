#include "options.h"

#include "messages.h"

#include "conversion/mode_names.h"
#include "imaging/encode.h"
#include "imaging/firmware_formats.h"
#include "imaging/image.h"
#include "imaging/palette_files.h"


#include <algorithm>
#include <array>
#include <span>

namespace zarvex::cli {

namespace {

// Each setter applies an option's value and returns why the value is refused, or nothing.
using Setter = QByteArray (*)(Options&, const QByteArray& value);

// What an option's value is, for the completions and the CMake module's checks: one of a list
// of words (given with it in OptionCompletions), a file, a folder, or something no list holds.
enum class Values { Other, Palettes, Dithers, Formats, Sizes, File, Folder };

struct OptionRow {
    char shortName;        // 0: the option has a long name only
    const char* longName;  // without its dashes
    const char* valueName; // nullptr: the option takes no value
    const char* help;      // --help's text, wrapped under the option to fit the terminal ("\n" is a space)
    Setter set;
    Values values = Values::Other;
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

// The formats that -f names, as the completions and the CMake module offer them: the firmware
// formats first, as the module lists them.
constexpr const char* kFormats[] = {"h", "c", "bin", "png", "bmp"};

QByteArray SetFormat(Options& o, const QByteArray& v)
{
    const QByteArray format = v.toLower();
    if (std::find(std::begin(kFormats), std::end(kFormats), format) == std::end(kFormats))
        return UnknownValueText(ValueKind::Format, v);
    o.format = format;
    return {};
}

// The numbers of a value are read by hand rather than by a pattern, since compiling one costs a
// small job a measurable part of its start-up. As at a pattern's end, the value may end in one
// final newline.
QByteArrayView WithoutFinalNewline(QByteArrayView v)
{
    return v.endsWith('\n') ? v.chopped(1) : v;
}

// One or more ASCII digits and nothing else.
bool IsDigits(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// SIZE: 320x240, 160x120, original or WxH. A size no picture can have is refused here, before
// any input is read, rather than once per input.
QByteArray SetSize(Options& o, const QByteArray& v)
{
    if (v.compare("original", Qt::CaseInsensitive) == 0) {
        o.sizeChoice = SizeChoice::Original;
        return {};
    }
    // W x H as ASCII digits either side of an x.
    const QByteArrayView text = WithoutFinalNewline(v);
    const qsizetype x = std::max(text.indexOf('x'), text.indexOf('X'));
    if (x < 0 || !IsDigits(text.first(x)) || !IsDigits(text.sliced(x + 1)))
        return UnknownValueText(ValueKind::Size, v);
    // More digits than a long long holds is over the limit as well; leading zeros do not count.
    const auto side = [](QByteArrayView digits) {
        while (digits.size() > 1 && digits.front() == '0')
            digits = digits.sliced(1);
        return digits.size() > 18 ? kMaxTargetSide + 1LL : digits.toLongLong();
    };
    const long long w = side(text.first(x));
    const long long h = side(text.sliced(x + 1));
    if (w < 1 || h < 1)
        return OutOfRangeText(ValueKind::Size, v);
    if (w > kMaxTargetSide || h > kMaxTargetSide || !IsAllowedImageSize(w, h))
        return SizeOverLimitText(v);
    o.sizeChoice = SizeChoice::Fixed;
    o.width = static_cast<int>(w);
    o.height = static_cast<int>(h);
    return {};
}

// A mode named by one of its words (a palette, a dither mode) into member; a word that names
// none is refused as a value of kind.
template <auto fromName, ValueKind kind, auto member>
QByteArray SetMode(Options& o, const QByteArray& v)
{
    const auto mode = fromName(v.toStdString());
    if (!mode)
        return UnknownValueText(kind, v);
    o.*member = *mode;
    return {};
}

constexpr Setter SetPalette = SetMode<PaletteModeFromName, ValueKind::Palette, &Options::palette>;
constexpr Setter SetDither = SetMode<DitherModeFromName, ValueKind::Dither, &Options::dither>;
constexpr Setter SetExportPalette = SetMode<PaletteModeFromName, ValueKind::Palette, &Options::exportPalette>;

// A whole number from lowest to highest, as value; else why v is refused: a text that is no
// number is unknown, a number outside the range (or too long for an int) is out of range.
QByteArray ReadNumberInRange(ValueKind kind, const QByteArray& v, int lowest, int highest, int& value)
{
    // An optional sign and ASCII digits.
    QByteArrayView digits = WithoutFinalNewline(v);
    if (!digits.isEmpty() && (digits.front() == '+' || digits.front() == '-'))
        digits = digits.sliced(1);
    if (!IsDigits(digits))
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

QByteArray SetExtern(Options& o, const QByteArray&) { return o.externHeader = true, QByteArray(); }
QByteArray SetQuiet(Options& o, const QByteArray&) { return o.quiet = true, QByteArray(); }
QByteArray SetNoClobber(Options& o, const QByteArray&) { return o.noClobber = true, QByteArray(); }
QByteArray SetHelp(Options& o, const QByteArray&) { return o.help = true, QByteArray(); }
QByteArray SetVersion(Options& o, const QByteArray&) { return o.version = true, QByteArray(); }

// The options, in the order --help lists them. The parser reads only this table.
const OptionRow kOptions[] = {
    {'o', "output", "FILE", "output file (one INPUT); - is standard output", SetOutput, Values::File, true},
    {'O', "output-dir", "DIR", "one output per INPUT: DIR/NAME.EXT, NAME the input file name\n"
                               "without its extension, EXT the format (bmp without -f)", SetOutputDir, Values::Folder, true},
    {'f', "format", "FORMAT", "bmp | png | bin | h | c: the format of every output,\n"
                              "whatever its extension (needed for -o -)", SetFormat, Values::Formats},
    {'s', "size", "SIZE", "320x240 | 160x120 | original | WxH    (default 160x120)", SetSize, Values::Sizes},
    {'p', "palette", "NAME", "tavo2 | vga | tv                       (default tavo2)", SetPalette, Values::Palettes},
    {'d', "dither", "NAME", "none | floyd-steinberg | sierra-2-4a   (default none)", SetDither, Values::Dithers},
    {0, "transparent", "INDEX", "pixels of alpha below 128 get index INDEX (0 to 255)", SetTransparent, Values::Other, true},
    {0, "symbol", "NAME", "the array's name in a .h or .c output, for one INPUT\n"
                          "(default: made from the file name)", SetSymbol},
    {0, "extern", nullptr, "a .h output only declares the array (see -f c)", SetExtern},
    {0, "export-palette", "NAME", "write palette NAME (tavo2 | vga | tv) for drawing programs\n"
                                  "to -o FILE, in the format of its extension: .gpl, .pal,\n"
                                  ".act, .hex or .png (a 16 x 16 swatch); no INPUT", SetExportPalette, Values::Palettes, true},
    {'n', "no-clobber", nullptr, "leave an existing output alone and report it as skipped", SetNoClobber},
    {'j', "jobs", "N", "convert N inputs at once (default: one per processor core)", SetJobs},
    {'q', "quiet", nullptr, "print nothing but usage errors; the exit status tells", SetQuiet},
    {'h', "help", nullptr, "this text", SetHelp},
    {0, "version", nullptr, "the program's version", SetVersion},
};

const OptionRow* FindShort(char c)
{
    for (const OptionRow& row : kOptions)
        if (row.shortName != 0 && row.shortName == c)
            return &row;
    return nullptr;
}

// A long option by its whole name or by a prefix that only one name starts with.
const OptionRow* FindLong(const QByteArray& name, QByteArray& error)
{
    const OptionRow* found = nullptr;
    QByteArrayList candidates;
    for (const OptionRow& row : kOptions) {
        const QByteArray full(row.longName);
        if (full == name)
            return &row;
        if (!name.isEmpty() && full.startsWith(name)) {
            found = &row;
            candidates << full;
        }
    }
    if (candidates.size() == 1)
        return found;
    error = candidates.isEmpty() ? UnknownOptionText("--" + name) : AmbiguousOptionText(name, candidates);
    return nullptr;
}

QByteArray ShownName(const OptionRow& row, bool asShort)
{
    return asShort ? QByteArray("-") + row.shortName : QByteArray("--") + row.longName;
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
    QByteArray Apply(const OptionRow& row, bool asShort, const QByteArray& value)
    {
        int& count = seen_[static_cast<std::size_t>(&row - kOptions)];
        if (row.once && count++ > 0)
            return GivenTwiceText(ShownName(row, asShort));
        return row.set(options, value);
    }

    // --name, --name=value or --name value; i moves past a value that follows.
    QByteArray ReadLong(qsizetype& i)
    {
        const QByteArray& arg = arguments_[i];
        const qsizetype eq = arg.indexOf('=');
        QByteArray error;
        const OptionRow* row = FindLong(eq < 0 ? arg.mid(2) : arg.mid(2, eq - 2), error);
        if (row == nullptr)
            return error;
        QByteArray value;
        if (row->valueName == nullptr) {
            if (eq >= 0)
                return TakesNoValueText(ShownName(*row, false));
        } else if (eq >= 0) {
            value = arg.mid(eq + 1);
        } else if (i + 1 < arguments_.size()) {
            value = arguments_[++i];
        } else {
            return NeedsValueText(ShownName(*row, false), row->valueName);
        }
        return Apply(*row, false, value);
    }

    // One or more short options: -q, -qj4, -s160x120, -qs original.
    QByteArray ReadShorts(qsizetype& i)
    {
        const QByteArray arg = arguments_[i];
        for (qsizetype j = 1; j < arg.size(); ++j) {
            const OptionRow* row = FindShort(arg[j]);
            if (row == nullptr)
                return UnknownOptionText("-" + arg.mid(j, 1));
            QByteArray value;
            const bool takesValue = row->valueName != nullptr;
            if (takesValue) {
                if (j + 1 < arg.size())
                    value = arg.mid(j + 1);
                else if (i + 1 < arguments_.size())
                    value = arguments_[++i];
                else
                    return NeedsValueText(ShownName(*row, true), row->valueName);
            }
            if (const QByteArray why = Apply(*row, true, value); !why.isEmpty() || takesValue)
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
    for (const OptionRow& row : kOptions)
        rows.push_back({row.shortName, row.longName, row.valueName, row.help});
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

// The words and kind of completion of a row's value.
ValueCompletion CompletionOf(const OptionRow& row, QByteArrayList& words)
{
    switch (row.values) {
    case Values::Palettes: words = PaletteNames(); break;
    case Values::Dithers: words = DitherNames(); break;
    case Values::Formats: words = QByteArrayList(std::begin(kFormats), std::end(kFormats)); break;
    case Values::Sizes: words = {"320x240", "160x120", "original"}; break;
    case Values::File: return ValueCompletion::File;
    case Values::Folder: return ValueCompletion::Folder;
    case Values::Other: return ValueCompletion::None;
    }
    return ValueCompletion::Words;
}

} // namespace

std::vector<OptionCompletion> OptionCompletions()
{
    std::vector<OptionCompletion> rows;
    for (const OptionRow& row : kOptions) {
        // The help's first line, without the columns of --help.
        QByteArray summary = QByteArray(row.help).split('\n').front().simplified();
        if (summary.endsWith(','))
            summary.chop(1);
        OptionCompletion completion{row.shortName, row.longName, row.valueName != nullptr, summary, ValueCompletion::None, {}};
        completion.value = CompletionOf(row, completion.words);
        rows.push_back(completion);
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
    const QByteArray file = OutputStemOf(input) + '.' + (options.format.isEmpty() ? QByteArray("bmp") : options.format);
    if (!options.outputDir.isEmpty())
        return options.outputDir.endsWith('/') ? options.outputDir + file : options.outputDir + '/' + file;
    return input.left(input.lastIndexOf('/') + 1) + file;
}

QByteArray OutputFormatFor(const Options& options, const QByteArray& output)
{
    if (!options.format.isEmpty())
        return options.format;
    return ExtensionOf(output);
}

} // namespace zarvex::cli
