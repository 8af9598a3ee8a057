// Names printed back in messages: the bytes the file system holds, but for every character that
// would make a terminal act or reorder the line, which is escaped.

#include "cli/messages.h"

#include <gtest/gtest.h>

namespace zarvex::cli {
namespace {

struct NameCase {
    const char* label;
    QByteArray name;
    QByteArray printed;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class PrintableTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PrintableTest, EscapesControlsAndKeepsEveryOtherByte)
{
    EXPECT_EQ(Printable(GetParam().name), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PrintableTest,
    ::testing::Values(
        NameCase{"PlainAsciiStaysAsItIs", "photo 1.png", "photo 1.png"},
        NameCase{"NewlineTabAndReturnGetTheirLetters", "a\nb\tc\rd", "a\\nb\\tc\\rd"},
        NameCase{"EscapeAndDeleteAreWrittenInHex", QByteArray("\x1b[2J\x7f", 5), "\\x1b[2J\\x7f"},
        NameCase{"AnEmbeddedZeroIsWrittenInHex", QByteArray("a\0b", 3), "a\\x00b"},
        NameCase{"TheC1CsiInUtf8IsEscapedByteByByte", "a\xc2\x9b" "31m", "a\\xc2\\x9b31m"},
        NameCase{"TheNextLineControlInUtf8IsEscaped", "a\xc2\x85z", "a\\xc2\\x85z"},
        NameCase{"ALoneCsiByteIsEscapedForTerminalsOfEightBitCharacters", "a\x9b" "31m", "a\\x9b31m"},
        NameCase{"EveryLoneByteFrom80To9FIsEscaped", "\x80\x8d\x9f", "\\x80\\x8d\\x9f"},
        NameCase{"ARightToLeftOverrideIsEscaped", "evil\xe2\x80\xaegnp.exe", "evil\\xe2\\x80\\xaegnp.exe"},
        NameCase{"EmbeddingsAndTheOtherOverrideAreEscaped", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
                 "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
        NameCase{"IsolatesAreEscaped", "\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
        NameCase{"DirectionMarksAndTheArabicLetterMarkAreEscaped", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
                 "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"},
        // Characters whose continuation bytes lie in 0x80 to 0x9F are characters, not controls.
        NameCase{"Utf8LettersStayEvenWithBytesFrom80To9F", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xd0\x9b", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xd0\x9b"},
        NameCase{"NeighboursOfTheBidirectionalControlsStay", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
                 "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
        NameCase{"FourByteCharactersStay", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        NameCase{"Latin1BytesStayAsTheFileSystemHoldsThem", "lat\xe9 \xff\xa0", "lat\xe9 \xff\xa0"},
        // Not UTF-8 (an overlong form, a cut sequence): its bytes are taken one by one.
        NameCase{"AnOverlongCsiIsNoCharacterButItsLowByteIsEscaped", "\xc0\x9b", "\xc0\\x9b"},
        NameCase{"ACutSequenceKeepsItsLeadAndEscapesWhatLooksLikeAControl", "\xe2\x80", "\xe2\\x80"},
        NameCase{"AnEncodedSurrogateIsNoCharacter", "\xed\xa0\x80", "\xed\xa0\\x80"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

} // namespace
} // namespace zarvex::cli
