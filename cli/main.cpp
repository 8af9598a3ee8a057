// zarvex-bitmap: the editor's conversion for scripts, build systems and batch work.

#include "convert_file.h"
#include "options.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace zarvex::cli;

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

struct Task {
    QString input;
    QString output;
    FileOutcome outcome;
    bool done = false;
};

// Reports outcomes in input order as they become known, with a one-line progress display when
// standard error is a terminal.
class Reporter {
public:
    Reporter(std::FILE* stream, std::vector<Task>& tasks, bool quiet)
        : stream_(stream), tasks_(tasks), quiet_(quiet),
          progress_(!quiet && tasks.size() > 1 && ::isatty(::fileno(stream)) == 1)
    {
    }

    void Finished(std::size_t index, FileOutcome outcome)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        tasks_[index].outcome = std::move(outcome);
        tasks_[index].done = true;
        ++finished_;
        QString text;
        for (; next_ < tasks_.size() && tasks_[next_].done; ++next_) {
            const Task& t = tasks_[next_];
            if (!t.outcome.ok) {
                ++failures_;
                if (!quiet_)
                    text += QStringLiteral("%1: %2\n").arg(t.input, t.outcome.message);
            }
        }
        if (progress_) {
            text.prepend(QStringLiteral("\r\033[K"));
            if (finished_ < tasks_.size())
                text += QStringLiteral("[%1/%2] %3").arg(finished_).arg(tasks_.size()).arg(tasks_[index].input);
        }
        if (!text.isEmpty())
            Print(stream_, text);
    }

    std::size_t Failures() const { return failures_; }

private:
    std::FILE* stream_;
    std::vector<Task>& tasks_;
    const bool quiet_;
    const bool progress_;
    std::mutex mutex_;
    std::size_t next_ = 0;
    std::size_t finished_ = 0;
    std::size_t failures_ = 0;
};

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
    KeepFreedMemoryForReuse();
    qInstallMessageHandler(QuietMessageHandler);
    std::FILE* const errors = TakeOverStandardError();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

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
        if (!options.quiet)
            Print(errors, QStringLiteral("zarvex-bitmap: output folder %1 does not exist\n").arg(options.outputDir));
        return 1;
    }

    // Each input's output is settled in input order before that input is converted, so that
    // two inputs that would write the same file are caught whatever order the workers finish
    // in. The workers start on the first inputs while the later ones are settled.
    const std::size_t count = static_cast<std::size_t>(options.inputs.size());
    std::vector<Task> tasks(count);
    std::vector<std::size_t> runnable(count);
    // How many entries of runnable are settled, with kAllSettled added once every input is.
    constexpr std::uint64_t kAllSettled = std::uint64_t{1} << 63;
    std::atomic<std::uint64_t> settled{0};
    std::atomic<std::size_t> nextTask{0};
    Reporter reporter(errors, tasks, options.quiet);
    auto work = [&] {
        for (;;) {
            const std::size_t k = nextTask++;
            std::uint64_t now = settled.load(std::memory_order_acquire);
            while ((now & ~kAllSettled) <= k) {
                if (now & kAllSettled)
                    return;
                settled.wait(now, std::memory_order_acquire);
                now = settled.load(std::memory_order_acquire);
            }
            const std::size_t i = runnable[k];
            reporter.Finished(i, ConvertFile(options, tasks[i].input, tasks[i].output));
        }
    };

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>(count, options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : cores);
    // The workers are threads of Qt's global pool, which Qt's scaling and format conversions
    // recognise: inside one they work in the calling thread instead of handing parts of each
    // picture to the pool, where the workers would queue behind each other.
    QThreadPool* pool = QThreadPool::globalInstance();
    if (workers > 1)
        pool->setMaxThreadCount(std::max(pool->maxThreadCount(), static_cast<int>(workers)));
    std::size_t started = 0;

    QSet<QString> outputsSoFar;
    const InputFiles inputFiles(options.inputs);
    std::uint64_t runnableSoFar = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Only the names are written here: the reporter may be reading whether a task is done.
        Task& t = tasks[i];
        t.input = options.inputs[static_cast<qsizetype>(i)];
        t.output = OutputPathFor(options, t.input);
        const QString key = QDir::cleanPath(QFileInfo(t.output).absoluteFilePath());
        if (inputFiles.Contains(t.output))
            reporter.Finished(i, {false, IsSameFile(t.input, t.output)
                                             ? QStringLiteral("the output %1 is the input itself; not overwritten").arg(t.output)
                                             : QStringLiteral("the output %1 is one of the inputs; not overwritten").arg(t.output)});
        else if (outputsSoFar.contains(key))
            reporter.Finished(
                i, {false, QStringLiteral("the output %1 is also that of an earlier input; not overwritten").arg(t.output)});
        else {
            runnable[runnableSoFar++] = i;
            settled.store(runnableSoFar, std::memory_order_release);
            settled.notify_all();
            if (workers > 1 && started < workers) {
                pool->start(work);
                ++started;
            }
        }
        outputsSoFar.insert(key);
    }
    settled.store(runnableSoFar | kAllSettled, std::memory_order_release);
    settled.notify_all();

    if (workers > 1)
        pool->waitForDone();
    else
        work(); // one picture at a time: Qt may spread each scaling over its threads
    return reporter.Failures() == 0 ? 0 : 1;
}
