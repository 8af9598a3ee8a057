#pragma once

#include "conversion/conversion_job.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <optional>
#include <vector>

namespace zarvex::cli {

enum class SizeChoice { Fixed, Original };

// File names are kept as the bytes the system gave: a name need not be valid UTF-8, and a
// QString would lose what is not.
struct Options {
    QByteArrayList inputs; // "-" is standard input
    QByteArray output;     // -o: the one output file; "-" is standard output
    QByteArray outputDir;  // -O: one output per input in this folder
    QByteArray format;     // -f: "bmp", "png", "bin", "h" or "c"; empty: the output's extension decides
    QString symbol;        // --symbol: the C array's name; empty: made from the file name
    bool externHeader = false; // --extern: a .h output declares the array that a .c output defines
    SizeChoice sizeChoice = SizeChoice::Fixed;
    int width = 160;
    int height = 120;
    PaletteMode palette = PaletteMode::Tavo2;
    DitherMode dither = DitherMode::None;
    int jobs = 0;          // -j: inputs converted at once; 0 means one per processor core
    bool quiet = false;
    bool noClobber = false; // -n: an existing output is left alone
    bool help = false;
    bool version = false;
    std::optional<PaletteMode> exportPalette; // --export-palette: write this palette to -o, convert nothing
    std::optional<std::uint8_t> transparentIndex; // --transparent: the index of pixels of alpha below 128
};

struct ParseResult {
    std::optional<Options> options; // set when the command line is valid
    QByteArray error;               // otherwise one line saying why
};

// Reads the arguments that follow the program name, as GNU tools do: options and inputs in any
// order, bundled short options (-qj4), values attached (-s160x120, --size=160x120) or following,
// long options by any unambiguous prefix (--pal), and "--" to end the options.
ParseResult ParseCommandLine(const QByteArrayList& arguments);

// One row of the option table, for --help: the option's names, the name of its value (nullptr
// when it takes none) and its help text ("\n" starts a new line in the same column).
struct OptionHelp {
    char shortName; // 0: the option has a long name only
    const char* longName;
    const char* valueName;
    const char* help;
};

// The options in the order --help lists them, from the table the parser reads.
std::vector<OptionHelp> OptionHelpRows();

// What a shell offers for an option's value.
enum class ValueCompletion {
    None,   // no value, or one a shell cannot guess (a number, a name)
    Words,  // one of the words listed
    File,   // a file name
    Folder, // a folder's name
};

// One option as the shell completions see it, from the same table: its names, whether it takes
// a value, the first line of its help and what its value is.
struct OptionCompletion {
    char shortName; // 0: the option has a long name only
    QByteArray longName;
    bool takesValue;
    QByteArray summary;
    ValueCompletion value;
    QByteArrayList words; // for Words: the values the parser takes, in its own spelling
};

// The options in the order --help lists them, with their values' completions.
std::vector<OptionCompletion> OptionCompletions();

// Where the output for input goes: the -o file, or NAME.EXT in the -O folder, or NAME.EXT beside
// the input, NAME being the input's file name without its extension and EXT the -f format or bmp.
QByteArray OutputPathFor(const Options& options, const QByteArray& input);

// The format an output is written in: the -f format, or the output file's extension in lower
// case (empty when it has none).
QByteArray OutputFormatFor(const Options& options, const QByteArray& output);

// The largest target sides and size that -s accepts: those of the pictures that can be made.
inline constexpr std::int64_t kMaxTargetSide = (std::int64_t{1} << 26) - 1;

} // namespace zarvex::cli
