// The parts of a file name that choose an output's format and name what is made from a file:
// one split for the command line's bytes and the editor's text.

#include "imaging/encode.h"

#include <gtest/gtest.h>

namespace zarvex {
namespace {

// Each row is a path as the file system's bytes; the text form is those bytes read as UTF-8, as
// the editor and the C header's naming see them ("\xef\xbf\xbd" is U+FFFD, what an invalid byte
// reads as).
TEST(FileNamesTest, SplitsTheFileNameAtItsLastDot)
{
    const struct {
        const char* path;
        const char* fileName;
        const char* extension;     // of the bytes
        const char* baseName;      // of the bytes
        const char* outputStem;
        const char* textExtension; // of the text, as Latin-1
        const char* textBaseName;  // of the text, as UTF-8
    } cases[] = {
        {"name", "name", "", "name", "name", "", "name"},
        {"cat.png", "cat.png", "png", "cat", "cat", "png", "cat"},
        {"a.b.c", "a.b.c", "c", "a.b", "a.b", "c", "a.b"},
        {"a.", "a.", "", "a", "a", "", "a"},
        {"a..b", "a..b", "b", "a.", "a.", "b", "a."},
        // A leading dot is the extension's: ".bmp" names the BMP format; a name made from it
        // keeps the whole name, so that it is not an extension alone.
        {".x", ".x", "x", "", ".x", "x", ""},
        {".bmp", ".bmp", "bmp", "", ".bmp", "bmp", ""},
        {"dir.d/.png", ".png", "png", "", ".png", "png", ""},
        {"..png", "..png", "png", ".", ".", "png", "."},
        {".", ".", "", "", ".", "", ""},
        {"..", "..", "", ".", ".", "", "."},
        // A dot in a folder's name is no extension.
        {"dir.d/name", "name", "", "name", "name", "", "name"},
        {"pics/cat.photo.png", "cat.photo.png", "png", "cat.photo", "cat.photo", "png", "cat.photo"},
        {"dir/", "", "", "", "", "", ""},
        {"a.b/", "", "", "", "", "", ""},
        {"", "", "", "", "", "", ""},
        {"-", "-", "", "-", "-", "", "-"},
        // The extension is lowered, the base name kept as written.
        {"A.BMP", "A.BMP", "bmp", "A", "A", "bmp", "A"},
        {"assets/Logo.H", "Logo.H", "h", "Logo", "Logo", "h", "Logo"},
        // Bytes outside ASCII: kept as they are in bytes; as text, lowered as text and given in
        // Latin-1, where a character outside Latin-1 is "?".
        {"lat\xe9.png", "lat\xe9.png", "png", "lat\xe9", "lat\xe9", "png", "lat\xef\xbf\xbd"},
        {"a.\xff", "a.\xff", "\xff", "a", "a", "?", "a"},
        {"a.\xc3\x89X", "a.\xc3\x89X", "\xc3\x89x", "a", "a", "\xe9x", "a"},
        {"\xc3\x89.BMP", "\xc3\x89.BMP", "bmp", "\xc3\x89", "\xc3\x89", "bmp", "\xc3\x89"},
        {"a.\xe6\x97\xa5", "a.\xe6\x97\xa5", "\xe6\x97\xa5", "a", "a", "?", "a"},
        {"d\xff.x/n", "n", "", "n", "n", "", "n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QByteArray bytes(c.path);
        EXPECT_EQ(FileNameOf(bytes), QByteArray(c.fileName));
        EXPECT_EQ(ExtensionOf(bytes), QByteArray(c.extension));
        EXPECT_EQ(BaseNameOf(bytes), QByteArray(c.baseName));
        EXPECT_EQ(OutputStemOf(bytes), QByteArray(c.outputStem));

        const QString text = QString::fromUtf8(bytes);
        EXPECT_EQ(FileNameOf(text), QString::fromUtf8(c.fileName));
        EXPECT_EQ(ExtensionOf(text), QByteArray(c.textExtension));
        EXPECT_EQ(BaseNameOf(text), QString::fromUtf8(c.textBaseName));
    }
}

} // namespace
} // namespace zarvex
