#!/usr/bin/env bash
# Runs zarvex-bitmap on every file of a hostile set and prints, for each class: files, decoded,
# refused, crashes, hangs (over 60 s), runs beyond the bounds every input must keep (5 s, 2 GB of
# peak memory), and the largest peak memory with the file that took it. make_hostile.py --bounds
# lists the slowest and largest runs of any set.
# Usage: tests/hostile/measure.sh ZARVEX_BITMAP HOSTILE_DIR    (needs /usr/bin/time)
set -uo pipefail
exe=$(realpath "$1"); dir=$2
out=$(mktemp -d); trap 'rm -rf "$out"' EXIT
cd "$dir"
printf '%-18s %5s %7s %7s %7s %5s %6s %9s  %s\n' class files decoded refused crashes hangs beyond "peak MB" "worst file"
awk -F'\t' '!seen[$1]++ { print $1 }' manifest.tsv | while read -r klass; do
  n=0 ok=0 refused=0 crashed=0 hung=0 beyond=0 peak=0 worst=
  while IFS=$'\t' read -r k _ name; do
    [ "$k" = "$klass" ] || continue
    n=$((n + 1))
    /usr/bin/time -o "$out/time" -f '%e %M' timeout 60 "$exe" -q -O "$out" -- "$name"
    rc=$?
    case $rc in 0) ok=$((ok + 1)) ;; 1) refused=$((refused + 1)) ;; 124) hung=$((hung + 1)) ;; *) crashed=$((crashed + 1)) ;; esac
    read -r seconds kb < <(tail -1 "$out/time")
    if awk -v s="$seconds" -v k="$kb" 'BEGIN { exit !(s > 5 || k * 1024 > 2e9) }'; then beyond=$((beyond + 1)); fi
    if [ "$kb" -gt "$peak" ]; then peak=$kb worst=$name; fi
    rm -f "$out"/*.bmp
  done < manifest.tsv
  printf '%-18s %5d %7d %7d %7d %5d %6d %9d  %s\n' "$klass" $n $ok $refused $crashed $hung $beyond $((peak / 1024)) "$worst"
done
