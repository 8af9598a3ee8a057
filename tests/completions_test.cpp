// The shell completions that the build makes from the option table, run by the shells that
// read them: bash with bash-completion's helpers, and an interactive zsh on a pseudo-terminal.

#include "cli/options.h"
#include "run_command.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <string>

namespace zarvex {
namespace {

using testing::CommandResult;
using testing::ReadBytes;
using testing::RunCommand;
using testing::WriteBytes;

// A tool that is absent is passed in by the build as an empty path, which the tests turn into a
// skip instead of a failure. The two script paths are joined from adjacent string literals, so
// ZARVEX_COMPLETIONS_DIR has to expand to a literal.
const QString kBash = QStringLiteral(ZARVEX_TEST_BASH);
const QString kBashCompletion = QStringLiteral(ZARVEX_TEST_BASH_COMPLETION);
const QString kZsh = QStringLiteral(ZARVEX_TEST_ZSH);
const QString kBashScript = QStringLiteral(ZARVEX_COMPLETIONS_DIR "/zarvex-bitmap");
const QString kZshScript = QStringLiteral(ZARVEX_COMPLETIONS_DIR "/_zarvex-bitmap");

struct BashCase {
    const char* label;
    // An empty last word means the cursor stands after a space, with nothing typed yet.
    QStringList words; // as bash splits the line, the word being completed last
    // The order is free, since the test sorts both lists; an empty list demands that nothing is
    // offered.
    QStringList offered;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const BashCase& c, std::ostream* os) { *os << c.label; }

class BashCompletionTest : public ::testing::TestWithParam<BashCase> {};

// What bash offers for a command line, in a folder that holds a picture and a folder.
TEST_P(BashCompletionTest, OffersWhatTheOptionTakes)
{
    if (kBash.isEmpty() || kBashCompletion.isEmpty())
        GTEST_SKIP() << "bash or bash-completion is not installed (Debian: bash-completion)";
    QTemporaryDir dir;
    WriteBytes(dir.filePath(QStringLiteral("cat.png")), "x");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("pics")));

