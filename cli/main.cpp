// zarvex-bitmap: the editor's conversion for scripts, build systems and batch work.

#include "convert_file.h"
#include "options.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

void Print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Qt's own diagnostics (a decoder's warnings about a damaged file, say) are not for the user of
// a command line tool: each failure is reported once, in our own words.
void QuietMessageHandler(QtMsgType, const QMessageLogContext&, const QString&) {}

// Our messages go to a copy of standard error; the descriptor itself is pointed at /dev/null,
// because some decoding libraries write their complaints straight to it.
std::FILE* TakeOverStandardError()
{
    const int copy = ::dup(STDERR_FILENO);
    std::FILE* ours = copy >= 0 ? ::fdopen(copy, "w") : nullptr;
    if (ours == nullptr)
        return stderr;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    return ours;
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(QuietMessageHandler);
    std::FILE* const errors = TakeOverStandardError();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    using namespace zarvex::cli;
    const ParseResult parsed = ParseCommandLine(arguments);
    if (!parsed.options) {
        Print(errors, QStringLiteral("zarvex-bitmap: %1; see zarvex-bitmap --help\n").arg(parsed.error));
        return 2;
    }
    const Options& options = *parsed.options;
    if (options.help) {
        Print(stdout, UsageText());
        return 0;
    }
    if (options.version) {
        Print(stdout, QStringLiteral("zarvex-bitmap " ZARVEX_VERSION "\n"));
        return 0;
    }
    if (!options.outputDir.isEmpty() && !QFileInfo(options.outputDir).isDir()) {
        Print(errors, QStringLiteral("zarvex-bitmap: output folder %1 does not exist\n").arg(options.outputDir));
        return 1;
    }

    int failures = 0;
    QSet<QString> outputsSoFar;
    for (const QString& input : options.inputs) {
        const QString output = OutputPathFor(options, input);
        const QString key = QDir::cleanPath(QFileInfo(output).absoluteFilePath());
        FileOutcome outcome;
        if (outputsSoFar.contains(key))
            outcome = {false, QStringLiteral("the output %1 is also that of an earlier input; not overwritten").arg(output)};
        else
            outcome = ConvertFile(options, input, output);
        outputsSoFar.insert(key);
        if (!outcome.ok) {
            ++failures;
            Print(errors, QStringLiteral("%1: %2\n").arg(input, outcome.message));
        }
    }
    return failures == 0 ? 0 : 1;
}
