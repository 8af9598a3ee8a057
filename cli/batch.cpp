#include "batch.h"

#include "convert_file.h"
#include "messages.h"
#include "platform.h"

#include "imaging/decoding.h"
#include "imaging/helper_threads.h"

#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zarvex::cli {

namespace {

struct Task {
    QByteArray input;
    QByteArray output;
    FileOutcome outcome;
    bool done = false;
    bool reported = false;
};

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
            cells = CharacterCells(wc);
        }
        if (used + cells > columns)
            break;
        used += cells;
        at += static_cast<qsizetype>(n);
    }
    return text.left(at);
}

// Reports outcomes in input order as they become known, with a one-line progress display when
// the stream is a terminal that can move its cursor. Refusals found before the work starts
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
            Print(stream_, OutcomeLine(t.input, t.outcome.message));
    }

    void Finished(std::size_t index, FileOutcome outcome)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        tasks_[index].outcome = std::move(outcome);
        tasks_[index].done = true;
        ++finished_;
        QByteArray text = NewlyKnownInOrder();
        if (progress_) {
            text.prepend("\r\033[K");
            // One column is kept free: a line that fills the last column wraps on some terminals.
            const int columns = TerminalColumns(stream_);
            if (finished_ < tasks_.size())
                text += CutToColumns(ProgressText(finished_, tasks_.size(), tasks_[index].input),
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
        return IsTerminal(stream) && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    }

    // The lines of the outcomes that follow, in input order, the last one reported.
    QByteArray NewlyKnownInOrder()
    {
        QByteArray text;
        for (; next_ < tasks_.size() && tasks_[next_].done; ++next_) {
            Task& t = tasks_[next_];
            if (t.reported)
                continue;
            t.reported = true;
            if (!t.outcome.ok)
                ++failures_;
            if (!quiet_ && (!t.outcome.ok || t.outcome.skipped))
                text += OutcomeLine(t.input, t.outcome.message);
        }
        return text;
    }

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

// Memory that the workers share: each input takes what it needs before it starts, in input
// order, and gives it back when it is done, so that a large input waits for memory instead of
// failing for want of it. An input that needs more than the whole budget waits until nothing
// else runs, and then runs alone, as it would with -j 1.
class MemoryBudget {
public:
    explicit MemoryBudget(qint64 total) : total_(total), free_(total) {}

    // Waits for turn (0, 1, 2 ... each taken once) and for the memory; returns what was taken.
    qint64 Take(std::size_t turn, qint64 bytes)
    {
        const qint64 wanted = std::min(bytes, total_);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return turn == nextTurn_ && free_ >= wanted; });
        ++nextTurn_;
        free_ -= wanted;
        changed_.notify_all();
        return wanted;
    }

    void Give(qint64 bytes)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        free_ += bytes;
        changed_.notify_all();
    }

private:
    const qint64 total_;
    qint64 free_;
    std::size_t nextTurn_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// What converting input takes at most: its decode, and at the target size the scaled copy (none
// at the picture's own size, where it shares the picture), the 8-bit image and the encoded file
// (the PNG and Qt's writers make it in memory), with some room for the decoders' own buffers.
// An input read from a pipe, or one whose header says nothing, may take the most a decode does.
qint64 ConversionBytes(const Options& options, const DecodeEstimate& decode)
{
    constexpr qint64 kDecoderRoom = qint64{16} << 20;
    const bool original = options.sizeChoice == SizeChoice::Original;
    const qint64 claimedPixels =
        decode.claimed.isValid() ? qint64{decode.claimed.width()} * decode.claimed.height() : kMaxImagePixels;
    const qint64 targetPixels = original ? claimedPixels : qint64{options.width} * options.height;
    const qint64 scaled = original ? 0 : targetPixels * 4;
    return decode.bytes + scaled + targetPixels * 2 + kDecoderRoom;
}

const DecodeEstimate kLargestDecode{QSize(), kLargestDecodeBytes};

qint64 ConversionBytes(const Options& options, const QByteArray& input)
{
    return ConversionBytes(options, input == "-" ? kLargestDecode : EstimateDecode(input));
}

// How the inputs share the memory: the workers to start, the budget they share (none: no
// account is taken, as with one worker or where the system does not say), and each runnable
// input's need where it was worked out before the start.
struct Sharing {
    std::size_t workers = 1;
    std::optional<qint64> budget;
    std::vector<qint64> needs;
};

// Each thread takes memory of its own (a stack, an allocator arena), and under a tight limit
// the threads -j asks for would leave too little for the largest input, which -j 1 converts:
// then fewer workers are started, down to none beside this thread. Only then are the inputs'
// headers read before the start.
Sharing ShareMemory(const Options& options, const std::vector<Task>& tasks, const std::vector<std::size_t>& runnable,
                    std::size_t workers, std::size_t helpers)
{
    Sharing sharing{workers, workers > 1 ? SharedMemoryBudget(workers + helpers) : std::nullopt, {}};
    if (!sharing.budget || *sharing.budget >= ConversionBytes(options, kLargestDecode))
        return sharing;
    qint64 largest = 0;
    for (const std::size_t i : runnable) {
        sharing.needs.push_back(ConversionBytes(options, tasks[i].input));
        largest = std::max(largest, sharing.needs.back());
    }
    while (sharing.workers > 1 && sharing.budget && *sharing.budget < largest)
        sharing.budget = --sharing.workers > 1 ? SharedMemoryBudget(sharing.workers + helpers) : std::nullopt;
    if (sharing.workers <= 1)
        sharing.budget.reset();
    return sharing;
}

