#!/usr/bin/env bash
# Benchmark of the report formats, which the side-by-side run (run.sh) leaves
# out since the baseline writes no report. `--check --output-osabi FreeBSD`
# over run.sh's inputs (made by gen.sh): the 10,000 plain objects named in
# plain.lst (--files0-from) and libc.a. Every object would change, so every
# one gives a report line, JSON object or SARIF result. Four ways each:
#
#   --check                 the default report
#   --check --report        the text report, named
#   --check --report=json   JSON Lines
#   --check --report=sarif  one SARIF log
#
# The four alternate within each timed run. For each: median wall time, its
# ratio to --check --report's (target within 1.2x), peak resident memory
# (target under 2 MiB), and system calls per object beside --check's
# (target within 0.05: the output is buffered). Nothing is written to the
# inputs; the script checks that they are unchanged. Prints a Markdown table.
#
# Environment: HQ_BENCH_DIR, HQ_BENCH_RUNS (default 11), HQ_BENCH_HEXQUILL,
# HQ_BENCH_BUILD and the sizes of gen.sh. Smoke run:
#   HQ_BENCH_MEMBERS=300 HQ_BENCH_PLAIN=100 HQ_BENCH_BIG_MB=2 HQ_BENCH_RUNS=3 bench/reports.sh
set -euo pipefail

runs=${HQ_BENCH_RUNS:-11}
bench_name=reports
bench_tools=(cc cmake strace ar clang)
source "$(dirname "$0")/common.sh"
# The inputs are run.sh's, made by gen.sh.
export HQ_BENCH_DIR=$root
data=$root/data
"$here/gen.sh"

total_calls() { awk '$NF == "total" {print $4}' "$1"; }

# Start-up: a run whose one file is missing, left out per object.
start_calls=$( (cd "$data" && strace -f -c -o "$work/strace" "$hq" --check --output-osabi FreeBSD missing.o \
  >/dev/null 2>&1) || true
  total_calls "$work/strace")

declare -A args=([tree]="--files0-from=plain.lst" [libc.a]="libc.a")
declare -A count=([tree]=$(tr -cd '\0' < "$data/plain.lst" | wc -c) [libc.a]=$(ar t "$data/libc.a" | wc -l))
modes=(check text json sarif)
declare -A flags=([check]="" [text]="--report" [json]="--report=json" [sarif]="--report=sarif")
declare -A label=([check]="--check" [text]="--check --report" [json]="--check --report=json"
                  [sarif]="--check --report=sarif")

sums() { (cd "$data" && { tr '\0' '\n' < plain.lst | xargs cksum; cksum libc.a; }) | cksum; }
before=$(sums)

echo "Start-up, left out of the per-object figures: $start_calls system calls."
echo
echo "| input | report | objects | median | ratio to --report | µs/object | peak RSS KiB | syscalls/object | output bytes |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
checks=()
for input in tree libc.a; do
  for m in "${modes[@]}"; do rm -f "$work/$m.times"; done
  # The modes take turns, starting from a different one each run, so that
  # load from other jobs falls on all of them alike.
  for ((i = 0; i < runs; ++i)); do
    for ((j = 0; j < ${#modes[@]}; ++j)); do
      m=${modes[(i + j) % ${#modes[@]}]}
      (cd "$data" && "$measure" "$hq" --check ${flags[$m]} --output-osabi FreeBSD ${args[$input]}) >> "$work/$m.times"
    done
  done
  declare -A ns rss calls
  for m in "${modes[@]}"; do
    # --check exits with 2: something would change.
    awk '$3 != 2 {print "reports.sh: run failed: " $0 > "/dev/stderr"; exit 1}' "$work/$m.times"
    ns[$m]=$(cut -d' ' -f1 "$work/$m.times" | median)
    rss[$m]=$(cut -d' ' -f2 "$work/$m.times" | sort -n | tail -1)
    (cd "$data" && strace -f -c -o "$work/strace" "$hq" --check ${flags[$m]} --output-osabi FreeBSD \
      ${args[$input]} >"$work/$m.out" 2>/dev/null) || [[ $? == 2 ]]
    calls[$m]=$(( $(total_calls "$work/strace") - start_calls ))
  done
  n=${count[$input]}
  for m in "${modes[@]}"; do
    read -r row check < <(awk -v i="$input" -v l="${label[$m]}" -v n="$n" -v ns="${ns[$m]}" -v base="${ns[text]}" \
      -v r="${rss[$m]}" -v c="${calls[$m]}" -v c0="${calls[check]}" -v b="$(wc -c < "$work/$m.out")" 'BEGIN {
        row = sprintf("| %s | `%s` | %d | %.2f ms | %.2f | %.2f | %d | %.2f | %d |", i, l, n, ns / 1e6, ns / base,
                      ns / 1e3 / n, r, c / n, b)
        ok = ns / base <= 1.2 && r < 2048 && (c - c0) / n <= 0.05 ? "met" : "MISSED"
        gsub(/ /, "\x1f", row)
        printf "%s %s: %s: time %.2fx --report, %d KiB, %+.3f syscalls/object against --check: %s\n",
          row, i, l, ns / base, r, (c - c0) / n, ok }')
    echo "${row//$'\x1f'/ }"
    checks+=("$check")
  done
done
echo
echo "Targets (time within 1.2x of --check --report, peak RSS under 2 MiB, within 0.05 system calls per object of --check):"
echo
for c in "${checks[@]}"; do echo "- $c"; done
[[ $(sums) == "$before" ]] && echo "- inputs unchanged: met" || echo "- inputs unchanged: MISSED"
