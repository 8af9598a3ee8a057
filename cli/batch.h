#pragma once

#include "options.h"

#include <cstdio>

namespace zarvex::cli {

// Converts every input of options, as many at once as -j says, and reports on stream what
// failed or was skipped, in input order (with a progress line on a terminal). Every input's
// output is settled before any is written, so that two inputs that would write the same file,
// or one that would overwrite an input, are refused first. Returns the exit status: 0 when
// every input converted or was skipped, 1 when any failed.
int RunBatch(const Options& options, std::FILE* stream);

} // namespace zarvex::cli
