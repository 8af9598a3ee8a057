#include "messages.h"

#include "options.h"

#include <cstring>

namespace zarvex::cli {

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

QByteArray NoClobberSkipText(const QByteArray& output)
{
    return "the output " + Printable(output) + " exists; skipped (--no-clobber)";
}

} // namespace zarvex::cli
