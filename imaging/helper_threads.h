#pragma once

namespace zarvex {

// The processor cores this process may run on, at least 1.
int ProcessorCores();

// Helper threads for work split over threads (the scaler's bands, the PNG writer's pieces, the
// channels of a dithering pass) are counted in the whole process: pictures handled at once
// (the command line's -j, whose extra workers are counted here too) share the cores through this
// count instead of each starting a thread for every core. Claims up to wanted
// helpers, as many as leave a core for each caller's own share, and returns how many it granted;
// the caller gives them back with ReleaseHelpers once they have ended.
int ClaimHelpers(int wanted, int cores);
void ReleaseHelpers(int n);

} // namespace zarvex
