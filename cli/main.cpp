// zarvex-bitmap: the editor's conversion for scripts, build systems and batch work.

#include "batch.h"
#include "messages.h"
#include "options.h"
#include "palette_export.h"
#include "platform.h"

namespace {

using namespace zarvex::cli;

// Qt's own diagnostics (a decoder's warnings about a damaged file, say) are not for the user of
// a command line tool: each failure is reported once, in our own words. What Qt calls critical
// or fatal is no chatter, and a fatal one ends the process: those are written out.
void ReportOnlyQtFailures(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        Print(MessageStream(), qFormatLogMessage(type, context, message).toLocal8Bit() + '\n');
}

// Under -q only usage errors are said. Qt calls a thread it could not start critical (a process
// limit, say), yet the batch goes on without it; only a fatal message, which ends the process
// the way a crash does, is still written, so that the end is never without a word.
void ReportOnlyQtFatalErrors(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg)
        Print(MessageStream(), qFormatLogMessage(type, context, message).toLocal8Bit() + '\n');
}

// A usage error is said even under -q, since nothing can be written; its status is 2.
int UsageError(const QByteArray& why)
{
    Print(MessageStream(), UsageErrorLine(why));
    return 2;
}

// Why the outputs that options name cannot be written, before any input is read, or nothing.
QByteArray OutputProblem(const Options& options)
{
    // Binary bytes would only garble the terminal; a header or a C source is text and may be looked at.
    if (options.output == "-" && options.format != "h" && options.format != "c" && IsTerminal(stdout))
        return BinaryToTerminalText(options.format);
    if (!options.outputDir.isEmpty())
        return OutputFolderText(options.outputDir, StateOf(options.outputDir));
    return {};
}

int ExportPaletteFile(const Options& options)
{
    const FileOutcome outcome = ExportPalette(options);
    if (!options.quiet && !outcome.message.isEmpty())
        Print(MessageStream(), ProgramLine(outcome.message));
    return outcome.ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    PrepareProcess();
    qInstallMessageHandler(ReportOnlyQtFailures);
    const ParseResult parsed = ParseCommandLine(ArgumentsOf(argc, argv));
    if (!parsed.options)
        return UsageError(parsed.error);
    const Options& options = *parsed.options;
    if (options.quiet)
        qInstallMessageHandler(ReportOnlyQtFatalErrors);
    if (options.help)
        return Print(stdout, UsageText()) ? 0 : 1;
    if (options.version)
        return Print(stdout, VersionText()) ? 0 : 1;
    if (options.exportPalette)
        return ExportPaletteFile(options);
    if (const QByteArray problem = OutputProblem(options); !problem.isEmpty())
        return UsageError(problem);
    return RunBatch(options, MessageStream());
}
