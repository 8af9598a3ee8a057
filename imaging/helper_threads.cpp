#include "helper_threads.h"

#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace zarvex {

namespace {

std::atomic<int> helpersRunning{0};

} // namespace

int ProcessorCores()
{
#if defined(__linux__)
    // The cores this process may run on: fewer than the machine's under taskset or a container's
    // CPU set, where helpers beyond them would only take turns with the threads they help.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return std::max(1, CPU_COUNT(&allowed));
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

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
