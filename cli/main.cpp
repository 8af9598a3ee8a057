// zarvex-bitmap: the editor's conversion for scripts, build systems and batch work.

#include "convert_file.h"
#include "options.h"
#include "palette_export.h"

#include "messages.h"

#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace zarvex::cli;

// Writes all of text; false when the stream refused it (a full disk, a closed pipe).
bool Print(std::FILE* stream, const QByteArray& text)
{
    const bool written = std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stream) ==
                         static_cast<std::size_t>(text.size());
    return std::fflush(stream) == 0 && written;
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

struct Task {
    QByteArray input;
    QByteArray output;
    FileOutcome outcome;
    bool done = false;
    bool reported = false;
};

// The columns of the terminal on fd, or 0 when it is none or says no size.
int TerminalColumns(int fd)
{
    struct winsize size {};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// The start of text that fills at most columns terminal cells, cut at a character's boundary.
QByteArray CutToColumns(const QByteArray& text, int columns)
{
    std::mbstate_t state{};
    int used = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        wchar_t wc = 0;
        std::size_t n = std::mbrtowc(&wc, text.constData() + at, static_cast<std::size_t>(text.size() - at), &state);
        int cells = 1;
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
            n = 1; // a byte that is no character of the locale: the terminal shows one cell
            state = {};
        } else {
            cells = std::max(0, ::wcwidth(wc));
        }
        if (used + cells > columns)
            break;
        used += cells;
        at += static_cast<qsizetype>(n);
    }
    return text.left(at);
}

// Reports outcomes in input order as they become known, with a one-line progress display when
// standard error is a terminal that can move its cursor. Refusals found before the work starts
// are reported at once.
class Reporter {
public:
    Reporter(std::FILE* stream, std::vector<Task>& tasks, bool quiet)
        : stream_(stream), tasks_(tasks), quiet_(quiet), progress_(!quiet && tasks.size() > 1 && ShowsProgress(stream))
    {
    }

    // An input refused before any work: reported now, ahead of every other outcome.
    void Refused(std::size_t index, FileOutcome outcome)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Task& t = tasks_[index];
        t.outcome = std::move(outcome);
        t.done = t.reported = true;
        ++finished_;
        if (!t.outcome.ok)
            ++failures_;
        if (!quiet_)
            Print(stream_, Line(t));
    }

    void Finished(std::size_t index, FileOutcome outcome)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        tasks_[index].outcome = std::move(outcome);
        tasks_[index].done = true;
        ++finished_;
        QByteArray text;
        for (; next_ < tasks_.size() && tasks_[next_].done; ++next_) {
            Task& t = tasks_[next_];
            if (t.reported)
                continue;
            t.reported = true;
            if (!t.outcome.ok)
                ++failures_;
            if (!quiet_ && (!t.outcome.ok || t.outcome.skipped))
                text += Line(t);
        }
        if (progress_) {
            text.prepend("\r\033[K");
            // One column is kept free: a line that fills the last column wraps on some terminals.
            const int columns = TerminalColumns(::fileno(stream_));
            if (finished_ < tasks_.size())
                text += CutToColumns("[" + QByteArray::number(qulonglong(finished_)) + "/" +
                                         QByteArray::number(qulonglong(tasks_.size())) + "] " +
                                         Printable(tasks_[index].input),
                                     (columns > 0 ? columns : 80) - 1);
        }
        if (!text.isEmpty())
            Print(stream_, text);
        finishedChanged_.notify_all();
    }

    void WaitUntilAllFinished()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finishedChanged_.wait(lock, [&] { return finished_ == tasks_.size(); });
    }

    std::size_t Failures() const { return failures_; }

private:
    static bool ShowsProgress(std::FILE* stream)
    {
        const char* term = std::getenv("TERM");
        return ::isatty(::fileno(stream)) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    }
    static QByteArray Line(const Task& t) { return "zarvex-bitmap: " + Printable(t.input) + ": " + t.outcome.message + '\n'; }

    std::FILE* stream_;
    std::vector<Task>& tasks_;
    const bool quiet_;
    const bool progress_;
    std::mutex mutex_;
    std::condition_variable finishedChanged_;
    std::size_t next_ = 0;
    std::size_t finished_ = 0;
    std::size_t failures_ = 0;
};

// Why the -O folder cannot take the outputs, or nothing.
QByteArray OutputFolderProblem(const QByteArray& folder)
{
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0)
        return errno == ENOENT ? QByteArray("does not exist") : QByteArray(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return "is not a folder";
    return {};
}

