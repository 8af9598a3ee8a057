#!/usr/bin/env bash
# Builds the fuzzer, makes its seed corpus (the hostile set without its two giants, plus small
# valid pictures) and fuzzes for a bounded time. Usage: fuzz/run.sh [SECONDS] (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
# The system Python, where Debian's python3-pil installs, unless PYTHON says otherwise.
if [ -z "${PYTHON:-}" ] && [ -x /usr/bin/python3 ]; then python=/usr/bin/python3; else python=${PYTHON:-python3}; fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARVEX_FUZZ=ON -DZARVEX_SANITIZE=ON -DZARVEX_BUILD_TESTS=OFF -DZARVEX_BUILD_BENCHMARKS=OFF \
  -DZARVEX_BUILD_EDITOR=OFF >/dev/null
cmake --build "$build" --target fuzz_convert

seeds="$build/seeds"
rm -rf "$seeds" "$build/hostile"
"$python" tests/hostile/make_hostile.py "$build/hostile"
mkdir -p "$seeds" "$build/corpus"
# Seeds are small files: the ones that inflate past 1 GiB would spend the time limit decoding.
find "$build/hostile" -type f -size -200k ! -name manifest.tsv -exec cp {} "$seeds/" \;

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
"$build/fuzz/fuzz_convert" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 "$build/corpus" "$seeds"
