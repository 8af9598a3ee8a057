// Writes the bash and zsh completions of zarvex-bitmap from the option table that its parser
// reads, so that the completions list exactly the options and values the program takes; with
// --cmake, the same values as the CMake file that the package's zarvex_add_bitmaps checks a
// call's PALETTE, DITHER, SIZE and FORMAT against.
//
//   zarvex_generate_completions BASH_FILE ZSH_FILE
//   zarvex_generate_completions --cmake CMAKE_FILE

#include "cli/options.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <cstring>

namespace {

using zarvex::cli::OptionCompletion;
using zarvex::cli::OptionCompletions;
using zarvex::cli::ValueCompletion;

QByteArray Names(const OptionCompletion& o, const char* separator)
{
    QByteArray names = "--" + o.longName;
    if (o.shortName != 0)
        names = QByteArray("-") + o.shortName + separator + names;
    return names;
}

// The function that bash calls for each completion, over bash-completion's helpers: the value
// after an option that takes one (also as --option=value), option names after a dash, and file
// names for the inputs, also after "--".
QByteArray BashScript(const std::vector<OptionCompletion>& options)
{
    QByteArray cases;
    QByteArrayList allNames;
    for (const OptionCompletion& o : options) {
        allNames << "--" + o.longName;
        if (o.shortName != 0)
            allNames << QByteArray("-") + o.shortName;
        if (!o.takesValue)
            continue;
        cases += "        " + Names(o, "|") + ")\n";
        switch (o.value) {
        case ValueCompletion::Words:
            cases += "            COMPREPLY=($(compgen -W '" + o.words.join(' ') + "' -- \"$cur\"))\n";
            break;
        case ValueCompletion::File: cases += "            _filedir\n"; break;
        case ValueCompletion::Folder: cases += "            _filedir -d\n"; break;
        case ValueCompletion::None: break;
        }
        cases += "            return\n            ;;\n";
    }
    return "# bash completion for zarvex-bitmap, made from its option table when it was built.\n"
           "_zarvex_bitmap()\n"
           "{\n"
           "    local cur prev words cword split\n"
           "    _init_completion -s || return\n"
           "\n"
           "    local i\n"
           "    for ((i = 1; i < cword; i++)); do\n"
           "        if [[ ${words[i]} == -- ]]; then\n"
           "            _filedir\n"
           "            return\n"
           "        fi\n"
           "    done\n"
           "\n"
           "    case $prev in\n" +
           cases +
           "    esac\n"
           "    $split && return\n"
           "\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W '" + allNames.join(' ') + "' -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    _filedir\n"
           "} &&\n"
           "    complete -F _zarvex_bitmap zarvex-bitmap\n";
}

// A description inside the brackets of an _arguments spec, in single quotes.
QByteArray ZshDescription(const QByteArray& text)
{
    QByteArray out;
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else if (c == '[' || c == ']' || c == ':' || c == '\\')
            out += QByteArray("\\") + c;
        else
            out += c;
    }
    return out;
}

// The same for zsh, as one call of _arguments: each option with its description and what its
// value is, and file names for the inputs.
QByteArray ZshScript(const std::vector<OptionCompletion>& options)
{
    QByteArray specs;
    for (const OptionCompletion& o : options) {
        const QByteArray exclusion = "'(" + Names(o, " ") + ")'";
        QByteArray names;
        if (o.shortName != 0)
            names = QByteArray("{-") + o.shortName + (o.takesValue ? "+" : "") + ",--" + o.longName +
                    (o.takesValue ? "=" : "") + "}";
        else
            names = "--" + o.longName + (o.takesValue ? "=" : "");
        QByteArray spec = "'[" + ZshDescription(o.summary) + "]";
        if (o.takesValue) {
            const QByteArray what = o.longName;
            switch (o.value) {
            case ValueCompletion::Words: spec += ":" + what + ":(" + o.words.join(' ') + ")"; break;
            case ValueCompletion::File: spec += ":" + what + ":_files"; break;
            case ValueCompletion::Folder: spec += ":" + what + ":_files -/"; break;
            case ValueCompletion::None: spec += ":" + what + ": "; break;
            }
        }
        specs += "  " + exclusion + names + spec + "' \\\n";
    }
    return "#compdef zarvex-bitmap\n"
           "# zsh completion for zarvex-bitmap, made from its option table when it was built.\n"
           "\n"
           "_arguments -s -S \\\n" +
           specs +
           "  '*:input picture:_files'\n";
}

// The words of the option longName, from its row of the table; empty when it has none.
QByteArrayList WordsOf(const std::vector<OptionCompletion>& options, const QByteArray& longName)
{
    for (const OptionCompletion& o : options)
        if (o.longName == longName)
            return o.words;
    return {};
}

// The values of the options that zarvex_add_bitmaps passes on, as CMake lists; empty when one
// of them has no words in the table.
QByteArray CMakeVocabulary(const std::vector<OptionCompletion>& options)
{
    QByteArray script = "# The values of zarvex-bitmap's options, made from its option table when it was built; read\n"
                        "# by zarvex_add_bitmaps (ZarvexBitmapFunctions.cmake) to check a call's choices.\n";
    // Each list is named for its option: _zarvex_palettes for --palette.
    for (const char* option : {"palette", "dither", "size", "format"}) {
        const QByteArrayList words = WordsOf(options, option);
        if (words.isEmpty())
            return {};
        script += QByteArray("set(_zarvex_") + option + "s " + words.join(' ') + ")\n";
    }
    return script;
}

bool WriteFile(const char* path, const QByteArray& text)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() && file.flush();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BASH_FILE ZSH_FILE | --cmake CMAKE_FILE\n", argv[0]);
        return 2;
    }
    const std::vector<OptionCompletion> options = OptionCompletions();
    if (std::strcmp(argv[1], "--cmake") == 0) {
        const QByteArray script = CMakeVocabulary(options);
        if (script.isEmpty() || !WriteFile(argv[2], script)) {
            std::fprintf(stderr, "%s: cannot write the CMake vocabulary\n", argv[0]);
            return 1;
        }
        return 0;
    }
    if (!WriteFile(argv[1], BashScript(options)) || !WriteFile(argv[2], ZshScript(options))) {
        std::fprintf(stderr, "%s: cannot write the completions\n", argv[0]);
        return 1;
    }
    return 0;
}
