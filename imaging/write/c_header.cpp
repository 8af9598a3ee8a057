#include "c_header.h"

#include "buffered_writer.h"
#include "imaging/encode.h"

#include <QBuffer>
#include <QIODevice>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <cstdint>

namespace zarvex {

namespace {

// Words a header's array may not be called: the keywords of C and C++, the names that
// <stdint.h> and <stddef.h> declare or define (a firmware file includes both), main (which C++
// forbids as a variable at namespace scope) and the bare names GCC predefines as macros in its
// default GNU modes on common hosts.
const QSet<QString>& ReservedNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const char* word : {
                 // C, up to C23
                 "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else",
                 "enum", "extern", "float", "for", "goto", "if", "inline", "int", "long", "register",
                 "restrict", "return", "short", "signed", "sizeof", "static", "struct", "switch", "typedef",
                 "union", "unsigned", "void", "volatile", "while", "alignas", "alignof", "bool", "constexpr",
                 "false", "nullptr", "static_assert", "thread_local", "true", "typeof", "typeof_unqual",
                 // C++, for firmware built as C++
                 "and", "and_eq", "asm", "bitand", "bitor", "catch", "char8_t", "char16_t", "char32_t",
                 "class", "compl", "concept", "consteval", "constinit", "const_cast", "co_await",
                 "co_return", "co_yield", "decltype", "delete", "dynamic_cast", "explicit", "export",
                 "friend", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "operator", "or",
                 "or_eq", "private", "protected", "public", "reinterpret_cast", "requires", "static_cast",
                 "template", "this", "throw", "try", "typeid", "typename", "using", "virtual", "wchar_t",
                 "xor", "xor_eq", "main",
                 // the types of <stdint.h>, which the header includes
                 "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t",
                 "int_least8_t", "int_least16_t", "int_least32_t", "int_least64_t", "uint_least8_t",
                 "uint_least16_t", "uint_least32_t", "uint_least64_t", "int_fast8_t", "int_fast16_t",
                 "int_fast32_t", "int_fast64_t", "uint_fast8_t", "uint_fast16_t", "uint_fast32_t",
                 "uint_fast64_t", "intptr_t", "uintptr_t", "intmax_t", "uintmax_t",
                 // the macros of <stdint.h> that the patterns below do not cover, and <stddef.h>
                 "PTRDIFF_MIN", "PTRDIFF_MAX", "PTRDIFF_WIDTH", "SIZE_MAX", "SIZE_WIDTH", "SIG_ATOMIC_MIN",
                 "SIG_ATOMIC_MAX", "SIG_ATOMIC_WIDTH", "WCHAR_MIN", "WCHAR_MAX", "WCHAR_WIDTH", "WINT_MIN",
                 "WINT_MAX", "WINT_WIDTH", "size_t", "ptrdiff_t", "max_align_t", "nullptr_t", "NULL",
                 "offsetof", "unreachable",
                 // predefined by GCC outside its strict ISO modes
                 "linux", "unix", "i386", "sun", "sparc", "mips", "vax"})
            set.insert(QString::fromLatin1(word));
        return set;
    }();
    return names;
}

// The macros of <stdint.h> follow patterns: INT8_MAX, UINT_LEAST16_MIN, INTMAX_C, INT32_WIDTH.
// C reserves every name of those patterns for the header to come.
bool IsStdintMacroName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^U?INT[A-Z0-9_]*_(MAX|MIN|C|WIDTH)$"));
    return pattern.match(name).hasMatch();
}

