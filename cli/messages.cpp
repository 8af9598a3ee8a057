/*
 * Turns the results of argument checks, decoding, conversion and saving into the words the command
 * line tool shows, and writes text to a stream. Most functions return a fragment with no program
 * name and no newline; UsageErrorLine, ProgramLine and OutcomeLine wrap such a fragment into a
 * finished line for Print. File names pass through Printable as they enter a fragment, which is
 * why the wrappers add the fragment unchanged. Several of the functions return an empty text when
 * there is nothing to report. No state is kept between calls.
 */
#include "messages.h"

#include "options.h"

#include "imaging/palette_files.h"
#include "imaging/decoding.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace zarvex::cli {

// True when the whole text was accepted and flushed; main turns a false into exit status 1 for the
// help and version texts. An empty text succeeds if the flush does.
bool Print(std::FILE* stream, const QByteArray& text)
{
    // With an item size of 1 the result counts bytes, so a short write shows as a smaller number
    // than the text's size.
    const bool written = std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stream) ==
                         static_cast<std::size_t>(text.size());
    // The flush comes first in the condition so that it also runs after a short write. Its result
    // matters because stdio may buffer the text, and a full disk then shows up only here.
    return std::fflush(stream) == 0 && written;
}

// why is the middle of a sentence: it carries no final full stop or newline, as the hint about
// --help follows it.
QByteArray UsageErrorLine(const QByteArray& why) { return "zarvex-bitmap: " + why + "; see zarvex-bitmap --help\n"; }

QByteArray ProgramLine(const QByteArray& message) { return "zarvex-bitmap: " + message + '\n'; }

QByteArray VersionText() { return "zarvex-bitmap " ZARVEX_VERSION "\n"; }

QByteArray BinaryToTerminalText(const QByteArray& format)
{
    return "-o - would write binary " + format + " data to the terminal; redirect it or use -f h";
}

// An empty result means the folder can be used as far as state tells; main stops with a usage
// error on any other text.
QByteArray OutputFolderText(const QByteArray& folder, const PathState& state)
{
    if (state.exists && state.isFolder)
        return {};
    // state.error is looked at only when the path was not found to exist. A missing folder gets
    // fixed words, another error (a parent that may not be searched, say) the system's own.
    const QByteArray problem = state.exists                ? QByteArray("is not a folder")
                               : state.error == ENOENT ? QByteArray("does not exist")
                                                       : QByteArray(std::strerror(state.error));
    return "output folder " + Printable(folder) + " " + problem;
}

// Escapes input here but takes message as it is, so names inside message must have been through
// Printable already.
QByteArray OutcomeLine(const QByteArray& input, const QByteArray& message)
{
    return "zarvex-bitmap: " + Printable(input) + ": " + message + '\n';
}

// Gives "[3/12] name" for the third of twelve inputs. Unlike OutcomeLine it adds no newline, so
// ending or redrawing the line is left to the caller.
QByteArray ProgressText(std::size_t finished, std::size_t total, const QByteArray& input)
{
    return "[" + QByteArray::number(qulonglong(finished)) + "/" + QByteArray::number(qulonglong(total)) + "] " +
           Printable(input);
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of bytes, with its code point in
// code; 0 when the bytes there are not one (a stray continuation byte, an overlong or cut
// sequence, a surrogate, a byte of another encoding).
int Utf8SequenceAt(std::string_view bytes, char32_t& code)
{
    // bytes must not be empty; Printable's loop condition sees to that. The cast matters where
    // char is signed: a lead such as 0xE2 would be negative and pass the test for ASCII.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    int length = 0;
    // The second byte's range, narrower after some leads: that rules out overlong forms,
    // surrogates and code points past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // Leads start at C2 because C0 and C1 could only begin overlong forms of ASCII. The mask
        // keeps the lead's five payload bits; the longer forms below keep four and three.
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        // E0 followed by less than A0 would spell a code point below U+0800, which fits in two
        // bytes.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        // ED followed by A0 or more would spell U+D800 to U+DFFF, the surrogates.
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        // F0 followed by less than 90 would stay below U+10000, which fits in three bytes; F4
        // followed by more than 8F would pass U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // 80 to BF are continuation bytes, C0 and C1 overlong leads, and F5 to FF begin no valid
        // sequence.
        return 0;
    }
    // Must come before the loop, which reads up to length bytes without checking the end again.
    if (bytes.size() < static_cast<std::size_t>(length))
        return 0;
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(bytes[static_cast<std::size_t>(k)]);
        // The narrowed range applies to the second byte alone; later ones may be anything from 80
        // to BF. On a failure here code is left half built, so it has a meaning only when the
        // result is not 0.
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF))
            return 0;
        // Each continuation byte adds six bits: E2 80 AE goes from 0x2 to 0x80 to 0x202E.
        code = (code << 6) | (b & 0x3F);
    }
    return length;
}

