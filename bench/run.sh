#!/usr/bin/env bash
# Benchmark: hexquill against the minimal baseline (bench/baseline.c), side by
# side, on the workloads made by bench/gen.sh. Prints a Markdown table and
# writes it to $HQ_BENCH_DIR/results.md.
#
# Environment:
#   HQ_BENCH_DIR      scratch directory          (default /tmp/hexquill-bench)
#   HQ_BENCH_RUNS     timed runs per tool        (default 11)
#   HQ_BENCH_BUILD    hexquill build directory   (default <repo>/build-bench)
#   HQ_BENCH_HEXQUILL a hexquill binary to measure instead of building one
#   HQ_BENCH_STATIC   0: link hexquill and the baseline dynamically against the
#                     C library (default 1: statically, as the package ships
#                     them); compares start-up and memory
#   HQ_BENCH_ONLY     space-separated workloads to run (default: all)
#   HQ_BENCH_MEMBERS, HQ_BENCH_PLAIN, HQ_BENCH_BIG_MB: sizes, see gen.sh
# Smoke run:
#   HQ_BENCH_MEMBERS=300 HQ_BENCH_PLAIN=100 HQ_BENCH_BIG_MB=2 HQ_BENCH_RUNS=3 bench/run.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
root=${HQ_BENCH_DIR:-/tmp/hexquill-bench}
runs=${HQ_BENCH_RUNS:-11}
static=${HQ_BENCH_STATIC:-1}
suffix=
((static)) || suffix=-dynamic
build=${HQ_BENCH_BUILD:-$repo/build-bench$suffix}
export HQ_BENCH_DIR=$root
data=$root/data
tools=$root/tools
work=$root/work

for tool in cc cmake strace ar clang; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 2; }
done

# Build: hexquill (Release), the baseline linked the same way, so both pay
# the same start-up, and the timer.
mkdir -p "$tools"
generator=$(command -v ninja >/dev/null && echo "-G Ninja" || true)
if [[ -n ${HQ_BENCH_HEXQUILL:-} ]]; then
  hq=$HQ_BENCH_HEXQUILL
else
  cmake -S "$repo" -B "$build" $generator -DCMAKE_BUILD_TYPE=Release -DHEXQUILL_TESTS=OFF \
    -DHEXQUILL_STATIC=$( ((static)) && echo ON || echo OFF) >/dev/null
  cmake --build "$build" --target hexquill -j2 >/dev/null
  hq=$build/hexquill
fi
link=()
((static)) && link=(-static)
cc -O2 -Wall -Wextra "${link[@]}" -o "$tools/baseline" "$here/baseline.c"
cc -O2 -Wall -Wextra -o "$tools/measure" "$here/measure.c"
base=$tools/baseline
measure=$tools/measure

"$here/gen.sh"

members=$(wc -l < "$data/names")
plain=$(wc -l < "$data/plain.rsp")
libc_members=$(ar t "$data/libc.a" | wc -l)

# workload: files to copy | arguments | objects | syscall target per object
declare -A files args count target
files[regular]="regular.a";        args[regular]="regular.a";   count[regular]=$members; target[regular]=3
files[thin]="thin.a objs";         args[thin]="thin.a";         count[thin]=$members;    target[thin]=6
files[nested]="nested.a regular.a"; args[nested]="nested.a";    count[nested]=$members;  target[nested]=3
files[plain]="plain.rsp objs";     args[plain]="@plain.rsp";    count[plain]=$plain;     target[plain]=6
files[files0]="plain.lst objs";    args[files0]="--files0-from=plain.lst"; count[files0]=$plain; target[files0]=6
files[big_so]="big.so";            args[big_so]="big.so";       count[big_so]=1;         target[big_so]=-
files[small_so]="small.so";        args[small_so]="small.so";   count[small_so]=1;       target[small_so]=-
files[libc]="libc.a";              args[libc]="libc.a";         count[libc]=$libc_members; target[libc]=3
first_obj=objs/$(head -n 1 "$data/names")
declare -A edited=([regular]=regular.a [thin]=$first_obj [nested]=regular.a [plain]=$first_obj [files0]=$first_obj
                   [big_so]=big.so [small_so]=small.so [libc]=libc.a)
order=(regular thin nested plain files0 big_so small_so libc)
[[ -n ${HQ_BENCH_ONLY:-} ]] && read -r -a order <<< "$HQ_BENCH_ONLY"

# Fresh copies for each tool; not timed.
setup() {
  local w=$1 t
  for t in hq base; do
    rm -rf "$work/$t/$w"
    mkdir -p "$work/$t/$w"
    for f in ${files[$w]}; do cp -r "$data/$f" "$work/$t/$w/"; done
  done
  sync
}

# command TOOL WORKLOAD OSABI_NUMBER -> the command line, run in the copy's directory
command_for() {
  local t=$1 w=$2 v=$3
  if [[ $t == hq ]]; then
    local name=none; [[ $v == 9 ]] && name=FreeBSD
    echo "$hq --output-osabi $name ${args[$w]}"
  else
    echo "$base $v ${args[$w]}"
  fi
}

