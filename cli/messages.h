#pragma once

// The words of zarvex-bitmap: every sentence a user reads about an input, an output or a limit
// is made here, from the codes and data that the image layer and the conversion return.

#include "platform.h"

#include "conversion/conversion_job.h"
#include "imaging/encode.h"
#include "imaging/firmware_formats.h"
#include "imaging/image.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <cstdio>

namespace zarvex::cli {

// Writes all of text to stream; false when the stream refused it (a full disk, a closed pipe).
bool Print(std::FILE* stream, const QByteArray& text);

// "zarvex-bitmap: WHY; see zarvex-bitmap --help", a line for a usage error.
QByteArray UsageErrorLine(const QByteArray& why);

// "zarvex-bitmap: MESSAGE", a line about the run as a whole.
QByteArray ProgramLine(const QByteArray& message);

// What --version prints.
QByteArray VersionText();

// Why -o - refuses a terminal for a binary format.
QByteArray BinaryToTerminalText(const QByteArray& format);

// Why the -O folder cannot take the outputs, or nothing when it can.
QByteArray OutputFolderText(const QByteArray& folder, const PathState& state);

// "zarvex-bitmap: INPUT: MESSAGE", the line that reports one input's failure or skip.
QByteArray OutcomeLine(const QByteArray& input, const QByteArray& message);

// "[FINISHED/TOTAL] INPUT", the progress line.
QByteArray ProgressText(std::size_t finished, std::size_t total, const QByteArray& input);

// A name as the system holds it, for a message: its bytes as they are, except control
// characters, which are written as \n, \t, \r or \xHH (each byte of one written in UTF-8) so
// that one message stays one line and nothing reaches the terminal raw: the C0 and C1 controls
// (a newline, an escape, U+009B), DEL, the bidirectional marks and overrides (U+202E), and the
// bytes 0x80 to 0x9F that belong to no UTF-8 character, which a terminal of 8-bit characters
// takes for C1 controls.
QByteArray Printable(const QByteArray& name);

// The text that --help prints, with a row for every option of the parser's table.
QByteArray UsageText();

// The values that options take, for UnknownValueText.
enum class ValueKind { Format, Size, Palette, Dither, JobCount, TransparentIndex };

// "unknown palette 'VALUE' (expected tavo2, vga or tv)" and the like.
QByteArray UnknownValueText(ValueKind kind, const QByteArray& value);
// A value of the right form outside its range (a size of 0, a job count of 0 or 2000), with the
// range.
QByteArray OutOfRangeText(ValueKind kind, const QByteArray& value);

// Why -s refuses a size that no picture can have.
QByteArray SizeOverLimitText(const QByteArray& value);

// Why -o or -O (option 'o' or 'O') refuses an empty value.
QByteArray EmptyValueText(char option);

// The usage errors of reading an option; shown is the option as given: -s or --size.
QByteArray UnknownOptionText(const QByteArray& shown);
QByteArray AmbiguousOptionText(const QByteArray& name, const QByteArrayList& candidates);
QByteArray GivenTwiceText(const QByteArray& shown);
QByteArray TakesNoValueText(const QByteArray& shown);
QByteArray NeedsValueText(const QByteArray& shown, const char* valueName);

// Why --symbol refuses VALUE as the array's name.
QByteArray SymbolRefusedText(const QByteArray& value, CIdentifierCheck check, const QString& name);

// Options that cannot go together, or a rule of the command line that they break.
enum class Combination {
    NoInput,
    OutputAndOutputDir,
    OutputWithInputs,
    StandardInputWithoutOutput,
    StandardOutputWithoutFormat,
    SymbolWithInputs,
    StandardInputWithoutSymbol,
    ExportWithInput,
    ExportWithOutputDir,
    ExportWithFormat,
    ExportWithoutOutput,
    ExportToStandardOutput,
    ExportWithoutPaletteExtension,
};

// The usage error for combination; output is the -o file that some of them name.
QByteArray CombinationText(Combination combination, const QByteArray& output);

// "W and H below 67108864, W x H at most 268435456 pixels (16384 x 16384)"
QByteArray SizeLimitText();

// Why --symbol refuses a name.
QByteArray SymbolProblemText(CIdentifierCheck check, const QString& name);

// "File not found or invalid format (REASON)" for an input that could not be read.
QByteArray DecodeFailureText(const DecodeResult& result);

// "cannot save OUTPUT: REASON", the reason the system's own words where it gave them.
QByteArray SaveFailureText(const QByteArray& output, const SaveResult& result);
// The same for a palette file written by --export-palette.
QByteArray PaletteSaveFailureText(const QByteArray& output, const SaveResult& result);

// Why an output is not written over an input: it is this input itself, or another one.
QByteArray OutputIsInputText(const QByteArray& output, bool itself);

// Why an output is not written that an earlier input of the run writes.
QByteArray OutputOfEarlierInputText(const QByteArray& output);

// Why a conversion at width x height failed, for a status other than Ok.
QByteArray ConversionFailureText(ConversionStatus status, int width, int height);

// "the output OUTPUT exists; skipped (--no-clobber)"
QByteArray NoClobberSkipText(const QByteArray& output);

} // namespace zarvex::cli
