// The text of --help, fitted to the terminal: one of the sentences that messages.h declares, in
// a file of its own with the wrapping that only it needs.

#include "messages.h"

#include "options.h"

namespace zarvex::cli {

namespace {

// --help fits a standard terminal of 80 columns without its last one, where some terminals
// wrap a line that fills it.
constexpr qsizetype kHelpWidth = 79;

// Breaks line at spaces into lines of at most width columns, each further line starting at
// column indent. A word longer than a line stays whole.
QByteArray WrapLine(QByteArray line, qsizetype width, qsizetype indent)
{
    QByteArray wrapped;
    while (line.size() > width) {
        // The columns of a row (a value list and its default) part at their wider gap.
        qsizetype cut = line.lastIndexOf("  ", width);
        if (cut <= indent)
            cut = line.lastIndexOf(' ', width);
        if (cut <= indent)
            cut = line.indexOf(' ', width);
        if (cut < 0)
            break;
        qsizetype end = cut;
        while (end > 0 && line[end - 1] == ' ')
            --end;
        qsizetype next = cut;
        while (next < line.size() && line[next] == ' ')
            ++next;
        if (next == line.size()) {
            line.truncate(end);
            break;
        }
        wrapped += line.left(end) + '\n';
        line = QByteArray(indent, ' ') + line.mid(next);
    }
    return wrapped + line;
}

// The column where a line's text starts, for the lines that continue it: after the first run
// of two or more spaces that follows its first word (the option or the name that a row of a
// table begins with), or else its own indentation.
qsizetype TextColumn(const QByteArray& line)
{
    qsizetype lead = 0;
    while (lead < line.size() && line[lead] == ' ')
        ++lead;
    const qsizetype gap = line.indexOf("  ", lead);
    if (gap < 0)
        return lead;
    qsizetype column = gap;
    while (column < line.size() && line[column] == ' ')
        ++column;
    return column < kHelpWidth / 2 ? column : lead;
}

// Every line of text within kHelpWidth columns, continued under its own text.
QByteArray WrapText(const QByteArray& text)
{
    QByteArrayList lines = text.split('\n');
    for (QByteArray& line : lines)
        line = WrapLine(line, kHelpWidth, TextColumn(line));
    return lines.join('\n');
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
    for (const OptionHelp& row : OptionHelpRows()) {
        QByteArray line = row.shortName != 0 ? QByteArray("  -") + row.shortName + ", " : QByteArray("      ");
        line += QByteArray("--") + row.longName;
        if (row.valueName != nullptr)
            line += QByteArray(" ") + row.valueName;
        // An option too long for its column has its text on the next line. The text flows
        // under the column, its line breaks no more than places where it may break.
        QByteArray entry = line.size() < kColumn - 1 ? line.leftJustified(kColumn - 1) + ' ' : QByteArray(kColumn, ' ');
        entry = WrapLine(entry + QByteArray(row.help).replace('\n', ' '), kHelpWidth, kColumn);
        text += (line.size() < kColumn - 1 ? entry : line + '\n' + entry) + '\n';
    }
    // Each paragraph and each row of a table is one line here; WrapText fits it to the terminal.
    text += "  --                       ends the options (an INPUT may start with a dash)\n"
            "\n"
            "Short options may be bundled (-qj4), values attached (-s160x120, --size=160x120) and long "
            "options shortened to any unambiguous prefix (--pal tv).\n"
            "Sizes: " + SizeLimitText() + ".\n"
            "\n"
            "Without -o or -O each output is NAME.bmp beside its input. An input is never overwritten, and "
            "two inputs that would write the same file are refused before any output is written. The "
            "format is -f's, or else the output file's extension's:\n"
            "  .bmp   8-bit BMP: the colour table is the hardware palette, the pixels its indices\n"
            "  .png   8-bit indexed PNG: all 256 palette entries in order, the pixels the indices\n"
            "  .bin   the raw indices: top row first, WIDTH bytes a row, no padding, no header\n"
            "  .h     C header: NAME_WIDTH, NAME_HEIGHT and a static const uint8_t array of the\n"
            "         indices, named by --symbol or from the file name; its comment gives palette\n"
            "         and dither. With --extern it only declares the array (extern)\n"
            "  .c     C source: the one definition of the array, for the --extern header\n"
            "An array's definition ends in NAME_ATTRIBUTE, which is ZARVEX_BITMAP_ATTRIBUTE\n"
            "unless defined, which is empty unless defined: define it to place the arrays,\n"
            "as -DZARVEX_BITMAP_ATTRIBUTE=PROGMEM puts them in AVR flash.\n"
            "Other extensions go to the image writer that lists them, which may not keep the indices.\n"
            "\n"
            "A failed input is one line on standard error:\n"
            "  zarvex-bitmap: INPUT: File not found or invalid format (REASON)\n"
            "Exit status: 0 when every input converted or was skipped, 1 when any failed, 2 for a usage "
            "error.\n";
    return WrapText(text);
}

} // namespace zarvex::cli