# One timed run; appends "ns rss" to $work/TOOL.times.
timed() {
  local t=$1 w=$2 v=$3 out ns rss code
  out=$(cd "$work/$t/$w" && "$measure" $(command_for "$t" "$w" "$v") 2>>"$work/$t.stderr")
  read -r ns rss code <<< "$out"
  if [[ $code != 0 ]]; then
    echo "run.sh: $t failed on $w (status $code); see $work/$t.stderr" >&2
    exit 1
  fi
  echo "$ns $rss" >> "$work/$t.times"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

syscalls() {  # TOOL WORKLOAD OSABI_NUMBER -> total system calls
  local t=$1 w=$2 v=$3
  (cd "$work/$t/$w" && strace -f -c -o "$work/$t.strace" $(command_for "$t" "$w" "$v") >/dev/null 2>>"$work/$t.stderr")
  awk '$NF == "total" {print $4}' "$work/$t.strace"
}

reads() {  # TOOL WORKLOAD OSABI_NUMBER -> "bytes_read reads_over_124_bytes"
  local t=$1 w=$2 v=$3
  (cd "$work/$t/$w" && strace -f -qq -e trace=read,pread64,readv,preadv,preadv2 -o "$work/$t.reads" \
    $(command_for "$t" "$w" "$v") >/dev/null 2>>"$work/$t.stderr")
  awk '/= [0-9]+$/ {n = $NF + 0; s += n; if (n > 124) {big++; bigb += n}}
       END {printf "%d %d %d\n", s, big + 0, bigb + 0}' "$work/$t.reads"
}

# Process start-up (locale set-up and the like) is paid once per run; the
# per-object figures leave it out. It is what a run does before it first
# touches its file argument. Prints "calls bytes_read big_reads big_bytes".
startup() {
  local t=$1
  mkdir -p "$work/$t/startup"
  (cd "$work/$t/startup" && strace -f -qq -o "$work/$t.startup" $(command_for "$t" startup 9) >/dev/null 2>&1) || true
  awk '/missing\.o/ && !/execve\(/ {exit}
       {calls++}
       /^[0-9 ]*(read|pread64|readv|preadv|preadv2)\(/ && /= [0-9]+$/ {n = $NF + 0; s += n; if (n > 124) {big++; bb += n}}
       END {print calls + 0, s + 0, big + 0, bb + 0}' "$work/$t.startup"
}
args[startup]=missing.o
read -r start_hq_calls start_hq_bytes start_hq_big start_hq_bigb <<< "$(startup hq)"
read -r start_base_calls _ <<< "$(startup base)"

machine="$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), Linux $(uname -r)"
results=$root/results.md
{
  echo "Machine: $machine; $( ((static)) && echo static || echo dynamic) builds; LANG=${LANG:-unset}; $runs timed runs per tool, interleaved ($((runs * 5)) for single files)."
  echo "Start-up, left out of the per-object figures: $start_hq_calls system calls and $start_hq_bytes bytes read for hexquill, $start_base_calls system calls for the baseline."
  echo
  echo "| workload | objects | hexquill median | baseline median | time ratio | µs/object | syscalls/object (hexquill / baseline) | syscall ratio | bytes read/object | reads > 124 B | peak RSS KiB (hexquill / baseline) |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
} > "$results"
checks=$work/checks
mkdir -p "$work"
: > "$checks"
declare -A hq_median

for w in "${order[@]}"; do
  echo "== $w: preparing" >&2
  setup "$w"
  rm -f "$work/hq.times" "$work/base.times"
  # Warm-up, then timed runs: the order of the tools alternates, and so
  # does the value written, so every run really changes the files.
  timed hq "$w" 0; timed base "$w" 0
  : > "$work/hq.times"; : > "$work/base.times"
  n_runs=$runs
  (( count[$w] == 1 )) && n_runs=$((runs * 5))  # one file: spawn noise dominates
  echo "== $w: $n_runs runs per tool" >&2
  for ((i = 0; i < n_runs; ++i)); do
    v=$(( i % 2 == 0 ? 9 : 0 ))
    if (( i % 2 == 0 )); then timed base "$w" $v; timed hq "$w" $v
    else timed hq "$w" $v; timed base "$w" $v; fi
  done
  hq_ns=$(cut -d' ' -f1 "$work/hq.times" | median)
  base_ns=$(cut -d' ' -f1 "$work/base.times" | median)
  hq_rss=$(cut -d' ' -f2 "$work/hq.times" | sort -n | tail -1)
  base_rss=$(cut -d' ' -f2 "$work/base.times" | sort -n | tail -1)
  hq_median[$w]=$hq_ns

  # The last timed run wrote FreeBSD. The traced runs write none, then
  # FreeBSD again: a run that finds nothing to change writes nothing, so
  # tracing a repeat of the last run would leave the writes out.
  echo "== $w: tracing" >&2
  hq_calls=$(( $(syscalls hq "$w" 0) - start_hq_calls ))
  base_calls=$(( $(syscalls base "$w" 0) - start_base_calls ))
  read -r hq_bytes hq_big hq_bigb <<< "$(reads hq "$w" 9)"
  reads base "$w" 9 >/dev/null
  hq_bytes=$((hq_bytes - start_hq_bytes)); hq_big=$((hq_big - start_hq_big))
  hq_bigb=$((hq_bigb - start_hq_bigb))

  # Both copies got the same edits, the last one writing FreeBSD: they
  # must match byte for byte, and differ from the pristine data.
  same=yes
  diff -r -q "$work/hq/$w" "$work/base/$w" >/dev/null || same=NO
  ! cmp -s "$data/${edited[$w]}" "$work/hq/$w/${edited[$w]}" || same="NO (unchanged)"

  n=${count[$w]}
  awk -v w="$w" -v n="$n" -v hn="$hq_ns" -v bn="$base_ns" -v hc="$hq_calls" -v bc="$base_calls" \
      -v hb="$hq_bytes" -v big="$hq_big" -v bigb="$hq_bigb" -v hr="$hq_rss" -v br="$base_rss" -v tgt="${target[$w]}" \
      -v same="$same" -v checks="$checks" 'BEGIN {
    printf "| %s | %d | %.2f ms | %.2f ms | %.2f | %.2f | %.2f / %.2f | %.2f | %.1f | %d | %d / %d |\n",
      w, n, hn / 1e6, bn / 1e6, hn / bn, hn / 1e3 / n, hc / n, bc / n, hc / bc, hb / n, big, hr, br
    printf "%s: time %.2fx baseline (target <= 1.5): %s\n", w, hn / bn, hn / bn <= 1.5 ? "met" : "MISSED" >> checks
    if (tgt != "-")
      printf "%s: %.2f syscalls/object (target <= %d): %s\n", w, hc / n, tgt, (hc - 16) / n <= tgt ? "met" : "MISSED" >> checks
    # The checks allow, once per run, 16 system calls and 2 KiB of header
    # reads for opening the archives (index and name-table headers).
    # Reads of at most 124 bytes are member and ELF headers; larger ones
    # are name tables and the response file. Member data would show here.
    printf "%s: %.1f bytes/object in reads of <= 124 bytes (member data never read: <= 248): %s\n",
      w, (hb - bigb) / n, (hb - bigb - 2048) / n <= 248 ? "met" : "MISSED" >> checks
    printf "%s: peak RSS %d KiB (target <= 4096): %s\n", w, hr, hr <= 4096 ? "met" : "MISSED" >> checks
    printf "%s: result identical to the baseline: %s\n", w, same >> checks
  }' >> "$results"
done

# --check on the regular archive: it writes nothing, and costs no more system
# calls per member than a run that finds nothing to change (besides, once
# per run, the same 16 allowed above and the writes of its report). The baseline
# has no such mode, so this row has no ratio.
if [[ " ${order[*]} " == *" regular "* ]]; then
  echo "== check: tracing" >&2
  rm -rf "$work/check"; mkdir -p "$work/check"
  cp "$data/regular.a" "$work/check/"
  (cd "$work/check" && strace -f -c -o "$work/check.strace" "$hq" --check --output-osabi FreeBSD regular.a \
    >/dev/null 2>>"$work/hq.stderr") || [[ $? == 2 ]]
  check_calls=$(( $(awk '$NF == "total" {print $4}' "$work/check.strace") - start_hq_calls ))
  # Files are written with pwrite only; write carries the report lines.
  writes=$(awk '$NF == "pwrite64" {n += $4} END {print n + 0}' "$work/check.strace")
  report_writes=$(awk '$NF == "write" {n += $4} END {print n + 0}' "$work/check.strace")
  (cd "$work/check" && strace -f -c -o "$work/same.strace" "$hq" --output-osabi none regular.a >/dev/null)
  same_calls=$(( $(awk '$NF == "total" {print $4}' "$work/same.strace") - start_hq_calls ))
  unchanged=yes
  cmp -s "$data/regular.a" "$work/check/regular.a" || unchanged=NO
  awk -v n="$members" -v cc="$check_calls" -v sc="$same_calls" -v wr="$writes" -v rw="$report_writes" -v same="$unchanged" \
      -v checks="$checks" 'BEGIN {
    printf "| check (regular) | %d | | | | | %.2f / - | | | | |\n", n, cc / n
    printf "check: %.2f syscalls/member besides %d writes of report lines, a run that changes nothing %.2f: %s\n",
      (cc - rw) / n, rw, sc / n, cc - rw - 16 <= sc ? "met" : "MISSED" >> checks
    printf "check: %d writes to files, archive unchanged: %s\n", wr, (wr == 0 && same == "yes") ? "met" : "MISSED" >> checks
  }' >> "$results"
fi

if [[ -n ${hq_median[big_so]:-} && -n ${hq_median[small_so]:-} ]]; then
  awk -v b="${hq_median[big_so]}" -v s="${hq_median[small_so]}" 'BEGIN {
    printf "big_so vs small_so: %.2fx (target <= 2): %s\n", b / s, b / s <= 2 ? "met" : "MISSED" }' >> "$checks"
fi
{
  echo
  echo "Targets:"
  echo
  sed 's/^/- /' "$checks"
} >> "$results"
cat "$results"