// The outputs' macros are the identifier in upper case followed by _WIDTH, _HEIGHT, _ATTRIBUTE
// and _BITMAP_H: that prefix must not make a width macro that <stdint.h> defines (INT8 would give
// INT8_WIDTH, SIZE would give SIZE_WIDTH); no macro of <stdint.h> ends in any of the others.
bool MacrosClash(const QString& identifier)
{
    static const QSet<QString> prefixes = [] {
        QSet<QString> set;
        for (const char* sign : {"INT", "UINT"}) {
            for (const char* kind : {"", "_LEAST", "_FAST"})
                for (const char* bits : {"8", "16", "32", "64"})
                    set.insert(QString::fromLatin1(sign) + QLatin1String(kind) + QLatin1String(bits));
            set.insert(QString::fromLatin1(sign) + QStringLiteral("PTR"));
            set.insert(QString::fromLatin1(sign) + QStringLiteral("MAX"));
        }
        for (const char* name : {"PTRDIFF", "SIZE", "SIG_ATOMIC", "WCHAR", "WINT"})
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    return prefixes.contains(identifier.toUpper());
}

bool IsLetter(char32_t u) { return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); }
bool IsDigit(char32_t u) { return u >= '0' && u <= '9'; }

// A name for a comment: letters, digits and a few harmless marks; anything else, "*/" in
// particular, becomes "_".
QByteArray CommentSafe(const QString& name)
{
    QByteArray out;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                          u == '-' || u == '_' || u == '.' || u == '+' || u == ' ';
        out.append(keep ? static_cast<char>(u) : '_');
    }
    return out;
}

// The prefix of the defines and the guard: the identifier in upper case, never starting with
// "_" (an underscore and a capital letter are reserved to the compiler).
QByteArray MacroPrefixFor(const QString& identifier)
{
    QByteArray prefix = identifier.toUpper().toLatin1();
    if (prefix.startsWith('_'))
        prefix.prepend("BITMAP");
    return prefix;
}

std::uint64_t IndexCount(const IndexedImage& image)
{
    return static_cast<std::uint64_t>(image.Width()) * static_cast<std::uint64_t>(image.Height());
}

// The element count as a literal: on a target with a 16-bit int, WIDTH * HEIGHT could overflow.
QByteArray CountText(const IndexedImage& image)
{
    return QByteArray::number(static_cast<qulonglong>(IndexCount(image)));
}

// The comment that opens every C output: what the bytes are and how they were made.
QByteArray CComment(const IndexedImage& image, const QByteArray& name, const EncodeDetails& details)
{
    const QByteArray width = QByteArray::number(image.Width());
    const QByteArray height = QByteArray::number(image.Height());
    QByteArray head;
    head += "/* " + name + ": a " + width + " x " + height + " bitmap for a Zarvex board, one palette index a\n";
    head += " * pixel, the top row first, " + width + " bytes a row.\n";
    head += " * Palette: " + (details.palette.isEmpty() ? QByteArray("not recorded") : CommentSafe(details.palette)) +
            ". Dither: " + (details.dither.isEmpty() ? QByteArray("not recorded") : CommentSafe(details.dither)) +
            ".\n";
    head += " * Generated file: convert the picture again rather than editing it. */\n";
    return head;
}

// The guard, the include and the size defines of a header.
QByteArray CHeaderOpening(const IndexedImage& image, const QByteArray& macro)
{
    QByteArray head;
    head += "#ifndef " + macro + "_BITMAP_H\n";
    head += "#define " + macro + "_BITMAP_H\n\n";
    head += "#include <stdint.h>\n\n";
    head += "#define " + macro + "_WIDTH " + QByteArray::number(image.Width()) + "\n";
    head += "#define " + macro + "_HEIGHT " + QByteArray::number(image.Height()) + "\n\n";
    return head;
}

// Where the array goes in the firmware's memory: nothing unless the build defines the macro for
// every picture (ZARVEX_BITMAP_ATTRIBUTE) or for this one (NAME_ATTRIBUTE), as PROGMEM for AVR
// flash or a section attribute. Both are guarded, so that a definition before the include wins.
QByteArray PlacementHook(const QByteArray& macro)
{
    return "#ifndef ZARVEX_BITMAP_ATTRIBUTE\n"
           "#define ZARVEX_BITMAP_ATTRIBUTE\n"
           "#endif\n"
           "#ifndef " + macro + "_ATTRIBUTE\n"
           "#define " + macro + "_ATTRIBUTE ZARVEX_BITMAP_ATTRIBUTE\n"
           "#endif\n\n";
}