// Why task's output may not be written, when it is one of the inputs, the output of an earlier
// input or (with -n) a file that exists.
std::optional<FileOutcome> Refusal(const Options& options, const Task& t, const QByteArray& key,
                                   const InputFiles& inputFiles, const QSet<QByteArray>& outputsSoFar)
{
    if (inputFiles.Contains(key))
        return FileOutcome::Failed(OutputIsInputText(t.output, IsSameFile(t.input, t.output)));
    if (outputsSoFar.contains(key))
        return FileOutcome::Failed(OutputOfEarlierInputText(t.output));
    if (options.noClobber && NameIsTaken(t.output))
        return FileOutcome::Skipped(NoClobberSkipText(t.output));
    return std::nullopt;
}

// Settles every task's output and reports the refused ones; returns the indices of the others.
std::vector<std::size_t> Plan(const Options& options, std::vector<Task>& tasks, Reporter& reporter)
{
    std::vector<std::size_t> runnable;
    runnable.reserve(tasks.size());
    QSet<QByteArray> outputsSoFar;
    const InputFiles inputFiles(options.inputs);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        Task& t = tasks[i];
        t.input = options.inputs[static_cast<qsizetype>(i)];
        t.output = OutputPathFor(options, t.input);
        if (t.output == "-") {
            runnable.push_back(i);
            continue;
        }
        const QByteArray key = FileKey(t.output);
        if (std::optional<FileOutcome> refusal = Refusal(options, t, key, inputFiles, outputsSoFar))
            reporter.Refused(i, std::move(*refusal));
        else
            runnable.push_back(i);
        outputsSoFar.insert(key);
    }
    return runnable;
}

// Runs drain on workers threads of Qt's global pool and waits until reporter has every outcome;
// returns the exit status. The pool only runs the workers: no picture's work is handed to it.
// The scaler takes its helper threads from one count that every picture scaled at once shares,
// and the conversions between pixel formats go in bands too small for Qt to split, so the
// workers never queue behind each other for threads.
template <typename Drain>
int RunOnPool(std::size_t workers, const Drain& drain, Reporter& reporter)
{
    std::atomic<std::size_t> workersBegun{0};
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::max(pool->maxThreadCount(), static_cast<int>(workers)));
    for (std::size_t w = 0; w < workers; ++w)
        pool->start([&] {
            ++workersBegun;
            drain();
        });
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

} // namespace

int RunBatch(const Options& options, std::FILE* stream)
{
    std::vector<Task> tasks(static_cast<std::size_t>(options.inputs.size()));
    Reporter reporter(stream, tasks, options.quiet);
    const std::vector<std::size_t> runnable = Plan(options, tasks, reporter);

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t asked =
        std::min<std::size_t>(runnable.size(), options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : cores);
    // Inputs converted at once share the memory there is; the scaler's helpers (one a core) are
    // threads too.
    const Sharing sharing = ShareMemory(options, tasks, runnable, asked, cores);
    const std::size_t workers = sharing.workers;
    std::optional<MemoryBudget> budget;
    if (sharing.budget)
        budget.emplace(*sharing.budget);

    std::atomic<std::size_t> nextTask{0};
    auto drain = [&] {
        for (std::size_t k; (k = nextTask++) < runnable.size();) {
            const std::size_t i = runnable[k];
            const qint64 need = !budget                 ? 0
                                : sharing.needs.empty() ? ConversionBytes(options, tasks[i].input)
                                                        : sharing.needs[k];
            const qint64 taken = budget ? budget->Take(k, need) : 0;
            FileOutcome outcome = ConvertFile(options, tasks[i].input, tasks[i].output);
            if (budget)
                budget->Give(taken);
            reporter.Finished(i, std::move(outcome));
        }
    };
    if (workers > 1) {
        // The workers beyond this thread, and each worker's decoder thread, take cores as the
        // helpers of one picture do: counted with them, pictures converted side by side leave
        // for helpers only the cores no worker uses, rather than each picture's helpers taking
        // cores another picture works on.
        const int claimed = ClaimHelpers(2 * static_cast<int>(workers) - 1, ProcessorCores());
        const int status = RunOnPool(workers, drain, reporter);
        ReleaseHelpers(claimed);
        return status;
    }
    drain(); // one picture at a time: the scaler spreads each one's rows over the cores itself
    return reporter.Failures() == 0 ? 0 : 1;
}

} // namespace zarvex::cli
