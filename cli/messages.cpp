#include "messages.h"

#include "options.h"

#include <cerrno>
#include <cstring>

namespace zarvex::cli {

bool Print(std::FILE* stream, const QByteArray& text)
{
    const bool written = std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stream) ==
                         static_cast<std::size_t>(text.size());
    return std::fflush(stream) == 0 && written;
}

QByteArray UsageErrorLine(const QByteArray& why) { return "zarvex-bitmap: " + why + "; see zarvex-bitmap --help\n"; }

QByteArray ProgramLine(const QByteArray& message) { return "zarvex-bitmap: " + message + '\n'; }

QByteArray VersionText() { return "zarvex-bitmap " ZARVEX_VERSION "\n"; }

QByteArray BinaryToTerminalText(const QByteArray& format)
{
    return "-o - would write binary " + format + " data to the terminal; redirect it or use -f h";
}

QByteArray OutputFolderText(const QByteArray& folder, const PathState& state)
{
    if (state.exists && state.isFolder)
        return {};
    const QByteArray problem = state.exists                ? QByteArray("is not a folder")
                               : state.error == ENOENT ? QByteArray("does not exist")
                                                       : QByteArray(std::strerror(state.error));
    return "output folder " + Printable(folder) + " " + problem;
}

QByteArray OutcomeLine(const QByteArray& input, const QByteArray& message)
{
    return "zarvex-bitmap: " + Printable(input) + ": " + message + '\n';
}

QByteArray ProgressText(std::size_t finished, std::size_t total, const QByteArray& input)
{
    return "[" + QByteArray::number(qulonglong(finished)) + "/" + QByteArray::number(qulonglong(total)) + "] " +
           Printable(input);
}

QByteArray Printable(const QByteArray& name)
{
    QByteArray out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        // C1 controls (U+0080 to U+009F) are written in UTF-8 as 0xC2 and a second byte.
        const bool c1 = b == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (b >= 0x20 && b != 0x7F && !c1) {
            out += static_cast<char>(b);
            continue;
        }
        switch (b) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\x" + QByteArray::number(b, 16).rightJustified(2, '0');
            if (c1)
                out += "\\x" + QByteArray::number(static_cast<unsigned char>(name[++i]), 16);
        }
    }
    return out;
}

QByteArray SizeLimitText()
{
    return "W and H from 1 to " + QByteArray::number(kMaxTargetSide) + ", W x H at most " +
           QByteArray::number(kMaxImagePixels) + " pixels (16384 x 16384)";
}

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
    case CIdentifierCheck::ReservedWord:
        return "it is a keyword, a name of <stdint.h> or <stddef.h>, main or a predefined macro";
    case CIdentifierCheck::MacroClash:
        return "its macro " + name.toUpper().toLatin1() + "_WIDTH is a name of <stdint.h>";
    }
    return {};
}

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
        reason = result.systemError != 0 ? QByteArray(std::strerror(result.systemError)) : QByteArray("read error");
        break;
    case DecodeStatus::NotAPicture: reason = "not a picture the decoder reads"; break;
    case DecodeStatus::TooLarge:
        reason = result.claimed.isValid()
                     ? "the picture claims " + QByteArray::number(result.claimed.width()) + " x " +
                           QByteArray::number(result.claimed.height()) + " pixels, over the limit of " +
                           QByteArray::number(kMaxImagePixels) + " pixels"
                     : "more than " + QByteArray::number(kMaxStreamBytes >> 20) + " MiB to read, over the limit";
        break;
    case DecodeStatus::Damaged: reason = "truncated or damaged data"; break;
    case DecodeStatus::TooManyScans: reason = "too many scans"; break;
    case DecodeStatus::OutOfMemory: reason = "out of memory"; break;
    }
    return "File not found or invalid format (" + reason + ")";
}

QByteArray SaveFailureText(const QByteArray& output, const SaveResult& result)
{
    const QByteArray where = output == "-" ? QByteArray("to standard output") : Printable(output);
    switch (result.status) {
    case SaveStatus::Ok:
        return {};
    case SaveStatus::NoEncoder:
        return "cannot save " + where + ": no encoder writes files of that extension";
    case SaveStatus::WriteFailed:
        if (result.systemError != 0)
            return "cannot save " + where + ": " + std::strerror(result.systemError);
        break;
    case SaveStatus::TooLarge:
    case SaveStatus::EmptyImage:
        break;
    }
    return "cannot save " + where + ": " + Printable(result.reason.toUtf8());
}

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
    const QByteArray size = QByteArray::number(width) + " x " + QByteArray::number(height);
    switch (status) {
    case ConversionStatus::Ok:
        return {};
    case ConversionStatus::NoSource:
        return DecodeFailureText(DecodeStatus::NotAPicture);
    case ConversionStatus::ScaledCopyFailed:
    case ConversionStatus::IndexedImageFailed:
        return "cannot convert at " + size + ": a picture of that size cannot be made";
    case ConversionStatus::OutOfMemory:
        return "cannot convert at " + size + ": out of memory";
    case ConversionStatus::DitherMemoryFailed:
        return "not enough memory to dither at " + size;
    }
    return {};
}

QByteArray NoClobberSkipText(const QByteArray& output)
{
    return "the output " + Printable(output) + " exists; skipped (--no-clobber)";
}

} // namespace zarvex::cli