// `extern const uint8_t NAME[N];` with C linkage for C++, so that C and C++ files share the one
// array that the .c output defines.
QByteArray ExternDeclaration(const IndexedImage& image, const QByteArray& name, const QByteArray& size)
{
    return "#ifdef __cplusplus\n"
           "extern \"C\" {\n"
           "#endif\n"
           "extern const uint8_t " + name + "[" + CountText(image) + "]; /* " + size + " */\n"
           "#ifdef __cplusplus\n"
           "}\n"
           "#endif\n";
}

// The array's opening line: storage, type, name, count, hook and what the count is.
QByteArray ArrayOpening(const IndexedImage& image, const QByteArray& storage, const QByteArray& name,
                        const QByteArray& macro, const QByteArray& size)
{
    return storage + "const uint8_t " + name + "[" + CountText(image) + "] " + macro + "_ATTRIBUTE = { /* " + size +
           " */\n";
}

// What the count is, in a header: the product of its defines.
QByteArray SizeInMacros(const QByteArray& macro) { return macro + "_WIDTH * " + macro + "_HEIGHT"; }

// Each byte value as an element of the array, "0xNN" in lower-case hex.
constexpr auto kElementTexts = [] {
    constexpr char hex[] = "0123456789abcdef";
    std::array<std::array<char, 4>, 256> texts{};
    for (std::size_t v = 0; v < texts.size(); ++v)
        texts[v] = {'0', 'x', hex[v >> 4], hex[v & 0xF]};
    return texts;
}();

// The array's elements, 16 to a line, each line indented by four spaces and ended by "," but
// the last. The text is made in place in the writer's block, a piece of a row at a time.
void WriteArrayElements(BufferedWriter& out, const IndexedImage& image)
{
    constexpr std::uint64_t kPerLine = 16;
    constexpr int kPiecePixels = 4096;
    constexpr std::size_t kMostBytesPerPixel = 10; // "    0xNN,\n"
    const std::uint64_t count = IndexCount(image);
    std::uint64_t written = 0;
    char spare[kPiecePixels * kMostBytesPerPixel]; // for a writer that has no block
    for (int y = 0; y < image.Height(); ++y) {
        const std::uint8_t* row = image.RowBytes(y);
        for (int x = 0; x < image.Width();) {
            const int n = std::min(kPiecePixels, image.Width() - x);
            char* const reserved = out.Reserve(static_cast<std::size_t>(n) * kMostBytesPerPixel);
            char* const begin = reserved != nullptr ? reserved : spare;
            char* at = begin;
            for (const int end = x + n; x < end; ++x) {
                if (written % kPerLine == 0)
                    at = std::copy_n("    ", 4, at);
                at = std::copy_n(kElementTexts[row[x]].data(), 4, at);
                ++written;
                if (written == count)
                    *at++ = '\n';
                else
                    at = std::copy_n(written % kPerLine == 0 ? ",\n" : ", ", 2, at);
            }
            const auto made = static_cast<std::size_t>(at - begin);
            if (reserved != nullptr)
                out.Commit(made);
            else
                out.Append(spare, made);
        }
    }
}

} // namespace

bool WriteCHeader(QIODevice& device, const IndexedImage& image, const QString& identifier,
                  const EncodeDetails& details)
{
    const QByteArray name = identifier.toLatin1();
    const QByteArray macro = MacroPrefixFor(identifier);
    const QByteArray guardEnd = "#endif /* " + macro + "_BITMAP_H */\n";
    const QByteArray head = CComment(image, name, details) + CHeaderOpening(image, macro);
    if (details.declarationOnly)
        return WriteAll(device, head + ExternDeclaration(image, name, SizeInMacros(macro)) + '\n' + guardEnd);
    BufferedWriter out(device);
    out.Append(head + PlacementHook(macro) + ArrayOpening(image, "static ", name, macro, SizeInMacros(macro)));
    WriteArrayElements(out, image);
    out.Append("};\n\n" + guardEnd);
    return out.Finish();
}

