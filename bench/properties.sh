#!/usr/bin/env bash
# Benchmark of --mark and --unmark, which the side-by-side run (run.sh)
# leaves out since the baseline does not do them. Two inputs:
#
#   props.a      a regular archive of HQ_BENCH_PROP_MEMBERS (default 20000)
#                relocatable objects built with the x86 feature property:
#                each member costs the section table and the note besides
#                its header.
#   big_cet.so   a shared object of HQ_BENCH_BIG_MB MiB (default 100) with
#                the property (as features.sh makes it).
#
# For each: median wall time, peak resident memory, and system calls per
# object of `--unmark shstk` (alternating with `--mark shstk`, so every
# run writes), beside the lower bound: per object one read of the header,
# one of the section table (relocatable objects only), one of the note and
# one write; a plain file adds its open and close. Prints a Markdown table.
#
# Environment: HQ_BENCH_DIR, HQ_BENCH_RUNS (default 11), HQ_BENCH_HEXQUILL,
# HQ_BENCH_BUILD as for run.sh; HQ_BENCH_PROP_MEMBERS; HQ_BENCH_BIG_MB.
# Smoke run:
#   HQ_BENCH_PROP_MEMBERS=300 HQ_BENCH_BIG_MB=2 HQ_BENCH_RUNS=3 bench/properties.sh
set -euo pipefail

bench_name=properties
bench_tools=(cc cmake strace clang ar)
runs=${HQ_BENCH_RUNS:-11}
members=${HQ_BENCH_PROP_MEMBERS:-20000}
source "$(dirname "$0")/common.sh"
cc -O2 -o "$tools/clone_objects" "$here/clone_objects.c"

stamp="members=$members big_mb=$big_mb"
if [[ $(cat "$data/.stamp" 2>/dev/null) != "$stamp" ]]; then
  rm -rf "$data"
  mkdir -p "$data/src" "$data/objs"
  export SOURCE_DATE_EPOCH=0 ZERO_AR_DATE=1
  srcs=()
  for ((k = 0; k < 16; ++k)); do
    f=$data/src/obj$k.c
    {
      echo "static int table_$k[$((k * 8 + 4))] = {$k, 1, 2, 3};"
      echo "int func_$k(int x) { return table_$k[x & 3] + x; }"
    } > "$f"
    clang -c -O1 -fcf-protection=full -o "$data/src/obj$k.o" "$f"
    srcs+=("$data/src/obj$k.o")
  done
  "$tools/clone_objects" "$data/objs" "$members" "${srcs[@]}" > "$data/names"
  (cd "$data/objs" && ar qc ../props.a @../names)
  rm -rf "$data/objs"
  make_big_cet "$data/big_cet.so"
  echo "$stamp" > "$data/.stamp"
fi

# Start-up, paid once per run, is left out of the per-object figures.
start_calls=$( (cd "$work" && strace -f -c -o "$work/strace" "$hq" --mark shstk missing.o >/dev/null 2>&1) || true
  awk '$NF == "total" {print $4}' "$work/strace")

echo "Start-up, left out of the per-object figures: $start_calls system calls."
echo
echo "| input | objects | median | µs/object | peak RSS KiB | syscalls/object | lower bound |"
echo "|---|---:|---:|---:|---:|---:|---:|"
declare -A count=([props.a]=$members [big_cet.so]=1)
declare -A bound=([props.a]=4 [big_cet.so]=5)
for input in props.a big_cet.so; do
  rm -f "$work/$input" "$work/times"
  cp "$data/$input" "$work/$input"
  n=$runs
  (( count[$input] == 1 )) && n=$((runs * 3))
  for ((i = 0; i < n; ++i)); do
    option=--unmark; (( i % 2 )) && option=--mark
    (cd "$work" && "$measure" "$hq" "$option" shstk "$input") >> "$work/times"
  done
  awk '$3 != 0 {print "properties.sh: run failed: " $0 > "/dev/stderr"; exit 1}' "$work/times"
  ns=$(cut -d' ' -f1 "$work/times" | median)
  rss=$(cut -d' ' -f2 "$work/times" | sort -n | tail -1)
  # The next run changes every object again.
  option=--unmark; (( n % 2 )) && option=--mark
  (cd "$work" && strace -f -c -o "$work/strace" "$hq" "$option" shstk "$input" >/dev/null)
  calls=$(awk '$NF == "total" {print $4}' "$work/strace")
  awk -v i="$input" -v o="${count[$input]}" -v ns="$ns" -v r="$rss" -v c="$calls" -v s="$start_calls" \
    -v b="${bound[$input]}" 'BEGIN {
      printf "| %s | %d | %.2f ms | %.2f | %d | %.2f | %d |\n", i, o, ns / 1e6, ns / 1e3 / o, r, (c - s) / o, b }'
  rm -f "$work/$input"
done