// Each input takes and frees buffers of about a megabyte: the file, the decoded picture, its
// scaled copy. By default the allocator hands such buffers back to the system when they are
// freed, so the next input maps and faults in fresh pages, and parallel workers queue on the
// process's memory map lock while it does. A command line run is short: freed memory is kept
// for the next input instead. The peak stays what the largest input needs; pictures above
// 32 MB are still mapped and unmapped on their own.
void KeepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    // Past a file-size limit a write fails with EFBIG ("File too large") and the save reports
    // it, instead of the signal ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    std::setlocale(LC_CTYPE, ""); // for the width of characters on the progress line
    KeepFreedMemoryForReuse();
    qInstallMessageHandler(QuietMessageHandler);
    std::FILE* const errors = TakeOverStandardError();
    // The arguments are kept as the bytes the system gave: a file name need not be UTF-8.
    QByteArrayList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);

    const ParseResult parsed = ParseCommandLine(arguments);
    if (!parsed.options) {
        Print(errors, "zarvex-bitmap: " + parsed.error + "; see zarvex-bitmap --help\n");
        return 2;
    }
    const Options& options = *parsed.options;
    if (options.help)
        return Print(stdout, UsageText()) ? 0 : 1;
    if (options.version)
        return Print(stdout, "zarvex-bitmap " ZARVEX_VERSION "\n") ? 0 : 1;
    if (options.exportPalette) {
        const FileOutcome outcome = ExportPalette(options);
        if (!options.quiet && !outcome.message.isEmpty())
            Print(errors, "zarvex-bitmap: " + outcome.message + '\n');
        return outcome.ok ? 0 : 1;
    }
    if (options.output == "-" && options.format != "h" && ::isatty(STDOUT_FILENO) == 1) {
        // Binary bytes would only garble the terminal; a header is text and may be looked at.
        Print(errors, "zarvex-bitmap: -o - would write binary " + options.format +
                          " data to the terminal; redirect it or use -f h; see zarvex-bitmap --help\n");
        return 2;
    }
    if (!options.outputDir.isEmpty()) {
        // A usage error: said even under -q, since nothing can be written.
        if (const QByteArray problem = OutputFolderProblem(options.outputDir); !problem.isEmpty()) {
            Print(errors, "zarvex-bitmap: output folder " + Printable(options.outputDir) + " " + problem +
                              "; see zarvex-bitmap --help\n");
            return 2;
        }
    }

    // Every input's output is settled before any is written, so that two inputs that would
    // write the same file, or one that would overwrite an input, are reported first.
    const std::size_t count = static_cast<std::size_t>(options.inputs.size());
    std::vector<Task> tasks(count);
    std::vector<std::size_t> runnable;
    runnable.reserve(count);
    Reporter reporter(errors, tasks, options.quiet);
    {
        QSet<QByteArray> outputsSoFar;
        const InputFiles inputFiles(options.inputs);
        for (std::size_t i = 0; i < count; ++i) {
            Task& t = tasks[i];
            t.input = options.inputs[static_cast<qsizetype>(i)];
            t.output = OutputPathFor(options, t.input);
            if (t.output == "-") {
                runnable.push_back(i);
                continue;
            }
            const QByteArray key = FileKey(t.output);
            const QByteArray shown = Printable(t.output);
            if (inputFiles.Contains(key))
                reporter.Refused(i, {false, false, "the output " + shown +
                                                       (IsSameFile(t.input, t.output) ? " is the input itself; not overwritten"
                                                                                      : " is one of the inputs; not overwritten")});
            else if (outputsSoFar.contains(key))
                reporter.Refused(i, {false, false, "the output " + shown + " is also that of an earlier input; not overwritten"});
            else if (struct stat st {}; options.noClobber && ::lstat(t.output.constData(), &st) == 0)
                reporter.Refused(i, {true, true, NoClobberSkipText(t.output)});
            else
                runnable.push_back(i);
            outputsSoFar.insert(key);
        }
    }

    std::atomic<std::size_t> nextTask{0};
    std::atomic<std::size_t> workersBegun{0};
    auto drain = [&] {
        for (std::size_t k; (k = nextTask++) < runnable.size();) {
            const std::size_t i = runnable[k];
            reporter.Finished(i, ConvertFile(options, tasks[i].input, tasks[i].output));
        }
    };
    auto work = [&] {
        ++workersBegun;
        drain();
    };

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers =
        std::min<std::size_t>(runnable.size(), options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : cores);
    if (workers <= 1) {
        drain(); // one picture at a time: Qt may spread each scaling over its threads
        return reporter.Failures() == 0 ? 0 : 1;
    }

    // The workers are threads of Qt's global pool, which Qt's scaling and format conversions
    // recognise: inside one they work in the calling thread instead of handing parts of each
    // picture to the pool, where the workers would queue behind each other.
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::max(pool->maxThreadCount(), static_cast<int>(workers)));
    for (std::size_t w = 0; w < workers; ++w)
        pool->start(work);
    // The pool does not say when a thread cannot be made (a process limit, no memory): it counts
    // the worker as running, and waiting for it would never end. When no worker has begun after
    // a while, this thread does the work itself; a worker that begins later shares what is left.
    for (int waited = 0; workersBegun.load() == 0 && waited < 20; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (workersBegun.load() == 0)
        drain();
    reporter.WaitUntilAllFinished();
    const int status = reporter.Failures() == 0 ? 0 : 1;
    if (workersBegun.load() < workers) {
        // Some worker never began, and the pool would wait for it when it is destroyed at exit.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    pool->waitForDone();
    return status;
}
