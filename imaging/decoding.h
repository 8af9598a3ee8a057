#pragma once

// Decoding a picture file for a conversion: whole or while its rows are already being used,
// handed on as they are decoded, and what a decode will cost before it starts.

#include "decode_result.h"

#include <QByteArray>
#include <QSize>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

namespace zarvex {

class Image;

// How many rows of a picture, from the top, a decoder on another thread has written so far, for
// a reader that uses the rows as they come. The count only grows. A decoder that gives up says
// so, and every wait then ends: the rows it did not write are never to be read.
class RowsReady {
public:
    // Rows [0, rows) are written, and stay as they are from now on.
    void Publish(int rows)
    {
        count_.store(rows, std::memory_order_release);
        count_.notify_all();
    }
    // No more rows will come.
    void Fail()
    {
        count_.store(kFailed, std::memory_order_release);
        count_.notify_all();
    }
    // Waits until rows [0, rows) are written; false when the decoder gave up first.
    [[nodiscard]] bool WaitFor(int rows) const
    {
        for (;;) {
            const int now = count_.load(std::memory_order_acquire);
            if (now == kFailed)
                return false;
            if (now >= rows)
                return true;
            count_.wait(now, std::memory_order_acquire);
        }
    }

private:
    static constexpr int kFailed = -1;
    std::atomic<int> count_{0};
};

// A few dozen rows of 32-bit pixels through which a decoder on one thread hands a picture's rows,
// from the top and each once, to a reader on another that uses each row once, in order: so a
// picture converted at its own size never needs all its pixels at once. The decoder writes row y
// into SlotFor(y), which waits until the reader is done with the row that slot held, and then
// publishes it; the reader's Row(y) waits for row y and gives up row y - 1, the only one it held.
// A decoder that gives up says so (Fail), and the reader's wait ends. A reader that stops early
// says so (Abandon): the decoder then no longer waits, so that it can still read the file to its
// end and give its own result.
class RowRing {
public:
    // The most rows a decoder writes before it publishes them, the rows a reader holds at once,
    // and the most rows it has done with before it gives them up: each side tells the other of
    // many rows at a time, so that a picture of narrow rows does not pass a cache line between
    // the threads for every row.
    static constexpr int kMostRowsWrittenAtOnce = 16;
    static constexpr int kRowsReadAtOnce = 1;
    static constexpr int kRowsGivenUpAtOnce = 16;
    // At least enough rows that the two sides rarely wait on each other when their speeds
    // wobble, few enough that the rows stay in the processor's caches between the decoder and
    // the reader; narrow rows get more of them, up to kNarrowRowsBytes, so that the two sides
    // work far apart and never share a cache line.
    static constexpr int kSlots = 64;
    static constexpr std::size_t kNarrowRowsBytes = std::size_t{256} << 10;
    // Were there fewer slots, a decoder filling its next rows would wait on a row the reader
    // waits to be given: both would wait for ever.
    static_assert(kSlots >= kMostRowsWrittenAtOnce + kRowsGivenUpAtOnce + kRowsReadAtOnce,
                  "the ring cannot hold what both sides hold");

    // Room for rows of width pixels of a picture of height rows; false when the memory cannot be had.
    [[nodiscard]] bool Allocate(int width, int height)
    {
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        const std::size_t rows = std::max<std::size_t>(kSlots, kNarrowRowsBytes / rowBytes);
        slotCount_ = static_cast<int>(std::min<std::size_t>(rows, static_cast<std::size_t>(std::max(height, kSlots))));
        slots_.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(width) * slotCount_]);
        if (!slots_)
            return false;
        width_ = width;
        height_ = height;
        return true;
    }
    int Width() const { return width_; }
    int Height() const { return height_; }

    // The decoder's side. Where row y is to be written: rows are taken in order, none more than
    // kMostRowsWrittenAtOnce past those published. Waits until the reader has given up the row
    // a ring's length above it (at once once the reader has stopped).
    std::uint32_t* SlotFor(int y)
    {
        assert(y - published_.value.load(std::memory_order_relaxed) < kMostRowsWrittenAtOnce);
        if (knownReleased_ == kStopped || knownReleased_ > y - slotCount_)
            return Slot(y);
        // A decoder that has to wait sleeps until half the ring is free, so that it is woken once
        // for many rows, not for each row the reader gives up.
        knownReleased_ = released_.Await(y - slotCount_ + 1, y - slotCount_ / 2 + 1, kDecoderSpins);
        return Slot(y);
    }
    // Rows [0, rows) are written.
    void Publish(int rows) { published_.Set(rows); }
    // No more rows will come.
    void Fail() { published_.Set(kStopped); }

    // The reader's side. Row y, once it is written; rows are read in order, from 0, and row y - 1
    // is given up by asking for row y. Null when the decoder gave up before row y.
    const std::uint32_t* Row(int y)
    {
        if (y % kRowsGivenUpAtOnce == 0)
            released_.Set(y);
        if (knownPublished_ > y)
            return Slot(y);
        released_.Set(y); // all it holds, before it may wait
        knownPublished_ = published_.Await(y + 1, y + 1, kReaderSpins);
        return knownPublished_ == kStopped ? nullptr : Slot(y);
    }
    // No more rows will be read: the decoder's waits end, now and from now on.
    void Abandon() { released_.Set(kStopped); }

