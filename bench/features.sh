#!/usr/bin/env bash
# Benchmark of the feature update, which the side-by-side run (run.sh) leaves
# out since the baseline does not do it. Two inputs:
#
#   big_cet.so  a shared object of HQ_BENCH_BIG_MB MiB (default 100) built
#               with the x86 feature property; the note lies near the start.
#   sparse.elf  a hand-made x86-64 object whose one note segment is
#               HQ_BENCH_SPARSE_GB GiB (default 4) of holes, ending in the
#               property: the walk crosses the whole segment.
#
# For each: median wall time, peak resident memory and system calls of
# `--disable-x86-feature shstk` (alternating with `--enable-x86-feature
# shstk`, so every run writes), for hexquill and, when HQ_BENCH_OLD names
# another build to compare with, for that one too on big_cet.so. Prints a
# Markdown table.
#
# Environment: HQ_BENCH_DIR, HQ_BENCH_RUNS (default 21), HQ_BENCH_HEXQUILL,
# HQ_BENCH_BUILD as for run.sh; HQ_BENCH_OLD; HQ_BENCH_BIG_MB;
# HQ_BENCH_SPARSE_GB.
set -euo pipefail

bench_name=features
bench_tools=(cc cmake strace clang)
runs=${HQ_BENCH_RUNS:-21}
sparse_gb=${HQ_BENCH_SPARSE_GB:-4}
source "$(dirname "$0")/common.sh"

if [[ ! -f $data/big_cet.so || $(cat "$data/.stamp" 2>/dev/null) != "big_mb=$big_mb" ]]; then
  make_big_cet "$data/big_cet.so"
  echo "big_mb=$big_mb" > "$data/.stamp"
fi

# Little-endian fields as printf escapes.
le() {  # VALUE BYTES
  local v=$1 n=$2 i out=
  for ((i = 0; i < n; ++i)); do
    out+=$(printf '\\x%02x' $(( (v >> (8 * i)) & 255 )))
    done
  printf '%s' "$out"
}
make_sparse() {
  local path=$1 gib=$2
  # Zero notes are 12 bytes apart; the property note (28 bytes) ends the
  # segment at a note boundary.
  local notes=$(( ((gib << 30) - 28) / 12 ))
  local filesz=$(( notes * 12 + 28 )) seg=4096
  {
    printf '\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'
    printf "$(le 3 2)$(le 62 2)$(le 1 4)$(le 0 8)$(le 64 8)$(le 0 8)$(le 0 4)"
    printf "$(le 64 2)$(le 56 2)$(le 1 2)$(le 0 2)$(le 0 2)$(le 0 2)"
    printf "$(le 4 4)$(le 4 4)$(le $seg 8)$(le 0 8)$(le 0 8)$(le $filesz 8)$(le $filesz 8)$(le 4 8)"
  } > "$path"
  truncate -s $(( seg + filesz )) "$path"
  printf "$(le 4 4)$(le 12 4)$(le 5 4)GNU\x00$(le $((0xc0000002)) 4)$(le 4 4)$(le 3 4)" |
    dd of="$path" bs=1 seek=$(( seg + notes * 12 )) conv=notrunc status=none
}
make_sparse "$data/sparse.elf" "$sparse_gb"

echo "| input | build | median | peak RSS KiB | system calls (whole run) |"
echo "|---|---|---:|---:|---:|"
for input in big_cet.so sparse.elf; do
  n=$runs
  [[ $input == sparse.elf ]] && n=3
  builds=(new)
  # A build that maps the file would hold the whole segment resident.
  [[ -n ${HQ_BENCH_OLD:-} && $input != sparse.elf ]] && builds+=(old)
  declare -A bin=([new]=$hq [old]=${HQ_BENCH_OLD:-})
  for which in "${builds[@]}"; do
    rm -f "$work/$which.$input" "$work/$which.times"
    cp --sparse=always "$data/$input" "$work/$which.$input"
  done
  # The builds' runs interleave, each on its own copy.
  for ((i = 0; i < n; ++i)); do
    option=--disable-x86-feature; (( i % 2 )) && option=--enable-x86-feature
    for which in "${builds[@]}"; do
      (cd "$work" && "$measure" "${bin[$which]}" "$option" shstk "$which.$input") >> "$work/$which.times"
    done
  done
  for which in "${builds[@]}"; do
    awk '$3 != 0 {print "features.sh: run failed: " $0 > "/dev/stderr"; exit 1}' "$work/$which.times"
    ns=$(cut -d' ' -f1 "$work/$which.times" | median)
    rss=$(cut -d' ' -f2 "$work/$which.times" | sort -n | tail -1)
    option=--disable-x86-feature; (( n % 2 )) && option=--enable-x86-feature
    (cd "$work" && strace -f -c -o "$work/strace" "${bin[$which]}" "$option" shstk "$which.$input" >/dev/null)
    calls=$(awk '$NF == "total" {print $4}' "$work/strace")
    awk -v i="$input" -v l="${bin[$which]}" -v ns="$ns" -v r="$rss" -v c="$calls" \
      'BEGIN {printf "| %s | %s | %.2f ms | %d | %d |\n", i, l, ns / 1e6, r, c}'
    rm -f "$work/$which.$input"
  done
done