bool WriteCSource(QIODevice& device, const IndexedImage& image, const QString& identifier,
                  const EncodeDetails& details)
{
    const QByteArray name = identifier.toLatin1();
    const QByteArray macro = MacroPrefixFor(identifier);
    // The declaration before the definition gives it external linkage also where the file is
    // compiled as C++ (where a const object at namespace scope would otherwise be internal), and
    // the same C linkage as the declaring header's.
    const QByteArray size = QByteArray::number(image.Width()) + " x " + QByteArray::number(image.Height());
    const QByteArray head = CComment(image, name, details) + "#include <stdint.h>\n\n" + PlacementHook(macro) +
                            ExternDeclaration(image, name, size) + '\n' + ArrayOpening(image, {}, name, macro, size);
    BufferedWriter out(device);
    out.Append(head);
    WriteArrayElements(out, image);
    out.Append("};\n");
    return out.Finish();
}

CIdentifierCheck CheckCIdentifier(const QString& name)
{
    if (name.isEmpty())
        return CIdentifierCheck::Empty;
    for (const QChar c : name)
        if (!IsLetter(c.unicode()) && !IsDigit(c.unicode()) && c != QLatin1Char('_'))
            return CIdentifierCheck::BadCharacter;
    if (IsDigit(name.front().unicode()))
        return CIdentifierCheck::StartsWithDigit;
    // At file scope C reserves every name that starts with "_", and C++ every name with "__".
    if (name.front() == QLatin1Char('_') || name.contains(QStringLiteral("__")))
        return CIdentifierCheck::ReservedUnderscore;
    if (name.back() == QLatin1Char('_'))
        return CIdentifierCheck::TrailingUnderscore;
    if (ReservedNames().contains(name) || IsStdintMacroName(name))
        return CIdentifierCheck::ReservedWord;
    if (MacrosClash(name))
        return CIdentifierCheck::MacroClash;
    return CIdentifierCheck::Ok;
}

QString CIdentifierFor(const QString& path)
{
    const QString base = BaseNameOf(path);

    // Every other character becomes "_", and a run of them one "_": no name then holds "__".
    QString id;
    for (const char32_t u : base.toUcs4()) {
        const bool keep = IsLetter(u) || IsDigit(u);
        if (keep)
            id += QChar(static_cast<char16_t>(u));
        else if (!id.endsWith(QLatin1Char('_')))
            id += QLatin1Char('_');
    }
    // Nor at either end: a leading one is reserved, a trailing one would make NAME__WIDTH.
    if (id.startsWith(QLatin1Char('_')))
        id.remove(0, 1);
    if (id.endsWith(QLatin1Char('_')))
        id.chop(1);
    if (id.isEmpty())
        return QStringLiteral("bitmap");
    if (IsDigit(id.front().unicode()))
        id.prepend(QStringLiteral("bitmap_"));
    if (CheckCIdentifier(id) != CIdentifierCheck::Ok)
        id += QStringLiteral("_bitmap");
    return id;
}

namespace {

using CWriter = bool (*)(QIODevice&, const IndexedImage&, const QString&, const EncodeDetails&);

QByteArray EncodeWith(CWriter write, const IndexedImage& image, const QString& identifier,
                      const EncodeDetails& details)
{
    if (image.IsNull())
        return {};
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!write(buffer, image, identifier, details))
        return {};
    return out;
}

} // namespace

QByteArray EncodeCHeader(const IndexedImage& image, const QString& identifier, const EncodeDetails& details)
{
    return EncodeWith(WriteCHeader, image, identifier, details);
}

QByteArray EncodeCSource(const IndexedImage& image, const QString& identifier, const EncodeDetails& details)
{
    return EncodeWith(WriteCSource, image, identifier, details);
}

} // namespace zarvex
