#include "helper_threads.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace zarvex {

namespace {

std::atomic<int> helpersRunning{0};

} // namespace

int ProcessorCores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

int ClaimHelpers(int wanted, int cores)
{
    int running = helpersRunning.load();
    for (;;) {
        const int granted = std::clamp(cores - 1 - running, 0, wanted);
        if (granted == 0 || helpersRunning.compare_exchange_weak(running, running + granted))
            return granted;
    }
}

void ReleaseHelpers(int n) { helpersRunning -= n; }

} // namespace zarvex
