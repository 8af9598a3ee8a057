#include "dither_channels.h"

#include "dither_two_runs.h"
#include "imaging/helper_threads.h"
#include "search/entry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace zarvex {

namespace {

// The rows held between the calling thread and the channels' threads: the source's rows, and
// each channel's choices, until the row's indices are written. The threads meet only when one
// has gone through them all, so that each can go on through many rows while another waits for a
// core on a busy machine: as many rows as fit in this many bytes, within these bounds.
constexpr std::size_t kWindowBytes = std::size_t{4} << 20;
constexpr int kFewestWindowRows = 16;
constexpr int kMostWindowRows = 256;

// A hint to the core that this thread is spinning.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// How a thread waits for another: it spins for a few microseconds, as the next row usually
// comes within them; then it gives its core to any other thread that is ready for a while,
// which costs next to nothing when none is, but lets the thread it waits for run when the
// machine has more threads than cores; then it sleeps until woken. So a pass neither sleeps
// between the rows of a steady run nor takes cores from the threads it waits on.
constexpr int kSpins = 256;
constexpr int kYields = 64;

// Waits until value holds at least target; returns what it holds then.
int WaitForAtLeast(const std::atomic<int>& value, int target)
{
    for (int i = 0;; ++i) {
        const int now = value.load(std::memory_order_acquire);
        if (now >= target)
            return now;
        if (i < kSpins)
            CpuRelax();
        else if (i < kSpins + kYields)
            std::this_thread::yield();
        else
            value.wait(now, std::memory_order_acquire);
    }
}

// A count that one thread raises and others wait on, on a cache line of its own.
struct alignas(64) Count {
    std::atomic<int> value{0};
    void Raise(int to)
    {
        value.store(to, std::memory_order_release);
        value.notify_all();
    }
};

// One channel's pass: its sums and errors, held as the one thread pass holds each channel's.
template <const Kernel& K>
class ChannelPass {
public:
    // grid: the channel's table of the grid (search::GridTables), indexed by value -
    // kLowestAdjusted. The channel's value is the byte of each pixel at bit shift.
    [[nodiscard]] bool Allocate(int width, const std::uint32_t* grid, int shift)
    {
        shift_ = shift;
        const std::size_t w = static_cast<std::size_t>(width);
        ring_.reset(new (std::nothrow) int[3 * w]());
        errors_.reset(new (std::nothrow) int[w + 2]());
        known_.reset(new (std::nothrow) int[w]);
        entries_.reset(new (std::nothrow) std::uint32_t[w]);
        width_ = width;
        // Each entry: the level in bits 24 to 31, its offset into the index table in bits 16 to
        // 23, and the level times the weight of the share to the next pixel in bits 0 to 15.
        for (std::size_t v = 0; v < search::GridTables::kTableSize; ++v) {
            const std::uint32_t level = grid[v] & 0xFFFF, offset = grid[v] >> 16;
            table_[v] = level << 24 | offset << 16 | static_cast<std::uint32_t>(kSameRow) * level;
        }
        return ring_ && errors_ && known_ && entries_;
    }

    // Row y, scanned in direction d (-1 from the right, 1 from the left): its pixels in, each
    // pixel's choice (its level's offset into the grid's index table) out.
    void Run(int y, int d, const std::uint32_t* source, std::uint8_t* chosen)
    {
        const std::size_t w = static_cast<std::size_t>(width_);
        int* const rows[3] = {ring_.get() + static_cast<std::size_t>(y % 3) * w,
                              ring_.get() + static_cast<std::size_t>((y + 1) % 3) * w,
                              ring_.get() + static_cast<std::size_t>((y + 2) % 3) * w};
        const Row row{*this, {source, shift_}, chosen, rows, errors_.get() + 1};
        const int first = d < 0 ? width_ - 1 : 0;
        const int last = d < 0 ? 0 : width_ - 1;
        row.EdgePixel(first, d);
        if (width_ == 1) {
            rows[0][0] = 0; // no spreading clears it
            return;
        }
        if (d < 0) {
            row.template Interior<-1>(first - 1, last);
            row.EdgePixel(last, d);
            row.template SpreadBelow<-1>();
        } else {
            row.template Interior<1>(first + 1, last);
            row.EdgePixel(last, d);
            row.template SpreadBelow<1>();
        }
    }

private:
    static constexpr int kSameRow = WeightOf(K, 0, 1);
    static_assert(kSameRow * 255 < 1 << 16 && search::GridTables::kTableSize <= 1 << 16);

    struct Choice {
        int error;
        std::uint8_t offset;
    };

    // One channel of a row of pixels.
    struct Values {
        const std::uint32_t* pixels;
        int shift;
        int operator[](int x) const { return static_cast<int>((pixels[x] >> shift) & 0xFF); }
    };

