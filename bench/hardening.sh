#!/usr/bin/env bash
# Benchmark of the hardening readings over a tree of the system's own files
# (default /usr/lib and /usr/bin, archives included), side by side in one
# run, the modes alternating within each timed run:
#
#   inventory   --report=json --ignore-unmatched: every reading of every object
#   same        the inventory over the ELF files and archives alone, the list
#               readelf is given
#   before      the same inventory by the tool as it was before the readings
#               (no dynamic section, no symbol tables)
#   readelf     llvm-readelf -lWdsn over the same tree's ELF files and archives
#               (the same objects), the text a script would then have to parse
#               (target: the inventory at least 20 times faster); its system
#               calls are not counted (tracing it takes minutes)
#   gate        --check --ignore-unmatched --require relro=full,pie,canary,fortify_source,nx
#   stack gate  --check --ignore-unmatched --unmark execstack, the gate that reads
#               headers and the stack mark only: the scale the hardening gate is
#               set against here (no outside checker of the same kind is run)
#
# For each: median wall time, its ratio to the inventory's, peak resident
# memory, system calls per object. Then peak memory for one object: the
# C library's shared object, and an object with a table of a million
# symbols (target: under 2 MiB each). Prints a Markdown table.
#
# Environment: HQ_BENCH_DIR, HQ_BENCH_RUNS (default 5), HQ_BENCH_HEXQUILL,
# HQ_BENCH_BUILD; HQ_BENCH_TREE (directories, default "/usr/lib /usr/bin");
# HQ_BENCH_BEFORE (the tool before the readings; default: built from the
# parent of the commit that added them); HQ_BENCH_SYMBOLS (default 1000000).
# Smoke run:
#   HQ_BENCH_TREE=/usr/lib/x86_64-linux-gnu/gconv HQ_BENCH_SYMBOLS=10000 HQ_BENCH_RUNS=1 bench/hardening.sh
set -euo pipefail

runs=${HQ_BENCH_RUNS:-5}
bench_name=hardening
bench_tools=(cc cmake strace git llvm-readelf python3)
source "$(dirname "$0")/common.sh"
tree=${HQ_BENCH_TREE:-/usr/lib /usr/bin}
symbols=${HQ_BENCH_SYMBOLS:-1000000}
gate="relro=full,pie,canary,fortify_source,nx"

generator=$(command -v ninja >/dev/null && echo "-G Ninja" || true)
# The tool before the readings.
if [[ -n ${HQ_BENCH_BEFORE:-} ]]; then
  before=$HQ_BENCH_BEFORE
else
  added=$(git -C "$repo" log --diff-filter=A --format=%H -- src/elf/hardening.cc | tail -1)
  rm -rf "$work/before-src"
  mkdir -p "$work/before-src"
  git -C "$repo" archive "$added^" | tar -x -C "$work/before-src"
  cmake -S "$work/before-src" -B "$work/before-build" $generator -DCMAKE_BUILD_TYPE=Release \
    -DHEXQUILL_TESTS=OFF >/dev/null
  cmake --build "$work/before-build" --target hexquill -j2 >/dev/null
  before=$work/before-build/hexquill
fi

# Every regular file of the tree, and the ELF files among them.
# shellcheck disable=SC2086 # the directories are words
find $tree -type f -print0 2>/dev/null | LC_ALL=C sort -z >"$data/all.lst"
python3 - "$data/all.lst" "$data/elf.lst" <<'PY'
import sys
names = open(sys.argv[1], "rb").read().split(b"\0")[:-1]
with open(sys.argv[2], "wb") as out:
    for n in names:
        try:
            with open(n, "rb") as f:
                magic = f.read(8)
                if magic[:4] == b"\x7fELF" or magic in (b"!<arch>\n", b"!<thin>\n"):
                    out.write(n + b"\0")
        except OSError:
            pass
PY
files=$(tr -cd '\0' <"$data/all.lst" | wc -c)
elf_files=$(tr -cd '\0' <"$data/elf.lst" | wc -c)
objects=$("$hq" --report=json --ignore-unmatched --files0-from="$data/all.lst" 2>/dev/null |
  grep -c '"hardening"' || true)