private:
    static constexpr int kStopped = -1;

    // A count one side sets and the other waits on. The waiting side spins a little first, as
    // the other is usually about to move on, and only then sleeps, saying from which count on
    // it is to be woken; the setting side wakes it only then, so that handing on a row seldom
    // costs a system call. The sleep is under a mutex, which the setting side takes to wake it:
    // a wake can then never fall between the sleeper's last look at the count and its sleep.
    struct Count {
        alignas(64) std::atomic<int> value{0};
        std::atomic<int> wakeFrom{kNever};
        std::mutex mutex;
        std::condition_variable woken;

        void Set(int v)
        {
            value.store(v, std::memory_order_seq_cst);
            const int from = wakeFrom.load(std::memory_order_seq_cst);
            if (from != kNever && (v == kStopped || v >= from)) {
                const std::lock_guard<std::mutex> lock(mutex);
                woken.notify_one();
            }
        }
        // Waits until the count is at least least (or stopped), spinning spins times, then
        // sleeping until it is at least wake (least or more); gives the count.
        int Await(int least, int wake, int spins)
        {
            for (int spin = 0; spin < spins; ++spin) {
                const int v = value.load(std::memory_order_acquire);
                if (v == kStopped || v >= least)
                    return v;
                Pause();
            }
            std::unique_lock<std::mutex> lock(mutex);
            wakeFrom.store(wake, std::memory_order_seq_cst);
            int v = value.load(std::memory_order_seq_cst);
            while (v != kStopped && v < wake) {
                woken.wait(lock);
                v = value.load(std::memory_order_seq_cst);
            }
            wakeFrom.store(kNever, std::memory_order_relaxed);
            return v;
        }
    };
    static constexpr int kNever = std::numeric_limits<int>::max();
    // The reader spins longer: its rows come a few at a time, soon. A decoder that waits has run
    // ahead of the reader and had better give the processor up.
    static constexpr int kReaderSpins = 2000;
    static constexpr int kDecoderSpins = 64;
    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    std::uint32_t* Slot(int y) const
    {
        return slots_.get() + static_cast<std::size_t>(y % slotCount_) * static_cast<std::size_t>(width_);
    }

    std::unique_ptr<std::uint32_t[]> slots_;
    int width_ = 0;
    int height_ = 0;
    int slotCount_ = kSlots;
    Count published_;
    Count released_;
    // What each side last saw of the other's count, so that it looks at it only when it must.
    alignas(64) int knownReleased_ = 0; // the decoder's
    alignas(64) int knownPublished_ = 0; // the reader's
};

// A picture file decoded while its rows are already being used, so that a conversion at the
// picture's own size need not wait for the whole file: a JPEG of one scan, stored upright, is
// begun by Start (its header read and checked, its memory set aside) and its rows are decoded on
// a thread of their own, counted by Rows() as they are written. Every other picture, and any
// when no thread can be started, is decoded whole by Start. Either way the picture and every
// refusal are those of Image::DecodeNative, only split between Start and Finish.
class BackgroundDecode {
public:
    BackgroundDecode();
    ~BackgroundDecode(); // waits for the rows
    BackgroundDecode(const BackgroundDecode&) = delete;
    BackgroundDecode& operator=(const BackgroundDecode&) = delete;

