#!/usr/bin/env bash
# Benchmark of the CI gate `--check --unmark execstack`, which the
# side-by-side run (run.sh) leaves out since the baseline does not do it.
# Three inputs, none of whose objects asks for an executable stack, so the
# gate passes and nothing is written:
#
#   tree/        HQ_BENCH_STACK_FILES (default 10000) shared objects, named
#                in a list read with --files0-from.
#   big.so       a shared object of HQ_BENCH_BIG_MB MiB (default 100).
#   stack.a      a regular archive of HQ_BENCH_STACK_MEMBERS (default 20000)
#                relocatable objects.
#
# For each: median wall time, peak resident memory, and system calls per
# object beside the lower bound of a check: per shared object the header
# and the program header table; per relocatable object the header, the
# section table and the names compared (one read of the string table); a
# plain file adds its stat, open, fstat and close. Prints a Markdown table.
#
# Environment: HQ_BENCH_DIR, HQ_BENCH_RUNS (default 11), HQ_BENCH_HEXQUILL,
# HQ_BENCH_BUILD as for run.sh; HQ_BENCH_STACK_FILES, HQ_BENCH_STACK_MEMBERS,
# HQ_BENCH_BIG_MB. Smoke run:
#   HQ_BENCH_STACK_FILES=100 HQ_BENCH_STACK_MEMBERS=300 HQ_BENCH_BIG_MB=2 HQ_BENCH_RUNS=3 bench/execstack.sh
set -euo pipefail

runs=${HQ_BENCH_RUNS:-11}
files=${HQ_BENCH_STACK_FILES:-10000}
members=${HQ_BENCH_STACK_MEMBERS:-20000}
bench_name=execstack
bench_tools=(cc cmake strace clang ar)
source "$(dirname "$0")/common.sh"
cc -O2 -o "$tools/clone_objects" "$here/clone_objects.c"

stamp="files=$files members=$members big_mb=$big_mb"
if [[ $(cat "$data/.stamp" 2>/dev/null) != "$stamp" ]]; then
  rm -rf "$data"
  mkdir -p "$data/src" "$data/objs" "$data/tree"
  export SOURCE_DATE_EPOCH=0 ZERO_AR_DATE=1
  objs=() libs=()
  for ((k = 0; k < 16; ++k)); do
    f=$data/src/obj$k.c
    {
      echo "static int table_$k[$((k * 8 + 4))] = {$k, 1, 2, 3};"
      echo "int func_$k(int x) { return table_$k[x & 3] + x; }"
    } > "$f"
    clang -c -O1 -fPIC -o "$data/src/obj$k.o" "$f"
    clang -shared -fuse-ld=lld -o "$data/src/lib$k.so" "$data/src/obj$k.o"
    objs+=("$data/src/obj$k.o")
    libs+=("$data/src/lib$k.so")
  done
  "$tools/clone_objects" "$data/objs" "$members" "${objs[@]}" > "$data/names"
  (cd "$data/objs" && ar qc ../stack.a @../names)
  rm -rf "$data/objs"
  "$tools/clone_objects" "$data/tree" "$files" "${libs[@]}" | sed 's|^|tree/|' | tr '\n' '\0' > "$data/tree.lst"
  echo "const char big_blob[${big_mb}u << 20] = {1};" > "$data/big.c"
  clang -O1 -fPIC -shared -fuse-ld=lld -o "$data/big.so" "$data/big.c"
  echo "$stamp" > "$data/.stamp"
fi


start_calls=$( (cd "$data" && strace -f -c -o "$data/strace" "$hq" --check --unmark execstack missing.o \
  >/dev/null 2>&1) || true
  awk '$NF == "total" {print $4}' "$data/strace")

echo "Start-up, left out of the per-object figures: $start_calls system calls."
echo
echo "| input | objects | median | µs/object | peak RSS KiB | syscalls/object | lower bound |"
echo "|---|---:|---:|---:|---:|---:|---:|"
declare -A args=([tree]="--files0-from=tree.lst" [big.so]="big.so" [stack.a]="stack.a")
declare -A count=([tree]=$files [big.so]=1 [stack.a]=$members)
declare -A bound=([tree]=6 [big.so]=6 [stack.a]=3)
for input in tree big.so stack.a; do
  rm -f "$data/times"
  n=$runs
  (( count[$input] == 1 )) && n=$((runs * 3))
  for ((i = 0; i < n; ++i)); do
    (cd "$data" && "$measure" "$hq" --check --unmark execstack ${args[$input]}) >> "$data/times"
  done
  awk '$3 != 0 {print "execstack.sh: run failed: " $0 > "/dev/stderr"; exit 1}' "$data/times"
  ns=$(cut -d' ' -f1 "$data/times" | median)
  rss=$(cut -d' ' -f2 "$data/times" | sort -n | tail -1)
  (cd "$data" && strace -f -c -o "$data/strace" "$hq" --check --unmark execstack ${args[$input]} >/dev/null)
  calls=$(awk '$NF == "total" {print $4}' "$data/strace")
  awk -v i="$input" -v o="${count[$input]}" -v ns="$ns" -v r="$rss" -v c="$calls" -v s="$start_calls" \
    -v b="${bound[$input]}" 'BEGIN {
      printf "| %s | %d | %.2f ms | %.2f | %d | %.2f | %d |\n", i, o, ns / 1e6, ns / 1e3 / o, r, (c - s) / o, b }'
done