    // The value adjusted by its sum, its nearest level in table, and the error from the
    // source value.
    static Choice ChooseWith(const std::uint32_t* table, int value, int sum)
    {
        const std::uint32_t t = table[static_cast<std::uint32_t>(value + (sum >> K.shift) - kLowestAdjusted)];
        return {value - static_cast<int>(t >> 24), static_cast<std::uint8_t>(t >> 16)};
    }

    // One row's pixels and slots.
    struct Row {
        const ChannelPass& pass;
        const Values source;
        std::uint8_t* chosen;
        int* const* rows;
        int* errors; // indexed -1 to W, the two ends always 0

        // As the one thread pass's edge pixel: its choice, its error left in its slot, and its
        // shares to the slots at their linear offsets.
        void EdgePixel(int x, int d) const
        {
            const int width = pass.width_;
            int& own = rows[0][x];
            const Choice c = ChooseWith(pass.table_.data(), source[x], own);
            chosen[x] = c.offset;
            own = c.error;
            ForEachEdgeShare(K, x, d, width,
                             [&](int rowsDown, int column, int weight) { rows[rowsDown][column] += weight * c.error; });
        }

        // The pixels between the edges, in three steps. A run through them carries from pixel to
        // pixel not the share itself but the weighted level chosen: the share to pixel x is
        // kSameRow * (v[x - d] - level), so x's adjusted value is
        // (v[x] * 2^shift + own[x] + kSameRow * v[x - d] - kSameRow * level) >> shift, exactly
        // v[x] + (sum >> shift) as the value's part is a multiple of the divisor. So first what
        // each pixel knows before the pixel before it has chosen is worked out for the whole
        // row, then the runs go through it, each step a subtraction, a shift and the table's
        // read, keeping each pixel's table entry; then the entries give the choices and errors.
        // A run that starts with no share carries kSameRow * v[x - d] in.
        template <int d>
        void Interior(int begin, int end) const
        {
            const int n = (end - begin) * d;
            if (n <= 0)
                return;
            int* __restrict known = pass.known_.get();
            const int* __restrict own = rows[0];
            const int lo = std::min(begin, end - d), hi = std::max(begin, end - d);
            for (int x = lo; x <= hi; ++x)
                known[x] = (source[x] << K.shift) + own[x] + kSameRow * source[x - d];

            const Chain<d> chain{pass.table_.data(), known, pass.entries_.get(), begin};
            auto startAt = [this](int x) { return kSameRow * source[x - d]; };
            const int carried =
                n >= kFewestPixelsForFourRuns ? InFourRuns(chain, n, startAt) : chain.Run(0, n, startAt(begin));

            const std::uint32_t* __restrict entries = pass.entries_.get();
            std::uint8_t* __restrict out = chosen;
            int* __restrict e = errors;
            for (int x = lo; x <= hi; ++x) {
                out[x] = static_cast<std::uint8_t>(entries[x] >> 16);
                e[x] = source[x] - static_cast<int>(entries[x] >> 24);
            }
            rows[0][end] += kSameRow * source[end - d] - carried;
        }

        // A run's steps through the interior that begins at begin: pixel i is begin + i * d.
        template <int d>
        struct Chain {
            const std::uint32_t* table;
            const int* known;
            std::uint32_t* entries;
            int begin;

            int At(int i) const { return begin + i * d; }
            void Step(int x, int& carried, std::uint32_t& entry) const
            {
                const std::uint32_t t =
                    table[static_cast<std::uint32_t>(((known[x] - carried) >> K.shift) - kLowestAdjusted)];
                carried = static_cast<int>(t & 0xFFFF);
                entry = t;
            }
            // Pixels first to last (exclusive), carried coming in; returns what the last carries.
            int Run(int first, int last, int carried) const
            {
                for (int i = first; i < last; ++i) {
                    const int x = At(i);
                    Step(x, carried, entries[x]);
                }
                return carried;
            }
        };