    // Decodes the file at path (the bytes the file system holds) into picture, or begins to.
    // A refusal found here leaves picture empty.
    [[nodiscard]] DecodeResult Start(const QByteArray& path, Image& picture);
    // The rows of picture written so far, when Start left them to the thread; null when Start
    // decoded the picture whole.
    const RowsReady* Rows() const;
    // Waits for the rows and gives the rest of the decode's result (Ok when Start decoded the
    // picture whole). On a refusal, picture is released: its rows are not all the file's.
    [[nodiscard]] DecodeResult Finish(Image& picture);

    class Work; // the decode itself, with its reader's state (background_decode.h)

private:
    std::unique_ptr<Work> work_;
};

// A picture file whose rows are handed on as they are decoded, through a ring of a few dozen
// rows, to a conversion at the picture's own size: no picture of that size is held. Start takes
// a regular file of the size asked for that is a JPEG of one scan, stored upright, a PNG the
// fast reader takes (not interlaced; without alpha when alpha is needed) or a TIFF of one sample
// a pixel in strips (grey or colour-mapped, upright), and begins decoding it
// on a thread of its own; it declines every other file, every file its decoder refuses before
// the first row, and any when no thread can be started, all of which are for BackgroundDecode (it
// reads nothing from anything but a regular file). A JPEG refused after the first rows is refused
// as BackgroundDecode would refuse it; a PNG or TIFF its reader declines after its first rows is
// Declined(), to be read with BackgroundDecode after all.
class StreamedDecode {
public:
    StreamedDecode();
    ~StreamedDecode(); // stops handing rows on and waits for the decoder
    StreamedDecode(const StreamedDecode&) = delete;
    StreamedDecode& operator=(const StreamedDecode&) = delete;

    // Begins on the file at path (the bytes the file system holds) when it is to be streamed and
    // is of size, or of any size when size is empty; false when declined.
    [[nodiscard]] bool Start(const QByteArray& path, QSize size, bool needsAlpha = false);
    // The picture's rows, for the one reader, from a successful Start until Finish.
    RowRing& Rows();
    int Width() const;
    int Height() const;
    // Once the reader is done with the rows (all of them or not): lets the decoder read the rest
    // of the file without handing rows on, waits for it and gives its result.
    [[nodiscard]] DecodeResult Finish();
    // After Finish: whether the file was declined after its rows began; its conversion is then
    // not to be used, and the file is to be read whole.
    bool Declined() const;

    class Work; // the decode itself, with its readers' state (background_decode.h)

private:
    std::unique_ptr<Work> work_;
};

// The most that the image layer lets one decode take, the picture, its 32-bit copy and the
// reader's own buffers together: 2 GB of peak memory, less what the program and its libraries
// take (under 100 MB). A claim above it is refused as out of memory before anything is allocated.
inline constexpr qint64 kLargestDecodeBytes = qint64{1800} << 20;

struct DecodeEstimate {
    QSize claimed;    // the size the header claims, as stored (before a turn); invalid when it says none
    qint64 bytes = 0; // the memory that the decode takes at most
};

// The memory that decoding the file at path (the bytes the file system holds) takes at most:
// the file's bytes as they are read, the picture in the layout its reader decodes into, a
// turned copy where Qt's reader turns a picture stored on its side, and the 32-bit copy. A file whose header no reader takes, or that claims
// more than the image layer decodes, costs only its bytes: it is refused before its picture is
// allocated. A picture whose size only a full parse finds (SVG) or that no header tells is taken
// to cost the most that any decode may.
DecodeEstimate EstimateDecode(const QByteArray& path);

// Why a module that holds readers cannot be had: the command line opens Qt Gui's readers and
// writers (for the formats that no reader or writer of ours handles) and the TIFF reader as
// modules of their own, on the first picture that needs them. The module's file, and what the
// system said when it was opened; both empty when it was had (or is linked in).
struct ModuleProblem {
    QByteArray module;
    QByteArray reason;
};
// Each is asked here (the module is opened if it was not yet).
ModuleProblem QtFormatsFailure();
ModuleProblem TiffFormatsFailure();

} // namespace zarvex
