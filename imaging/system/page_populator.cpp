/*
 * Allocates large buffers in whole huge pages, and maps a buffer's pages ahead of its writer. The
 * constructor may start a thread on Run, which asks the platform layer for one step of pages at a
 * time. The destructor raises stop_, which Run checks between steps, and joins.
 */
#include "page_populator.h"

#include "platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace zarvex {

void* AllocateLargeBuffer(std::size_t bytes)
{
    const std::size_t hugePage = platform::HugePageBytes();
    // The last test keeps the rounding below from wrapping past SIZE_MAX.
    if (hugePage == 0 || bytes < PagePopulator::kWorthIt || bytes > SIZE_MAX - hugePage)
        return std::malloc(bytes);
    // With 2 MiB pages, 5 MiB becomes 6 MiB, and 6 MiB stays.
    const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    return platform::AllocateInHugePages(rounded);
}

PagePopulator::PagePopulator(const void* buffer, std::size_t size, std::size_t first)
{
    if (!platform::CanMapPagesAhead() || buffer == nullptr || size < kWorthIt || platform::AllPagesMapped(buffer, size))
        return;
    try {
        // Clamping first keeps Run's middle from passing the buffer's end.
        thread_ = std::thread([this, buffer, size, first] { Run(buffer, size, std::min(first, size)); });
    } catch (const std::system_error&) {
        // No thread: the pages are mapped as they are written.
    }
}

PagePopulator::~PagePopulator()
{
    // Set before the join, which would otherwise last until Run had gone through the whole buffer.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void PagePopulator::Run(const void* buffer, std::size_t size, std::size_t first)
{
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t middle = start + first, end = start + size;
    auto populate = [](std::uintptr_t from, std::uintptr_t to) {
        return platform::MapPagesForWriting(reinterpret_cast<const void*>(from), to - from);
    };
    constexpr std::uintptr_t kStep = std::uintptr_t{2} << 20; // how often a stop is noticed
    for (std::uintptr_t at = start; at < middle && !stop_; at += std::min(kStep, middle - at))
        if (!populate(at, std::min(at + kStep, middle)))
            return; // the kernel does not have the call, or the memory is short: leave it
    for (std::uintptr_t to = end; to > middle && !stop_;) {
        // With 5 MiB after middle, the steps are 2, 2 and 1 MiB, ending exactly at middle.
        const std::uintptr_t from = to - std::min(kStep, to - middle);
        if (!populate(from, to))
            return;
        to = from;
    }
}

} // namespace zarvex