// Characters that change what a terminal does or how it orders the rest of the line: the C0
// and C1 controls, DEL, and the Unicode marks, embeddings, overrides and isolates of
// bidirectional text, with which a name could show as another name.
bool IsControl(char32_t code)
{
    // DEL and the C1 controls adjoin, so 7F to 9F is one range. The argument is a decoded code
    // point, not a byte: U+009B arrives here as 0x9B although its UTF-8 form has two bytes.
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// Takes an unsigned char because a negative char would not give the byte's two hex digits.
void AppendEscaped(QByteArray& out, unsigned char b)
{
    switch (b) {
    case '\n': out += "\\n"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    // Padded to two digits, so that byte 7 gives \x07 and 0x9B gives \x9b.
    default: out += "\\x" + QByteArray::number(b, 16).rightJustified(2, '0');
    }
}

} // namespace

// Makes a name fit to stand within one line of terminal output. Well-formed UTF-8 is copied whole
// unless it is a control, and other bytes are judged one at a time. A backslash is copied
// unescaped, so the result is for reading and not for turning back into the name.
QByteArray Printable(const QByteArray& name)
{
    QByteArray out;
    // A starting size only: an escaped byte takes two or four characters, so out may grow past it.
    out.reserve(name.size());
    const std::string_view bytes(name.constData(), static_cast<std::size_t>(name.size()));
    // The step depends on what is found: a whole sequence, or one byte where none is well formed.
    // Either way at advances, so the loop ends.
    for (std::size_t at = 0; at < bytes.size();) {
        char32_t code = 0;
        const int length = Utf8SequenceAt(bytes.substr(at), code);
        if (length > 0) {
            // A control written in UTF-8 (U+009B is C2 9B, U+202E is E2 80 AE): each byte escaped.
            const std::string_view sequence = bytes.substr(at, static_cast<std::size_t>(length));
            if (IsControl(code))
                for (const char b : sequence)
                    AppendEscaped(out, static_cast<unsigned char>(b));
            else
                out.append(sequence.data(), static_cast<qsizetype>(sequence.size()));
            at += static_cast<std::size_t>(length);
            continue;
        }
        // A byte of no UTF-8 character: a name in Latin-1 or another 8-bit encoding. It stays as
        // the file system holds it, unless it lies in 0x80 to 0x9F: a terminal that reads 8-bit
        // characters takes such a byte for a C1 control (0x9B starts a control sequence, as
        // ESC [ does), while in UTF-8 it could only be a stray continuation byte, so the
        // escape loses nothing there.
        const auto b = static_cast<unsigned char>(bytes[at]);
        if (b >= 0x80 && b <= 0x9F)
            AppendEscaped(out, b);
        else
            out += static_cast<char>(b);
        // Just one byte is passed over, so a valid character right after a stray byte is still
        // recognised: in E9 C3 A9 the E9 stands alone and C3 A9 is read as one character.
        ++at;
    }
    return out;
}

// The two numbers follow the constants, but the example in parentheses is fixed text and has to be
// changed by hand along with kMaxImagePixels.
QByteArray SizeLimitText()
{
    return "W and H from 1 to " + QByteArray::number(kMaxTargetSide) + ", W x H at most " +
           QByteArray::number(kMaxImagePixels) + " pixels (16384 x 16384)";
}

