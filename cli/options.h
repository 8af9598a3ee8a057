#pragma once

#include "conversion/conversion_job.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zarvex::cli {

enum class SizeChoice { Fixed, Original };

struct Options {
    QStringList inputs;
    QString output;    // -o: the one output file
    QString outputDir; // -O: one output per input in this folder
    SizeChoice sizeChoice = SizeChoice::Fixed;
    int width = 160;
    int height = 120;
    PaletteMode palette = PaletteMode::Tavo2;
    DitherMode dither = DitherMode::None;
    int jobs = 0;      // -j: inputs converted at once; 0 means one per processor core
    bool quiet = false;
    bool help = false;
    bool version = false;
};

struct ParseResult {
    std::optional<Options> options; // set when the command line is valid
    QString error;                  // otherwise one line saying why
};

// Reads the arguments that follow the program name.
ParseResult ParseCommandLine(const QStringList& arguments);

// The text that --help prints.
QString UsageText();

// Where the output for input goes: the -o file, or NAME.bmp in the -O folder, or NAME.bmp beside
// the input, NAME being the input's file name without its extension.
QString OutputPathFor(const Options& options, const QString& input);

} // namespace zarvex::cli
