#!/usr/bin/env bash
# Benchmark of --jobs: one worker per CPU (--jobs=0) against one worker
# (--jobs=1), side by side in one run, over the system's /usr/lib and
# /usr/bin, for the stack gate (`--check --ignore-unmatched --unmark
# execstack`) and the inventory (`--report --ignore-unmatched`), each tree
# named in one list read with --files0-from. Both runs must give the same
# standard output and exit status (checked on every run). Prints the CPUs
# the run may use and a Markdown table: median wall time of each, the
# speed-up, peak resident memory of each, and system calls per file of
# each (strace -f -c, start-up left out).
#
# The trees are only read. A warm cache is the aim: one untimed run of each
# command comes first. On a shared machine the times are noisy, the more
# so with many workers; the system calls and the memory are not.
#
# Environment: HQ_BENCH_DIR, HQ_BENCH_RUNS (default 11), HQ_BENCH_HEXQUILL,
# HQ_BENCH_BUILD as for run.sh; HQ_BENCH_TREES (default "/usr/lib
# /usr/bin"). Smoke run:
#   HQ_BENCH_RUNS=3 HQ_BENCH_TREES=/usr/bin bench/jobs.sh
set -euo pipefail

runs=${HQ_BENCH_RUNS:-11}
trees=${HQ_BENCH_TREES:-/usr/lib /usr/bin}
bench_name=jobs
bench_tools=(cc cmake strace)
source "$(dirname "$0")/common.sh"

cpus=$(nproc)
model=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
echo "CPUs this run may use: $cpus ($model); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)."

start_calls=$( (cd "$data" && strace -f -c -o "$data/strace" "$hq" --check --unmark execstack missing.o \
  >/dev/null 2>&1) || true
  awk '$NF == "total" {print $4}' "$data/strace")
echo "Start-up, left out of the per-file figures: $start_calls system calls."
echo
echo "| tree | files | command | --jobs=1 | --jobs=0 | speed-up | peak RSS KiB (1 / 0) | syscalls/file (1 / 0) |"
echo "|---|---:|---|---:|---:|---:|---:|---:|"

declare -A command=([gate]="--check --ignore-unmatched --unmark execstack" [inventory]="--report --ignore-unmatched")

# Median wall time in ns and largest peak RSS of runs of the command.
time_runs() {  # LIST JOBS MODE
  rm -f "$data/times"
  for ((i = 0; i < runs; ++i)); do
    "$measure" "$hq" ${command[$3]} --jobs="$2" --files0-from="$1" >> "$data/times"
  done
  awk '$3 != 0 && $3 != 2 {print "jobs.sh: run failed: " $0 > "/dev/stderr"; exit 1}' "$data/times"
  echo "$(cut -d' ' -f1 "$data/times" | median) $(cut -d' ' -f2 "$data/times" | sort -n | tail -1)"
}

calls_of() {  # LIST JOBS MODE
  "$hq" ${command[$3]} --jobs="$2" --files0-from="$1" > /dev/null 2>&1 || true
  strace -f -c -o "$data/strace" "$hq" ${command[$3]} --jobs="$2" --files0-from="$1" > /dev/null 2>&1 || true
  awk '$NF == "total" {print $4}' "$data/strace"
}

for tree in $trees; do
  list=$data/$(echo "$tree" | tr / _).lst
  find "$tree" -type f -print0 2>/dev/null | sort -z > "$list"
  files=$(tr -cd '\0' < "$list" | wc -c)
  for mode in gate inventory; do
    # The same output from both, and a warm cache for the timed runs.
    one_status=0 all_status=0
    "$hq" ${command[$mode]} --jobs=1 --files0-from="$list" > "$work/one.out" 2> "$work/one.err" || one_status=$?
    "$hq" ${command[$mode]} --jobs=0 --files0-from="$list" > "$work/all.out" 2> "$work/all.err" || all_status=$?
    if [[ $one_status != "$all_status" ]] || ! cmp -s "$work/one.out" "$work/all.out" ||
      ! cmp -s "$work/one.err" "$work/all.err"; then
      echo "jobs.sh: --jobs=0 and --jobs=1 differ for $mode over $tree" >&2
      exit 1
    fi
    read -r one_ns one_rss < <(time_runs "$list" 1 "$mode")
    read -r all_ns all_rss < <(time_runs "$list" 0 "$mode")
    one_calls=$(calls_of "$list" 1 "$mode")
    all_calls=$(calls_of "$list" 0 "$mode")
    awk -v t="$tree" -v f="$files" -v m="$mode" -v a="$one_ns" -v b="$all_ns" -v ra="$one_rss" -v rb="$all_rss" \
      -v ca="$one_calls" -v cb="$all_calls" -v s="$start_calls" 'BEGIN {
        printf "| %s | %d | %s | %.1f ms | %.1f ms | %.2f | %d / %d | %.2f / %.2f |\n",
          t, f, m, a / 1e6, b / 1e6, a / b, ra, rb, (ca - s) / f, (cb - s) / f }'
  done
done