// The switch has no default, so a compiler can warn when a new enumerator lacks its words; the
// last return covers a value outside the enumeration.
QByteArray SymbolProblemText(CIdentifierCheck check, const QString& name)
{
    switch (check) {
    case CIdentifierCheck::Ok:
        return {};
    case CIdentifierCheck::Empty:
        return "the name is empty";
    case CIdentifierCheck::BadCharacter:
        return "only A-Z, a-z, 0-9 and _ may be used";
    case CIdentifierCheck::StartsWithDigit:
        return "a name may not start with a digit";
    case CIdentifierCheck::ReservedUnderscore:
        return "names that start with _ or hold __ are reserved to the compiler";
    case CIdentifierCheck::TrailingUnderscore:
        // The name logo_ would give the macro LOGO__WIDTH, with the double underscore that is
        // reserved.
        return "a name may not end with _ (its macro " + name.toUpper().toLatin1() + "_WIDTH would hold __)";
    case CIdentifierCheck::ReservedWord:
        return "it is a keyword, a name of <stdint.h> or <stddef.h>, main or a predefined macro";
    case CIdentifierCheck::MacroClash:
        // For example, int32 would give INT32_WIDTH.
        return "its macro " + name.toUpper().toLatin1() + "_WIDTH is a name of <stdint.h>";
    }
    return {};
}

// value is the option's text as bytes, escaped for display; name is the string from which the
// macro in the reason is built. With Ok the sentence would end after the colon, so call it for a
// refused name.
QByteArray SymbolRefusedText(const QByteArray& value, CIdentifierCheck check, const QString& name)
{
    return "--symbol '" + Printable(value) + "' cannot name the array: " + SymbolProblemText(check, name);
}

namespace {

// The words for one kind of option value: what it is called, and the accepted values as listed in
// the messages.
struct ValueWords {
    const char* what;
    const char* expected;
};

const ValueWords& WordsFor(ValueKind kind)
{
    // Rows are found by the enumerator's number, so their order and count must match ValueKind.
    // The table is static because a reference into it is returned.
    static constexpr ValueWords kWords[] = {
        {"format", "bmp, png, bin, h or c"},
        {"size", "320x240, 160x120, original or WxH"},
        {"palette", "tavo2, vga or tv"},
        {"dither", "none, floyd-steinberg or sierra-2-4a"},
        {"job count", "1 to 1024"},
        {"transparent index", "0 to 255"},
    };
    return kWords[static_cast<int>(kind)];
}

} // namespace

QByteArray UnknownValueText(ValueKind kind, const QByteArray& value)
{
    const ValueWords& words = WordsFor(kind);
    // The first piece is made a QByteArray because two plain character pointers cannot be added.
    return QByteArray("unknown ") + words.what + " '" + Printable(value) + "' (expected " + words.expected + ")";
}

QByteArray OutOfRangeText(ValueKind kind, const QByteArray& value)
{
    // A size has two limits, one for a side and one for the pixel count, so its list of accepted
    // forms would not explain the refusal. Other kinds show their range: "job count '0' is out of
    // range (1 to 1024)".
    const QByteArray range = kind == ValueKind::Size ? SizeLimitText() : QByteArray(WordsFor(kind).expected);
    return QByteArray(WordsFor(kind).what) + " '" + Printable(value) + "' is out of range (" + range + ")";
}

QByteArray SizeOverLimitText(const QByteArray& value)
{
    return "size " + Printable(value) + " is over the limit (" + SizeLimitText() + ")";
}

QByteArray EmptyValueText(char option)
{
    return option == 'O' ? "option -O needs a folder" : "option -o needs an output file";
}

QByteArray UnknownOptionText(const QByteArray& shown) { return "unknown option '" + Printable(shown) + "'"; }

QByteArray AmbiguousOptionText(const QByteArray& name, const QByteArrayList& candidates)
{
    // Candidates come without dashes: the literal supplies the first pair and the separator the
    // others, so a and b give "(--a, --b)".
    return "option '--" + Printable(name) + "' is ambiguous (--" + candidates.join(", --") + ")";
}

// shown is inserted as it is, dashes included, as in the next two functions; UnknownOptionText
// escapes its text because that can be anything the user typed.
QByteArray GivenTwiceText(const QByteArray& shown) { return "option " + shown + " given twice"; }

QByteArray TakesNoValueText(const QByteArray& shown) { return "option " + shown + " takes no value"; }

QByteArray NeedsValueText(const QByteArray& shown, const char* valueName)
{
    return "option " + shown + " needs a value (" + valueName + ")";
}

