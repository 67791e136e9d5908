#!/usr/bin/env bash
# Benchmark of the inventory: `--report=json` with no change asked, over
# run.sh's inputs (made by gen.sh): the 10,000 plain objects named in
# plain.lst (--files0-from) and libc.a. Every object gives a JSON line with
# its header fields and marks. Beside it, three checks:
#
#   --check --report=json --mark IBT --mark x86-64-baseline --unmark execstack
#                           the gate that reads the same marks (target:
#                           at most 0.05 system calls per object over it)
#   --check --report=json --output-osabi FreeBSD
#                           a header-only check, for scale
#   --report                the inventory as text
#
# The modes alternate within each timed run. For each: median wall time,
# its ratio to the inventory's, peak resident memory (target under 2 MiB)
# and system calls per object. The script checks that the inputs are
# unchanged. Prints a Markdown table.
#
# Environment: HQ_BENCH_DIR, HQ_BENCH_RUNS (default 11), HQ_BENCH_HEXQUILL,
# HQ_BENCH_BUILD and the sizes of gen.sh. Smoke run:
#   HQ_BENCH_MEMBERS=300 HQ_BENCH_PLAIN=100 HQ_BENCH_BIG_MB=2 HQ_BENCH_RUNS=3 bench/inventory.sh
set -euo pipefail

runs=${HQ_BENCH_RUNS:-11}
bench_name=inventory
bench_tools=(cc cmake strace ar clang)
source "$(dirname "$0")/common.sh"
# The inputs are run.sh's, made by gen.sh.
export HQ_BENCH_DIR=$root
data=$root/data
"$here/gen.sh"

total_calls() { awk '$NF == "total" {print $4}' "$1"; }

start_calls=$( (cd "$data" && strace -f -c -o "$work/strace" "$hq" --report=json missing.o >/dev/null 2>&1) || true
  total_calls "$work/strace")

declare -A args=([tree]="--files0-from=plain.lst" [libc.a]="libc.a")
declare -A count=([tree]=$(tr -cd '\0' < "$data/plain.lst" | wc -c) [libc.a]=$(ar t "$data/libc.a" | wc -l))
modes=(inventory text gate header)
declare -A flags=([inventory]="--report=json" [text]="--report"
                  [gate]="--check --report=json --mark IBT --mark x86-64-baseline --unmark execstack"
                  [header]="--check --report=json --output-osabi FreeBSD")
# A check exits with 2 when something would change, the inventory with 0.
declare -A status=([inventory]=0 [text]=0 [gate]=2 [header]=2)

sums() { (cd "$data" && { tr '\0' '\n' < plain.lst | xargs cksum; cksum libc.a; }) | cksum; }
before=$(sums)

echo "Start-up, left out of the per-object figures: $start_calls system calls."
echo
echo "| input | run | objects | median | ratio to the inventory | µs/object | peak RSS KiB | syscalls/object | output bytes |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
checks=()
for input in tree libc.a; do
  for m in "${modes[@]}"; do rm -f "$work/$m.times"; done
  for ((i = 0; i < runs; ++i)); do
    for ((j = 0; j < ${#modes[@]}; ++j)); do
      m=${modes[(i + j) % ${#modes[@]}]}
      (cd "$data" && "$measure" "$hq" ${flags[$m]} ${args[$input]}) >> "$work/$m.times"
    done
  done
  declare -A ns rss calls
  for m in "${modes[@]}"; do
    awk -v s="${status[$m]}" '$3 != s {print "inventory.sh: run failed: " $0 > "/dev/stderr"; exit 1}' "$work/$m.times"
    ns[$m]=$(cut -d' ' -f1 "$work/$m.times" | median)
    rss[$m]=$(cut -d' ' -f2 "$work/$m.times" | sort -n | tail -1)
    (cd "$data" && strace -f -c -o "$work/strace" "$hq" ${flags[$m]} ${args[$input]} >"$work/$m.out" 2>/dev/null) ||
      [[ $? == 2 ]]
    calls[$m]=$(( $(total_calls "$work/strace") - start_calls ))
  done
  n=${count[$input]}
  for m in "${modes[@]}"; do
    row=$(awk -v i="$input" -v l="${flags[$m]}" -v n="$n" -v ns="${ns[$m]}" -v base="${ns[inventory]}" \
      -v r="${rss[$m]}" -v c="${calls[$m]}" -v b="$(wc -c < "$work/$m.out")" 'BEGIN {
        printf "| %s | `%s` | %d | %.2f ms | %.2f | %.2f | %d | %.2f | %d |", i, l, n, ns / 1e6, ns / base,
               ns / 1e3 / n, r, c / n, b }')
    echo "$row"
  done
  checks+=("$(awk -v i="$input" -v n="$n" -v c="${calls[inventory]}" -v g="${calls[gate]}" -v r="${rss[inventory]}" \
    'BEGIN { d = (c - g) / n; printf "%s: %+.3f system calls per object against the gate, %d KiB: %s", i, d, r,
             (d <= 0.05 && r < 2048) ? "met" : "MISSED" }')")
done
echo
echo "Targets (at most 0.05 system calls per object over the gate that reads the same marks, peak RSS under 2 MiB):"
echo
for c in "${checks[@]}"; do echo "- $c"; done
[[ $(sums) == "$before" ]] && echo "- inputs unchanged: met" || echo "- inputs unchanged: MISSED"