        // A long interior of n pixels in four runs side by side, each but the first begun
        // kTwoRunsOverlap pixels before its quarter with no share, its entries there kept
        // apart: each step waits on the one before it in its run, so four runs keep the
        // processor busy where one would leave it idle. The runs are then joined in order, as
        // two runs that meet are (dither_two_runs.h): where a run's entries in its overlap all
        // differ from the ones there, its pixels are run again with what truly comes in until
        // an entry is the one it chose, since what a pixel hands on is decided by its entry
        // alone. Returns what the interior's last pixel carries.
        static constexpr int kRunsSideBySide = 4;
        static constexpr int kFewestPixelsForFourRuns = kRunsSideBySide * (2 * kTwoRunsOverlap);
        template <int d, class StartAt>
        static int InFourRuns(const Chain<d>& chain, int n, const StartAt& startAt)
        {
            constexpr int R = kRunsSideBySide, overlap = kTwoRunsOverlap;
            int bound[R + 1];
            for (int k = 0; k <= R; ++k)
                bound[k] = n * k / R;
            // Run k's next pixel, and what it carries to it.
            int at[R], carried[R];
            for (int k = 0; k < R; ++k) {
                at[k] = k == 0 ? 0 : bound[k] - overlap;
                carried[k] = startAt(chain.At(at[k]));
            }
            std::uint32_t guess[R][overlap];
            for (int j = 0; j < overlap; ++j) {
                const int x0 = chain.At(at[0]++);
                chain.Step(x0, carried[0], chain.entries[x0]);
                for (int k = 1; k < R; ++k)
                    chain.Step(chain.At(at[k]++), carried[k], guess[k][j]);
            }
            // Side by side while every run has pixels left, then each to its end.
            int common = bound[1] - at[0];
            for (int k = 1; k < R; ++k)
                common = std::min(common, bound[k + 1] - at[k]);
            for (int j = 0; j < common; ++j) {
                for (int k = 0; k < R; ++k) {
                    const int x = chain.At(at[k] + j);
                    chain.Step(x, carried[k], chain.entries[x]);
                }
            }
            for (int k = 0; k < R; ++k)
                carried[k] = chain.Run(at[k] + common, bound[k + 1], carried[k]);

            int truth = carried[0]; // what truly comes into each run's quarter in turn
            for (int k = 1; k < R; ++k) {
                bool met = false;
                for (int j = 0; j < overlap && !met; ++j)
                    met = guess[k][j] == chain.entries[chain.At(bound[k] - overlap + j)];
                for (int i = bound[k]; i < bound[k + 1] && !met; ++i) {
                    const int x = chain.At(i);
                    const std::uint32_t runChose = chain.entries[x];
                    chain.Step(x, truth, chain.entries[x]);
                    met = chain.entries[x] == runChose;
                }
                if (met)
                    truth = carried[k];
            }
            return truth;
        }

        // The interior pixels' shares to the row below; the edge pixels added theirs already.
        template <int d>
        void SpreadBelow() const
        {
            constexpr int belowAhead = WeightOf(K, 1, 1), below = WeightOf(K, 1, 0), belowBehind = WeightOf(K, 1, -1);
            const int width = pass.width_;
            int* __restrict e = errors;
            e[0] = e[width - 1] = 0;
            int* __restrict next = rows[1];
            int* __restrict done = rows[0];
            for (int c = 0; c < width; ++c) {
                done[c] = 0; // row y's slots serve as row y + 3's
                next[c] += belowAhead * e[c - d] + below * e[c] + belowBehind * e[c + d];
            }
        }
    };

    int width_ = 0;
    int shift_ = 0;
    std::array<std::uint32_t, search::GridTables::kTableSize> table_{};
    std::unique_ptr<int[]> ring_;
    std::unique_ptr<int[]> errors_;
    std::unique_ptr<int[]> known_;             // per column, the interior's values before the share
    std::unique_ptr<std::uint32_t[]> entries_; // per column, the interior's table entries
};

// The channels' threads and what they share with the calling thread.
template <const Kernel& K>
class ByChannel {
public:
    ByChannel(const search::GridTables& grid, ChannelSourceRows source, IndexedImage& indexed)
        : grid_(grid), source_(source), indexed_(indexed), width_(indexed.Width()), lastRow_(indexed.Height() - 3)
    {
    }

    [[nodiscard]] bool Allocate()
    {
        const std::size_t w = static_cast<std::size_t>(width_);
        // Per row: its indices' three channels, and the row itself when it is copied.
        const std::size_t rowBytes = (source_.rowsStay ? 3 : 3 + 4) * w;
        window_ = static_cast<int>(std::clamp<std::size_t>(kWindowBytes / rowBytes, kFewestWindowRows, kMostWindowRows));
        const std::size_t rows = static_cast<std::size_t>(window_);
        chosen_.reset(new (std::nothrow) std::uint8_t[3 * rows * w]);
        if (!source_.rowsStay)
            copies_.reset(new (std::nothrow) std::uint32_t[rows * w]);
        if (!chosen_ || (!source_.rowsStay && !copies_))
            return false;
        for (int c = 0; c < 3; ++c) // red, green, blue: bits 16, 8 and 0 of a pixel
            if (!channels_[c].Allocate(width_, grid_.levels + static_cast<std::size_t>(c) * search::GridTables::kTableSize,
                                       16 - 8 * c))
                return false;
        return true;
    }