    QString words;
    // Each word is quoted on its own so that an empty one still becomes an array element: {"-p",
    // ""} has to give three elements with the command name, and so COMP_CWORD 2.
    for (const QString& word : GetParam().words)
        words += QLatin1Char(' ') + testing::ShellQuote(word);
    // Sets by hand the variables that bash fills in before it calls a completion function, then
    // passes the command, the current word and the previous word as bash would. For {"--palette",
    // "=", ""} the joined line "zarvex-bitmap --palette = " shrinks to "zarvex-bitmap --palette=",
    // and COMP_POINT is 24, its end. The three-argument arg() replaces all markers in one pass, so
    // a "%1" inside a path or word is left alone.
    const QString script = QStringLiteral(
        "source %1\n"
        "source %2\n"
        "COMP_WORDS=(zarvex-bitmap%3)\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
        "COMP_LINE=${COMP_LINE// = /=}\n" // bash splits --palette=vga at the "=", with no spaces
        "COMP_POINT=${#COMP_LINE}\n"
        "_zarvex_bitmap zarvex-bitmap \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n")
                               .arg(testing::ShellQuote(kBashCompletion), testing::ShellQuote(kBashScript), words);
    // The script gets a folder of its own: beside cat.png it would be offered as a file too.
    QTemporaryDir scriptDir;
    const QString scriptFile = scriptDir.filePath(QStringLiteral("complete.sh"));
    WriteBytes(scriptFile, script.toUtf8());
    const CommandResult r = RunCommand(kBash, {QStringLiteral("--norc"), scriptFile}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // With an empty COMPREPLY printf still writes one blank line; skipping empty parts turns that
    // into the empty list that NothingForAJobCount expects.
    QStringList offered = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList expected = GetParam().offered;
    expected.sort();
    offered.sort();
    EXPECT_EQ(offered.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString())
        << r.err.toStdString();
}

// The labels become test names, so they must be unique and hold only letters, digits and
// underscores. After "--" a "-" is the start of a file name, and no file in the folder begins so,
// hence the empty list there.
INSTANTIATE_TEST_SUITE_P(
    Lines, BashCompletionTest,
    ::testing::Values(
        BashCase{"PalettesAfterShortP", {"-p", ""}, {"tavo2", "vga", "tv"}},
        BashCase{"PalettesStartingWithAPrefix", {"--palette", "t"}, {"tavo2", "tv"}},
        BashCase{"PalettesAfterAnEqualsSign", {"--palette", "=", ""}, {"tavo2", "vga", "tv"}},
        BashCase{"PalettesToExport", {"--export-palette", ""}, {"tavo2", "vga", "tv"}},
        BashCase{"DitherModes", {"-d", ""}, {"none", "floyd-steinberg", "sierra-2-4a"}},
        BashCase{"Formats", {"-O", "pics", "-f", ""}, {"bmp", "png", "bin", "h", "c"}},
        BashCase{"Sizes", {"--size", ""}, {"320x240", "160x120", "original"}},
        BashCase{"FilesForTheOutput", {"-o", ""}, {"cat.png", "pics"}},
        BashCase{"OnlyFoldersForTheOutputFolder", {"-O", ""}, {"pics"}},
        BashCase{"FilesForTheInputs", {"-p", "vga", ""}, {"cat.png", "pics"}},
        BashCase{"NothingForAJobCount", {"-j", ""}, {}},
        BashCase{"LongOptionsByPrefix", {"--ex"}, {"--extern", "--export-palette"}},
        BashCase{"FilesAfterTheEndOfTheOptions", {"--", "-"}, {}},
        BashCase{"FilesAfterTheEndOfTheOptionsStartingEmpty", {"--", ""}, {"cat.png", "pics"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Types a line and a tab into an interactive zsh that loads the completion from the build, and
// prints what the terminal shows (without its escape sequences) once every expected word is
// there, or after 10 s.
const char kZshDriver[] = R"(setopt extendedglob
zmodload zsh/zpty
zmodload zsh/datetime
zmodload zsh/zselect
local fdir=$1 work=$2 line=$3
shift 3
zpty z 'zsh -f -i'
zpty -w z "PS1=''; fpath=(${(q)fdir} \$fpath); autoload -Uz compinit; compinit -u -D; cd ${(q)work}; print READY"
local out="" chunk w
integer found
local -F deadline=$(( EPOCHREALTIME + 10 ))
while (( EPOCHREALTIME < deadline )) && [[ $out != *READY*READY* ]]; do
  zpty -r -t z chunk && out+=$chunk || zselect -t 2
done
zpty -w -n z "$line"$'\t'
out=""
while (( EPOCHREALTIME < deadline )); do
  zpty -r -t z chunk && out+=${chunk//$'\e'\[[0-9;?]#[A-Za-z]/} || zselect -t 2
  found=1
  for w in "$@"; do [[ $out == *$w* ]] || found=0; done
  (( found )) && break
done
zpty -d z
print -r -- "$out"
)";

struct ZshCase {
    const char* label;
    // Typed as it stands, followed by a tab and no newline, so the command itself is never run. A
    // trailing space asks for a new word.
    const char* line;
    // Must not be empty: the driver stops reading once all of these are seen, so with none it
    // would stop after its first read.
    QStringList shown;
    // Looked for only in the text gathered up to the moment the driver stopped reading.
    QStringList notShown;
};

void PrintTo(const ZshCase& c, std::ostream* os) { *os << c.label; }

class ZshCompletionTest : public ::testing::TestWithParam<ZshCase> {};

TEST_P(ZshCompletionTest, OffersWhatTheOptionTakes)
{
    if (kZsh.isEmpty())
        GTEST_SKIP() << "zsh is not installed (Debian: zsh)";
    // The driver script stays out of the work folder, where zsh would list it among the files.
    QTemporaryDir work, scripts;
    WriteBytes(work.filePath(QStringLiteral("cat.png")), "x");
    ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("pics")));
    WriteBytes(scripts.filePath(QStringLiteral("driver.zsh")), kZshDriver);
    // The driver takes the completion folder, the work folder and the line as its first three
    // arguments, shifts them away and treats the rest as the words to wait for.
    const CommandResult r = RunCommand(kZsh, QStringList{QStringLiteral("-f"), scripts.filePath(QStringLiteral("driver.zsh")),
                                                        QStringLiteral(ZARVEX_COMPLETIONS_DIR), work.path(),
                                                        QString::fromUtf8(GetParam().line)} +
                                                 GetParam().shown);
    // Running out of time does not show here, because the driver then prints what it has and ends
    // normally; the loop below names the words that are missing.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QString& word : GetParam().shown)
        EXPECT_TRUE(r.out.contains(word)) << word.toStdString() << " not in\n" << r.out.toStdString();
    for (const QString& word : GetParam().notShown)
        EXPECT_FALSE(r.out.contains(word)) << word.toStdString() << " in\n" << r.out.toStdString();
}

// The terminal echoes the typed line into the searched text, so a word listed here should not
// already occur in that line. A sole match is inserted instead of listed, which is why the folder
// case looks for "-O pics/", the completed line.
INSTANTIATE_TEST_SUITE_P(
    Lines, ZshCompletionTest,
    ::testing::Values(ZshCase{"Palettes", "zarvex-bitmap -p ", {"tavo2", "vga", "tv"}, {"cat.png"}},
                      ZshCase{"DitherModes", "zarvex-bitmap --dither ", {"floyd-steinberg", "sierra-2-4a", "none"}, {}},
                      ZshCase{"Formats", "zarvex-bitmap -f ", {"bmp", "png", "bin"}, {"cat.png"}},
                      ZshCase{"OnlyFoldersForTheOutputFolder", "zarvex-bitmap -O ", {"-O pics/"}, {"cat.png"}},
                      ZshCase{"FilesForTheInputs", "zarvex-bitmap -p vga ", {"cat.png", "pics/"}, {}},
                      ZshCase{"LongOptions", "zarvex-bitmap --ex", {"--extern", "--export-palette"}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// Both scripts name every option of the table, and zsh reads its script without an error.
TEST(ShellCompletionTest, BothShellsGetEveryOption)
{
    const QByteArray bash = ReadBytes(kBashScript);
    const QByteArray zsh = ReadBytes(kZshScript);
    ASSERT_FALSE(bash.isEmpty());
    // compinit reads this first line to tie the script to the command; without it zsh would not
    // load the completion for zarvex-bitmap.
    ASSERT_TRUE(zsh.startsWith("#compdef zarvex-bitmap\n"));
    for (const cli::OptionCompletion& o : cli::OptionCompletions()) {
        EXPECT_TRUE(bash.contains(" --" + o.longName)) << o.longName.constData();
        EXPECT_TRUE(zsh.contains("--" + o.longName)) << o.longName.constData();
        // Options with a fixed word list must carry it whole and in table order: words a and b
        // appear as 'a b' in the bash script and as :(a b)' at the end of a quoted zsh argument.
        if (o.value == cli::ValueCompletion::Words) {
            EXPECT_TRUE(bash.contains("'" + o.words.join(' ') + "'")) << o.longName.constData();
            EXPECT_TRUE(zsh.contains(":(" + o.words.join(' ') + ")'")) << o.longName.constData();
        }
    }
    // Comes after the text checks so that they run on machines without zsh too.
    if (kZsh.isEmpty())
        GTEST_SKIP() << "zsh is not installed (Debian: zsh)";
    // With -n zsh parses the script without executing it, so syntax errors show up without the
    // completion system being loaded.
    const CommandResult r = RunCommand(kZsh, {QStringLiteral("-n"), kZshScript});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

} // namespace
} // namespace zarvex
