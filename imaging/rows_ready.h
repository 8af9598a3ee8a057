#pragma once

#include <atomic>

namespace zarvex {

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

} // namespace zarvex
