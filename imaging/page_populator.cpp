#include "page_populator.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zarvex {

void* AllocateLargeBuffer(std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (bytes < PagePopulator::kWorthIt || bytes > SIZE_MAX - kHugePage)
        return std::malloc(bytes);
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = nullptr;
    if (posix_memalign(&memory, kHugePage, rounded) != 0)
        return nullptr;
    madvise(memory, rounded, MADV_HUGEPAGE); // a hint: without it the pages are 4 KiB ones
    return memory;
#else
    return std::malloc(bytes);
#endif
}

namespace {

#if defined(MADV_POPULATE_WRITE)
// Whether every page that holds a byte of the buffer is mapped: false also when the system cannot say.
bool AllPagesMapped(const void* buffer, std::size_t size)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(buffer) / page * page;
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(buffer) + size + page - 1) / page * page;
    const std::size_t pages = (to - from) / page;
    const std::unique_ptr<unsigned char[]> mapped(new (std::nothrow) unsigned char[pages]);
    if (!mapped || mincore(reinterpret_cast<void*>(from), to - from, mapped.get()) != 0)
        return false;
    return std::all_of(mapped.get(), mapped.get() + pages, [](unsigned char state) { return (state & 1) != 0; });
}
#endif

} // namespace

PagePopulator::PagePopulator(const void* buffer, std::size_t size, std::size_t first)
{
#if defined(MADV_POPULATE_WRITE)
    if (buffer == nullptr || size < kWorthIt || AllPagesMapped(buffer, size))
        return;
    try {
        thread_ = std::thread([this, buffer, size, first] { Run(buffer, size, std::min(first, size)); });
    } catch (const std::system_error&) {
        // No thread: the pages are mapped as they are written.
    }
#else
    (void)buffer, (void)size, (void)first;
#endif
}

PagePopulator::~PagePopulator()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void PagePopulator::Run(const void* buffer, std::size_t size, std::size_t first)
{
#if defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t middle = start + first, end = start + size;
    auto populate = [page](std::uintptr_t from, std::uintptr_t to) {
        from = (from + page - 1) / page * page; // whole pages of the buffer only
        to = to / page * page;
        return from >= to || madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0;
    };
    constexpr std::uintptr_t kStep = std::uintptr_t{2} << 20; // how often a stop is noticed
    for (std::uintptr_t at = start; at < middle && !stop_; at += std::min(kStep, middle - at))
        if (!populate(at, std::min(at + kStep, middle)))
            return; // the kernel does not have the call, or the memory is short: leave it
    for (std::uintptr_t to = end; to > middle && !stop_;) {
        const std::uintptr_t from = to - std::min(kStep, to - middle);
        if (!populate(from, to))
            return;
        to = from;
    }
#else
    (void)buffer, (void)size, (void)first;
#endif
}

} // namespace zarvex
