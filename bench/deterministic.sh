#!/usr/bin/env bash
# Benchmark of --deterministic: member dates, owners and modes set in place
# as ar D writes them, on archives that ar built with U.
#
#   det.a        a regular archive of HQ_BENCH_MEMBERS (default 20000)
#                objects, with a symbol index and a long-name table.
#   libc.a       the system's libc.a, its members re-archived with ar rcsU.
#
# Each run edits a fresh copy (the copy is not timed), hexquill's and the
# lower bound's in turn; afterwards both copies must be equal byte for byte,
# and equal to ar rcsD's archive of the same members. The lower bound
# (deterministic_bound.c) reads each header once and writes the 32 bytes of
# the four fields once. Targets: one read and at most one write per header,
# time within 1.5x of the lower bound's, peak RSS under 2 MiB. Prints a
# Markdown table.
#
# Environment: HQ_BENCH_DIR, HQ_BENCH_RUNS (default 11), HQ_BENCH_HEXQUILL,
# HQ_BENCH_BUILD as for run.sh; HQ_BENCH_MEMBERS. Smoke run:
#   HQ_BENCH_MEMBERS=300 HQ_BENCH_RUNS=3 bench/deterministic.sh
set -euo pipefail

runs=${HQ_BENCH_RUNS:-11}
members=${HQ_BENCH_MEMBERS:-20000}
libc=${HQ_BENCH_LIBC:-/usr/lib/x86_64-linux-gnu/libc.a}
bench_name=deterministic
bench_tools=(cc cmake strace clang ar cmp)
source "$(dirname "$0")/common.sh"
cc -O2 -o "$tools/clone_objects" "$here/clone_objects.c"
cc -O2 -Wall -Wextra -o "$tools/deterministic_bound" "$here/deterministic_bound.c"
bound=$tools/deterministic_bound

stamp="members=$members libc=$libc"
if [[ $(cat "$data/.stamp" 2>/dev/null) != "$stamp" ]]; then
  rm -rf "$data"
  mkdir -p "$data/src" "$data/objs" "$data/libc"
  objs=()
  for ((k = 0; k < 16; ++k)); do
    f=$data/src/obj$k.c
    echo "int func_$k(int x) { return x + $k; }" > "$f"
    clang -c -O1 -o "$data/src/obj$k.o" "$f"
    objs+=("$data/src/obj$k.o")
  done
  "$tools/clone_objects" "$data/objs" "$members" "${objs[@]}" > "$data/names"
  (cd "$data/objs" && ar qcsU ../det.a @../names && ar qcsD ../det-D.a @../names)
  rm -rf "$data/objs"
  (cd "$data/libc" && ar x "$libc" && ar t "$libc" > ../libc.names &&
    xargs ar rcsU ../libc.a < ../libc.names && xargs ar rcsD ../libc-D.a < ../libc.names)
  rm -rf "$data/libc"
  echo "$stamp" > "$data/.stamp"
fi

start_calls=$( (cd "$data" && strace -f -c -o "$data/strace" "$hq" --deterministic missing.a \
  >/dev/null 2>&1) || true
  awk '$NF == "total" {print $4}' "$data/strace")
# Every header: the members' and the symbol index's and name table's.
headers_of() { ar t "$1" | wc -l | awk -v extra="$2" '{print $1 + extra}'; }

echo "Start-up, left out of the per-header figures: $start_calls system calls."
echo
echo "| input | headers | hexquill | lower bound | time ratio | reads/header | writes/header | syscalls/header | peak RSS KiB |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for input in det.a libc.a; do
  headers=$(headers_of "$data/$input" 2)
  rm -f "$work/times.hq" "$work/times.bound"
  for ((i = 0; i < runs; ++i)); do
    cp "$data/$input" "$work/hq.a"
    "$measure" "$hq" --deterministic "$work/hq.a" >> "$work/times.hq"
    cp "$data/$input" "$work/bound.a"
    "$measure" "$bound" "$work/bound.a" >> "$work/times.bound"
  done
  cat "$work/times.hq" "$work/times.bound" |
    awk '$3 != 0 {print "deterministic.sh: run failed: " $0 > "/dev/stderr"; exit 1}'
  cmp "$work/hq.a" "$work/bound.a"
  cmp "$work/hq.a" "$data/${input%.a}-D.a"
  ns=$(cut -d' ' -f1 "$work/times.hq" | median)
  bound_ns=$(cut -d' ' -f1 "$work/times.bound" | median)
  rss=$(cut -d' ' -f2 "$work/times.hq" | sort -n | tail -1)
  cp "$data/$input" "$work/hq.a"
  strace -f -c -o "$work/strace" "$hq" --deterministic "$work/hq.a" >/dev/null
  calls=$(awk '$NF == "total" {print $4}' "$work/strace")
  reads=$(awk '$NF == "pread64" || $NF == "read" {s += $4} END {print s + 0}' "$work/strace")
  writes=$(awk '$NF == "pwrite64" || $NF == "write" {s += $4} END {print s + 0}' "$work/strace")
  awk -v i="$input" -v h="$headers" -v ns="$ns" -v b="$bound_ns" -v r="$rss" -v c="$calls" -v s="$start_calls" \
    -v rd="$reads" -v wr="$writes" 'BEGIN {
      printf "| %s | %d | %.2f ms | %.2f ms | %.2f | %.2f | %.2f | %.2f | %d |\n",
        i, h, ns / 1e6, b / 1e6, ns / b, rd / h, wr / h, (c - s) / h, r }'
done
# The gate: one read per header, no write to any file.
cp "$data/det.a" "$work/hq.a"
strace -f -c -o "$work/strace" "$hq" --check --deterministic "$work/hq.a" >/dev/null || [[ $? == 2 ]]
calls=$(awk '$NF == "total" {print $4}' "$work/strace")
reads=$(awk '$NF == "pread64" || $NF == "read" {s += $4} END {print s + 0}' "$work/strace")
writes=$(awk '$NF == "pwrite64" {s += $4} END {print s + 0}' "$work/strace")
cmp "$work/hq.a" "$data/det.a"
awk -v h="$(headers_of "$data/det.a" 2)" -v c="$calls" -v s="$start_calls" -v rd="$reads" -v wr="$writes" 'BEGIN {
  printf "| `--check`, det.a | %d | | | | %.2f | %.2f | %.2f | |\n", h, rd / h, wr / h, (c - s) / h }'
