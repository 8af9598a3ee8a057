#!/usr/bin/env bash
# Runs zarvex-bitmap under valgrind's memcheck on every file of a hostile set that it accepts,
# and fails when an uninitialised value reaches our code or an output: an error whose stack holds
# a frame of ours, or a write of bytes that were never set. Such a value is memory from elsewhere
# (another picture, freed data) that a decoder left in the picture.
# Usage: tests/hostile/valgrind_accepted.sh ZARVEX_BITMAP HOSTILE_DIR [JOBS]
# (needs valgrind, and Pillow in the Python that tools/pillow-python.sh finds)
# Pictures above 4 megapixels are left out: under memcheck they take minutes each, and the small
# ones hold every way of leaving pixels unwritten. Each file takes about 2 s on one core.
set -uo pipefail
exe=$(realpath "$1"); dir=$(realpath "$2"); jobs=${3:-$(nproc)}
# Pillow measures the pictures. A Python without it would let every file through as one it cannot
# measure, the giant ones too, so none is run without it.
python=$("$(dirname "$0")/../../tools/pillow-python.sh") || exit 2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

# The accepted files, from a plain run of each; their names may hold any character but a newline.
: > "$work/accepted"
while IFS=$'\t' read -r klass _ name; do
  # 16384 x 16384 pictures in formats Pillow does not measure, and drawings, whose every pixel
  # the painter fills over a background: under memcheck each takes minutes.
  case "$klass" in giant | drawing) continue ;; esac
  out=$(mktemp -d -p "$work")
  if (cd "$dir" && "$exe" -q -j 1 -O "$out" -- "$name"); then
    if "$python" - "$dir/$name" <<'PY'
import sys
try:
    from PIL import Image
    with Image.open(sys.argv[1]) as im:
        sys.exit(0 if im.size[0] * im.size[1] <= 4 * 1024 * 1024 else 1)
except Exception:
    sys.exit(0)  # a header Pillow does not read: such files are small
PY
    then printf '%s\n' "$name" >> "$work/accepted"; fi
  fi
  rm -rf "$out"
done < "$dir/manifest.tsv"

check() {
  local name=$1 log out
  log=$(mktemp -p "$work" log.XXXXXX); out=$(mktemp -d -p "$work")
  (cd "$dir" && valgrind -q --error-limit=no --log-file="$log" "$exe" -q -j 1 -d floyd-steinberg -O "$out" -- "$name")
  local status=$?
  # Error blocks are separated by blank lines after the PID prefix is cut.
  if sed 's/^==[0-9]*== \{0,1\}//' "$log" | awk -v RS= '/uninitialised/ && (/zarvex/ || /Syscall param write/) {found=1; print} END {exit found ? 0 : 1}'; then
    printf 'UNINITIALISED %s\n' "$name"
  elif [ "$status" -ne 0 ]; then # it converted without memcheck: a run that did not is a finding too
    cat "$log"
    printf 'UNINITIALISED %s (not converted under memcheck: exit %d)\n' "$name" "$status"
  fi
  rm -rf "$out" "$log"
}
export -f check; export exe dir work
total=$(wc -l < "$work/accepted")
tr '\n' '\0' < "$work/accepted" | xargs -0 -P "$jobs" -I{} bash -c 'check "$1"' _ {} > "$work/found"
found=$(grep -c '^UNINITIALISED ' "$work/found")
cat "$work/found"
echo "memcheck: $total accepted files, $found with an uninitialised value reaching our code or an output"
[ "$found" -eq 0 ]