// output is used for just one case, the export file without a palette extension.
QByteArray CombinationText(Combination combination, const QByteArray& output)
{
    // Asked of the palette code rather than written out here, so the messages follow the formats
    // it lists.
    const QByteArray extensions = PaletteFileExtensions().toLatin1();
    switch (combination) {
    case Combination::NoInput: return "no input file given";
    case Combination::OutputAndOutputDir: return "options -o and -O cannot be used together";
    case Combination::OutputWithInputs: return "option -o takes one input; use -O for several";
    case Combination::StandardInputWithoutOutput: return "standard input (-) needs -o FILE, or -o - for standard output";
    case Combination::StandardOutputWithoutFormat: return "standard output (-o -) needs -f bmp, png, bin, h or c";
    case Combination::SymbolWithInputs: return "--symbol names one array: give it with one INPUT";
    case Combination::StandardInputWithoutSymbol:
        return "standard input has no file name to name the array after; give one with --symbol NAME";
    case Combination::ExportWithInput: return "--export-palette takes no INPUT; it writes the palette to -o FILE";
    case Combination::ExportWithOutputDir: return "--export-palette writes one file: give -o FILE, not -O";
    case Combination::ExportWithFormat:
        return "--export-palette takes the format from FILE's extension (" + extensions + "), not -f";
    case Combination::ExportWithoutOutput: return "--export-palette needs -o FILE (" + extensions + ")";
    case Combination::ExportToStandardOutput:
        return "--export-palette needs -o FILE: standard output has no extension to choose the format";
    case Combination::ExportWithoutPaletteExtension:
        return "--export-palette: '" + Printable(output) + "' has no palette file extension (expected " + extensions + ")";
    }
    return {};
}

// Ok gives an empty text. Otherwise the switch picks a reason, and the last line sets it in one
// common sentence.
QByteArray DecodeFailureText(const DecodeResult& result)
{
    QByteArray reason;
    switch (result.status) {
    case DecodeStatus::Ok:
        return {};
    case DecodeStatus::NotFound: reason = "no such file"; break;
    case DecodeStatus::PermissionDenied: reason = "permission denied"; break;
    case DecodeStatus::IsFolder: reason = "is a folder"; break;
    case DecodeStatus::EmptyFile: reason = "empty file"; break;
    case DecodeStatus::ReadError:
        // A systemError of 0 means that no system error number is known, and strerror would then
        // describe a success.
        reason = result.systemError != 0 ? QByteArray(std::strerror(result.systemError)) : QByteArray("read error");
        break;
    case DecodeStatus::NotAPicture: reason = "not a picture the decoder reads"; break;
    case DecodeStatus::TooLarge:
        // A valid claimed size means the pixel limit was passed; without one the message speaks of
        // the byte limit. The shift by 20 turns bytes into MiB.
        reason = result.claimed.isValid()
                     ? "the picture claims " + QByteArray::number(result.claimed.width()) + " x " +
                           QByteArray::number(result.claimed.height()) + " pixels, over the limit of " +
                           QByteArray::number(kMaxImagePixels) + " pixels"
                     : "more than " + QByteArray::number(kMaxStreamBytes >> 20) + " MiB to read, over the limit";
        break;
    case DecodeStatus::Damaged: reason = "truncated or damaged data"; break;
    case DecodeStatus::TooManyScans: reason = "too many scans"; break;
    case DecodeStatus::OutOfMemory: reason = "out of memory"; break;
    case DecodeStatus::DrawingTooComplex: reason = "a drawing too complex to render"; break;
    case DecodeStatus::DrawingUnsupported: reason = "a drawing with text, dashed lines or embedded pictures"; break;
    case DecodeStatus::SideTooLongForReader:
        // claimed is used without a test here, so whoever sets this status must fill it in.
        reason = "a PNG of " + QByteArray::number(result.claimed.width()) + " x " +
                 QByteArray::number(result.claimed.height()) + " pixels of a kind (interlaced, 16-bit colour or " +
                 "alpha, or a transparent grey level) that is read only up to " +
                 QByteArray::number(kLongestSideForQtsPngReader) + " pixels a side";
        break;
    case DecodeStatus::ReaderUnavailable: {
        // The TIFF reader has its own load failure; other modules share that of the Qt formats.
        const ModuleProblem problem =
            result.module == ReaderModule::Tiff ? TiffFormatsFailure() : QtFormatsFailure();
        reason = "the reader of this kind of picture is in " + Printable(problem.module) +
                 ", which could not be loaded: " + Printable(problem.reason);
        break;
    }
    }
    return "File not found or invalid format (" + reason + ")";
}

