#include "options.h"

#include "conversion/mode_names.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace zarvex::cli {

namespace {

// SIZE: 320x240, 160x120, original or WxH with W and H from 1 to 2147483647.
bool ParseSize(const QString& text, Options& options)
{
    if (text.compare(QLatin1String("original"), Qt::CaseInsensitive) == 0) {
        options.sizeChoice = SizeChoice::Original;
        return true;
    }
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,10})[xX]([0-9]{1,10})$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return false;
    bool okW = false, okH = false;
    const long long w = m.captured(1).toLongLong(&okW);
    const long long h = m.captured(2).toLongLong(&okH);
    if (!okW || !okH || w < 1 || h < 1 || w > 2147483647LL || h > 2147483647LL)
        return false;
    options.sizeChoice = SizeChoice::Fixed;
    options.width = static_cast<int>(w);
    options.height = static_cast<int>(h);
    return true;
}

} // namespace

QString UsageText()
{
    return QStringLiteral(
        "Usage: zarvex-bitmap [options] INPUT...\n"
        "Converts pictures into 8-bit indexed bitmaps for the Zarvex video outputs.\n"
        "\n"
        "  -o, --output FILE        output file (one INPUT)\n"
        "  -O, --output-dir DIR     one output per INPUT: DIR/NAME.bmp, NAME the input file name\n"
        "                           without its extension\n"
        "  -s, --size SIZE          320x240 | 160x120 | original | WxH    (default 160x120)\n"
        "  -p, --palette NAME       tavo2 | vga | tv                       (default tavo2)\n"
        "  -d, --dither NAME        none | floyd-steinberg | sierra-2-4a   (default none)\n"
        "  -j, --jobs N             convert N inputs at once (default: one per processor core)\n"
        "  -q, --quiet              print nothing but usage errors; the exit status tells\n"
        "  -h, --help               this text\n"
        "      --version            the program's version\n"
        "  --                       ends the options (an INPUT may start with a dash)\n"
        "\n"
        "Without -o or -O each output is NAME.bmp beside its input. An input is never\n"
        "overwritten. The output file's extension chooses the format:\n"
        "  .bmp   8-bit BMP: the colour table is the hardware palette, the pixels its indices\n"
        "  .png   8-bit indexed PNG: all 256 palette entries in order, the pixels the indices\n"
        "  .bin   the raw indices: top row first, WIDTH bytes a row, no padding, no header\n"
        "  .h     C header: NAME_WIDTH, NAME_HEIGHT and a static const uint8_t array of the\n"
        "         indices, named from the file name; its comment gives palette and dither\n"
        "Other extensions go to the image writer that lists them, which may not keep the indices.\n"
        "\n"
        "Exit status: 0 when every input converted, 1 when any failed, 2 for a usage error.\n");
}

ParseResult ParseCommandLine(const QStringList& arguments)
{
    Options options;
    auto fail = [](const QString& why) { return ParseResult{std::nullopt, why}; };

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--")) {
            for (++i; i < arguments.size(); ++i)
                options.inputs << arguments[i];
            break;
        }
        if (arg.size() < 2 || !arg.startsWith(QLatin1Char('-'))) {
            options.inputs << arg; // "-" alone is taken as a file name too
            continue;
        }

        // Split into the option's name and an attached value: --size=WxH or -sWxH.
        QString name;
        std::optional<QString> attached;
        if (arg.startsWith(QLatin1String("--"))) {
            const qsizetype eq = arg.indexOf(QLatin1Char('='));
            name = eq < 0 ? arg : arg.left(eq);
            if (eq >= 0)
                attached = arg.mid(eq + 1);
        } else {
            name = arg.left(2);
            if (arg.size() > 2)
                attached = arg.mid(2);
        }

        auto isOption = [&](const char* shortName, const char* longName) {
            return (shortName != nullptr && name == QLatin1String(shortName)) || name == QLatin1String(longName);
        };
        auto takeValue = [&](QString& value) {
            if (attached) {
                value = *attached;
                return true;
            }
            if (i + 1 >= arguments.size())
                return false;
            value = arguments[++i];
            return true;
        };

        if (isOption("-h", "--help") || isOption(nullptr, "--version") || isOption("-q", "--quiet")) {
            if (attached)
                return fail(QStringLiteral("option %1 takes no value").arg(name));
            if (name == QLatin1String("--version"))
                options.version = true;
            else if (isOption("-q", "--quiet"))
                options.quiet = true;
            else
                options.help = true;
            continue;
        }

        QString value;
        if (isOption("-o", "--output")) {
            if (!takeValue(value) || value.isEmpty())
                return fail(QStringLiteral("option %1 needs an output file").arg(name));
            options.output = value;
        } else if (isOption("-O", "--output-dir")) {
            if (!takeValue(value) || value.isEmpty())
                return fail(QStringLiteral("option %1 needs a folder").arg(name));
            options.outputDir = value;
        } else if (isOption("-s", "--size")) {
            if (!takeValue(value))
                return fail(QStringLiteral("option %1 needs a size").arg(name));
            if (!ParseSize(value, options))
                return fail(QStringLiteral("unknown size '%1' (expected 320x240, 160x120, original or WxH)").arg(value));
        } else if (isOption("-j", "--jobs")) {
            if (!takeValue(value))
                return fail(QStringLiteral("option %1 needs a number").arg(name));
            bool ok = false;
            const int jobs = value.toInt(&ok);
            if (!ok || jobs < 1 || jobs > 1024)
                return fail(QStringLiteral("unknown job count '%1' (expected 1 to 1024)").arg(value));
            options.jobs = jobs;
        } else if (isOption("-p", "--palette")) {
            if (!takeValue(value))
                return fail(QStringLiteral("option %1 needs a palette").arg(name));
            const auto palette = PaletteModeFromName(value.toStdString());
            if (!palette)
                return fail(QStringLiteral("unknown palette '%1' (expected tavo2, vga or tv)").arg(value));
            options.palette = *palette;
        } else if (isOption("-d", "--dither")) {
            if (!takeValue(value))
                return fail(QStringLiteral("option %1 needs a dither mode").arg(name));
            const auto dither = DitherModeFromName(value.toStdString());
            if (!dither)
                return fail(
                    QStringLiteral("unknown dither '%1' (expected none, floyd-steinberg or sierra-2-4a)").arg(value));
            options.dither = *dither;
        } else {
            return fail(QStringLiteral("unknown option '%1'").arg(arg));
        }
    }

    if (options.help || options.version)
        return {options, {}};
    if (options.inputs.isEmpty())
        return fail(QStringLiteral("no input file given"));
    if (!options.output.isEmpty() && !options.outputDir.isEmpty())
        return fail(QStringLiteral("options -o and -O cannot be used together"));
    if (!options.output.isEmpty() && options.inputs.size() > 1)
        return fail(QStringLiteral("option -o takes one input; use -O for several"));
    return {options, {}};
}

QString OutputPathFor(const Options& options, const QString& input)
{
    if (!options.output.isEmpty())
        return options.output;
    const QFileInfo in(input);
    const QString name = in.completeBaseName().isEmpty() ? in.fileName() : in.completeBaseName();
    const QString file = name + QStringLiteral(".bmp");
    if (!options.outputDir.isEmpty())
        return QDir(options.outputDir).filePath(file);
    return in.dir().filePath(file);
}

} // namespace zarvex::cli
