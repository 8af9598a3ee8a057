#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace zarvex {

// Memory for a large picture that the caller fills at once, to be given back with std::free:
// aligned to 2 MiB and, where the kernel has transparent huge pages in "madvise" mode, asked to
// be backed by them. A 48 MB picture is then some 23 pages instead of 11,700: mapping them, and
// giving them back when the picture is freed, costs a fraction. The block is rounded up to the
// next 2 MiB so that its last part gets a huge page too. Null when the memory cannot be had.
void* AllocateLargeBuffer(std::size_t bytes);

// Maps a large buffer's pages from a second thread while the calling thread works towards them,
// so that their first writes do not each stop for the kernel: on a virtual machine a fresh page
// costs about a microsecond, some 40 ms for a 12-megapixel picture. The contents are never
// touched (the kernel is only asked to map the pages, MADV_POPULATE_WRITE), so the buffer may be
// read and written meanwhile. The head [0, first) is mapped from its start, then the rest from
// the buffer's end backwards, towards a writer that starts at first and moves forward. Buffers
// below kWorthIt are left alone, and so is a buffer whose pages are all mapped already (memory
// that the allocator cleared or handed out again): starting a thread maps its stack, which waits
// for any other thread's mapping of pages to let go of the process's memory map, a few
// milliseconds for nothing. Where the kernel or a thread is not available nothing happens: the
// pages are then mapped as they are written. The destructor stops the thread and waits for it,
// so the object must not outlive the buffer.
class PagePopulator {
public:
    static constexpr std::size_t kWorthIt = std::size_t{4} << 20;

    PagePopulator(const void* buffer, std::size_t size, std::size_t first);
    ~PagePopulator();
    PagePopulator(const PagePopulator&) = delete;
    PagePopulator& operator=(const PagePopulator&) = delete;

    // Whether a thread maps the pages.
    bool Running() const { return thread_.joinable(); }

private:
    void Run(const void* buffer, std::size_t size, std::size_t first);

    std::thread thread_;
    std::atomic<bool> stop_{false};
};

} // namespace zarvex