total_calls() { awk '$NF == "total" {print $4}' "$1"; }
modes=(inventory same before readelf gate stack)
declare -A label=([inventory]="hexquill --report=json --ignore-unmatched"
                  [same]="the inventory over readelf's list"
                  [before]="the inventory before the readings"
                  [readelf]="llvm-readelf -lWdsn (the same objects)"
                  [gate]="hexquill --check --ignore-unmatched --require $gate"
                  [stack]="hexquill --check --ignore-unmatched --unmark execstack")
command_of() {
  case $1 in
    inventory) echo "$hq --report=json --ignore-unmatched --files0-from=$data/all.lst" ;;
    same) echo "$hq --report=json --ignore-unmatched --files0-from=$data/elf.lst" ;;
    before) echo "$before --report=json --ignore-unmatched --files0-from=$data/all.lst" ;;
    readelf) echo "xargs -0 -a $data/elf.lst llvm-readelf -lWdsn" ;;
    gate) echo "$hq --check --ignore-unmatched --require $gate --files0-from=$data/all.lst" ;;
    stack) echo "$hq --check --ignore-unmatched --unmark execstack --files0-from=$data/all.lst" ;;
  esac
}

for m in "${modes[@]}"; do rm -f "$work/$m.times"; done
for ((i = 0; i < runs; ++i)); do
  for ((j = 0; j < ${#modes[@]}; ++j)); do
    m=${modes[(i + j) % ${#modes[@]}]}
    # shellcheck disable=SC2046 # the command is words
    "$measure" $(command_of "$m") >>"$work/$m.times" 2>/dev/null
  done
done
declare -A ns rss calls
for m in "${modes[@]}"; do
  ns[$m]=$(cut -d' ' -f1 "$work/$m.times" | median)
  rss[$m]=$(cut -d' ' -f2 "$work/$m.times" | sort -n | tail -1)
  calls[$m]=-1
  [[ $m == readelf ]] && continue
  # shellcheck disable=SC2046
  strace -f -c -o "$work/strace" $(command_of "$m") >/dev/null 2>&1 || true
  calls[$m]=$(total_calls "$work/strace")
done

echo "Tree: $tree: $files files, $elf_files of them ELF files or archives, $objects objects (archive members included)."
echo
echo "| run | median | ratio to the inventory | peak RSS KiB | syscalls/object |"
echo "|---|---:|---:|---:|---:|"
for m in "${modes[@]}"; do
  awk -v l="${label[$m]}" -v ns="${ns[$m]}" -v base="${ns[inventory]}" -v r="${rss[$m]}" -v c="${calls[$m]}" \
    -v n="$objects" 'BEGIN { printf "| `%s` | %.0f ms | %.2f | %d | %s |\n", l, ns / 1e6, ns / base, r,
      c < 0 ? "-" : sprintf("%.2f", c / n) }'
done

# One object each: the C library's shared object, and a table of a million
# symbols (half of them undefined, so that every other name is read).
python3 - "$symbols" "$data/many.s" <<'PY'
import sys
n = int(sys.argv[1])
with open(sys.argv[2], "w") as out:
    out.write("\t.text\n")
    for i in range(n // 2):
        out.write(f"\t.globl d{i}\nd{i}:\n\t.globl u{i}\n")
    out.write("\tret\n\t.section .note.GNU-stack,\"\",@progbits\n")
PY
cc -c "$data/many.s" -o "$data/many.o"
libc=$(cc -print-file-name=libc.so.6)
one() {  # file: the peak RSS of the inventory of it
  "$measure" "$hq" --report=json "$1" | cut -d' ' -f2
}
echo
echo "| one object | size | peak RSS KiB |"
echo "|---|---:|---:|"
echo "| $libc | $(stat -L -c %s "$libc") | $(one "$libc") |"
echo "| a table of $symbols symbols | $(stat -c %s "$data/many.o") | $(one "$data/many.o") |"
echo
awk -v a="${ns[readelf]}" -v i="${ns[inventory]}" -v b="${ns[before]}" -v g="${ns[gate]}" -v s="${ns[stack]}" \
  -v e="${ns[same]}" 'BEGIN {
  printf "Targets:\n\n- readelf / inventory: %.1f, over readelf'"'"'s own list %.1f (at least 20): %s\n", a / i, a / e,
    (a / e >= 20) ? "met" : "MISSED"
  printf "- inventory / before: %.2f (at most 1.5): %s\n", i / b, (i / b <= 1.5) ? "met" : "MISSED"
  printf "- hardening gate / stack gate: %.2f\n", g / s }'
