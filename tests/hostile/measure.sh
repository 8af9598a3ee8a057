#!/usr/bin/env bash
# Runs zarvex-bitmap on every file of a hostile set and prints, for each class: files, decoded,
# refused, crashes, hangs (over 60 s) and the largest peak memory with the file that took it.
# Usage: tests/hostile/measure.sh ZARVEX_BITMAP HOSTILE_DIR    (needs /usr/bin/time)
set -uo pipefail
exe=$(realpath "$1"); dir=$2
out=$(mktemp -d); trap 'rm -rf "$out"' EXIT
cd "$dir"
printf '%-18s %5s %7s %7s %7s %5s %9s  %s\n' class files decoded refused crashes hangs "peak MB" "worst file"
cut -f1 manifest.tsv | uniq | while read -r klass; do
  n=0 ok=0 refused=0 crashed=0 hung=0 peak=0 worst=
  while IFS=$'\t' read -r k _ name; do
    [ "$k" = "$klass" ] || continue
    n=$((n + 1))
    /usr/bin/time -o "$out/time" -f %M timeout 60 "$exe" -q -O "$out" -- "$name"
    rc=$?
    case $rc in 0) ok=$((ok + 1)) ;; 1) refused=$((refused + 1)) ;; 124) hung=$((hung + 1)) ;; *) crashed=$((crashed + 1)) ;; esac
    kb=$(tail -1 "$out/time")
    if [ "$kb" -gt "$peak" ]; then peak=$kb worst=$name; fi
    rm -f "$out"/*.bmp
  done < manifest.tsv
  printf '%-18s %5d %7d %7d %7d %5d %9d  %s\n' "$klass" $n $ok $refused $crashed $hung $((peak / 1024)) "$worst"
done