// Names the place and the cause of a failed save. With -n, ConvertFile's saving step turns a write
// that failed with EEXIST into a skip before it would ask for this text.
QByteArray SaveFailureText(const QByteArray& output, const SaveResult& result)
{
    const QByteArray where = output == "-" ? QByteArray("to standard output") : Printable(output);
    switch (result.status) {
    case SaveStatus::Ok:
        return {};
    case SaveStatus::NoEncoder:
        // An empty format means that neither -f nor the file name gave one, so the advice is about
        // the name.
        if (result.format.isEmpty())
            return "cannot save " + where + ": the file name has no extension that names a format (such as .bmp, .png, "
                                            ".bin or .h; or give -f)";
        // A missing encoder may be due to image writers that did not load. A module name in the
        // problem tells that case from a format nobody writes, and must be tested before the plain
        // answer below.
        if (const ModuleProblem problem = QtFormatsFailure(); !problem.module.isEmpty())
            return "cannot save " + where + ": no encoder writes ." + Printable(result.format) +
                   " files (the image writers are in " + Printable(problem.module) +
                   ", which could not be loaded: " + Printable(problem.reason) + ")";
        return "cannot save " + where + ": no encoder writes ." + Printable(result.format) + " files";
    case SaveStatus::TooLarge:
        return "cannot save " + where + ": the image is too large for a " + result.format.toUpper() + " file";
    case SaveStatus::EmptyImage:
        return "cannot save " + where + ": there is no image to save";
    case SaveStatus::OutOfMemory:
        return "cannot save " + where + ": not enough memory to encode the image";
    // A failed write leaves the switch, since its cause is chosen separately below.
    case SaveStatus::WriteFailed:
        break;
    }
    // CauseToTell decides which of the recorded details is worth showing: the error number, the
    // library's message or neither. The last of these falls through to the general sentence at the
    // end.
    switch (CauseToTell(result)) {
    case WriteFailureCause::SystemError:
        return "cannot save " + where + ": " + std::strerror(result.systemError);
    case WriteFailureCause::LibraryWords:
        return "cannot save " + where + ": " + Printable(result.systemMessage.toUtf8());
    case WriteFailureCause::Incomplete:
        break;
    }
    return "cannot save " + where + ": the file could not be written completely (the disk may be full)";
}

QByteArray PaletteSaveFailureText(const QByteArray& output, const SaveResult& result)
{
    const QByteArray where = output == "-" ? QByteArray("to standard output") : Printable(output);
    // The shared text speaks of encoding an image, which does not fit a palette file; other
    // failures keep the shared words.
    if (result.status == SaveStatus::OutOfMemory)
        return "cannot save " + where + ": not enough memory to make the palette file";
    return SaveFailureText(output, result);
}

// itself separates an output that is its own input from one that is another input of the run.
QByteArray OutputIsInputText(const QByteArray& output, bool itself)
{
    return "the output " + Printable(output) + (itself ? " is the input itself; not overwritten"
                                                       : " is one of the inputs; not overwritten");
}

QByteArray OutputOfEarlierInputText(const QByteArray& output)
{
    return "the output " + Printable(output) + " is also that of an earlier input; not overwritten";
}

QByteArray ConversionFailureText(ConversionStatus status, int width, int height)
{
    // The size is the one converted to, not the source picture's, since the failures that show it
    // concern pictures or buffers of that size.
    const QByteArray size = QByteArray::number(width) + " x " + QByteArray::number(height);
    switch (status) {
    case ConversionStatus::Ok:
        return {};
    case ConversionStatus::NoSource:
        // The bare status converts to a DecodeResult with no further details, so a picture missing
        // at conversion reads like a decoding failure.
        return DecodeFailureText(DecodeStatus::NotAPicture);
    case ConversionStatus::SourceIncomplete: // the decoder's own result is reported instead
        return DecodeFailureText(DecodeStatus::Damaged);
    case ConversionStatus::ScaledCopyFailed:
    case ConversionStatus::IndexedImageFailed:
        // Both failures get the same words: the user can only choose another size, whichever of
        // the two pictures could not be made.
        return "cannot convert at " + size + ": a picture of that size cannot be made";
    case ConversionStatus::OutOfMemory:
        return "cannot convert at " + size + ": out of memory";
    case ConversionStatus::DitherMemoryFailed:
        return "not enough memory to dither at " + size;
    }
    return {};
}

// Used for a skip, not a failure. ConvertFile's saving step also gives it when the file appeared
// during the conversion.
QByteArray NoClobberSkipText(const QByteArray& output)
{
    return "the output " + Printable(output) + " exists; skipped (--no-clobber)";
}

} // namespace zarvex::cli