    ChannelPassEnd Run()
    {
        for (int c = 0; c < 3; ++c) {
            try {
                threads_.emplace_back([this, c] { Serve(c); });
            } catch (const std::system_error&) {
                Stop();
                return ChannelPassEnd::NotRun; // no row has been asked for yet
            }
        }
        for (int y = 0; y <= lastRow_; ++y) {
            // Row y's room was row y - window_'s.
            WriteIndices(y - window_ + 1, true);
            const std::uint32_t* pixels = source_.row(source_.context, y);
            if (pixels == nullptr) {
                Stop();
                return ChannelPassEnd::SourceStopped;
            }
            if (!source_.rowsStay) {
                std::uint32_t* copy = copies_.get() + static_cast<std::size_t>(y % window_) * static_cast<std::size_t>(width_);
                std::copy_n(pixels, width_, copy);
                pixels = copy;
            }
            rows_[static_cast<std::size_t>(y % window_)] = pixels;
            given_.Raise(y + 1);
            WriteIndices(y, false);
        }
        WriteIndices(lastRow_ + 1, true);
        Stop();
        return ChannelPassEnd::Done;
    }

private:
    std::size_t Room(int c, int y) const
    {
        return (static_cast<std::size_t>(c) * static_cast<std::size_t>(window_) + static_cast<std::size_t>(y % window_)) *
               static_cast<std::size_t>(width_);
    }

    // Writes the indices of the rows before end that every channel has chosen: all of them,
    // waiting for the channels, when wait is set.
    void WriteIndices(int end, bool wait)
    {
        for (; written_ < end; ++written_) {
            for (Count& f : finished_) {
                if (wait)
                    WaitForAtLeast(f.value, written_ + 1);
                else if (f.value.load(std::memory_order_acquire) <= written_)
                    return;
            }
            const std::uint8_t* __restrict red = chosen_.get() + Room(0, written_);
            const std::uint8_t* __restrict green = chosen_.get() + Room(1, written_);
            const std::uint8_t* __restrict blue = chosen_.get() + Room(2, written_);
            std::uint8_t* __restrict out = indexed_.RowBytes(written_);
            const std::uint8_t* __restrict index = grid_.index;
            for (int x = 0; x < width_; ++x)
                out[x] = index[red[x] + green[x] + blue[x]];
        }
    }

    // Channel c's thread: each row once it is given, in order.
    void Serve(int c)
    {
        ChannelPass<K>& pass = channels_[c];
        for (int y = 0; y <= lastRow_; ++y) {
            WaitForAtLeast(given_.value, y + 1);
            if (stopping_.load(std::memory_order_acquire))
                return;
            pass.Run(y, y % 2 == 0 ? -1 : 1, rows_[static_cast<std::size_t>(y % window_)], chosen_.get() + Room(c, y));
            finished_[c].Raise(y + 1);
        }
    }

    void Stop()
    {
        stopping_.store(true, std::memory_order_release);
        given_.Raise(lastRow_ + 2); // past every row: no thread waits on it any more
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }

    const search::GridTables grid_;
    const ChannelSourceRows source_;
    IndexedImage& indexed_;
    const int width_;
    const int lastRow_;
    ChannelPass<K> channels_[3];
    int window_ = kFewestWindowRows;
    std::vector<const std::uint32_t*> rows_ = std::vector<const std::uint32_t*>(kMostWindowRows);
    std::unique_ptr<std::uint32_t[]> copies_; // window_ rows, when the source's rows do not stay
    std::unique_ptr<std::uint8_t[]> chosen_;  // per channel, window_ rows of choices
    std::vector<std::thread> threads_;
    Count given_;       // rows handed to the channels
    Count finished_[3]; // rows each channel has chosen
    std::atomic<bool> stopping_{false};
    int written_ = 0; // rows whose indices are written
};

template <const Kernel& K>
ChannelPassEnd Run(const search::GridTables& grid, ChannelSourceRows source, IndexedImage& indexed)
{
    ByChannel<K> pass(grid, source, indexed);
    if (!pass.Allocate())
        return ChannelPassEnd::NotRun;
    return pass.Run();
}

} // namespace

bool TakesPassByChannel(int width)
{
    // Narrower rows are done on one thread in about the time the threads take to start.
    return width >= 512 && width <= kWidestRowsByChannel;
}

ChannelPassEnd DitherGridByChannel(const Kernel& kernel, const search::GridTables& grid, ChannelSourceRows source,
                                   IndexedImage& indexed, int cores, bool forced)
{
    if (indexed.Width() < 1 || indexed.Width() > kWidestRowsByChannel || indexed.Height() < 3)
        return ChannelPassEnd::NotRun;
    // Three helpers, one a channel; the calling thread hands out the rows and writes the indices.
    const int granted = ClaimHelpers(3, cores);
    if (granted < 3 && !forced) {
        ReleaseHelpers(granted);
        return ChannelPassEnd::NotRun;
    }
    const ChannelPassEnd end = &kernel == &kSierra24A ? Run<kSierra24A>(grid, source, indexed)
                                                      : Run<kFloydSteinberg>(grid, source, indexed);
    ReleaseHelpers(granted);
    return end;
}

} // namespace zarvex
