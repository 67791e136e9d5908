#!/usr/bin/env bash
# Peak memory and standard error over a --files0-from list that never ends a
# name: 300 MB without a zero byte (a list made with -print, or an endless
# stream), then one real object. The target: under 2 MiB peak RSS, a few
# hundred bytes of standard error, and the object still edited.
#
# Then a listed name of 20 MiB that does end, then the object, under each
# report format: JSON and SARIF give the name whole, which they escape
# straight into their output. The target: under twice the name's size
# plus 2 MiB peak RSS in every format.
#
# Environment:
#   HQ_BENCH_DIR      scratch directory        (default /tmp/hexquill-bench)
#   HQ_BENCH_HEXQUILL the binary to measure    (default: a Release build in
#                     <repo>/build-bench, as the other benchmarks make)
#   HQ_BENCH_LIST_MB  size of the endless name (default 300)
#   HQ_BENCH_NAME_MB  size of the listed name  (default 20)
set -euo pipefail

megabytes=${HQ_BENCH_LIST_MB:-300}
name_megabytes=${HQ_BENCH_NAME_MB:-20}
bench_name=list-memory
bench_tools=(cc cmake)
source "$(dirname "$0")/common.sh"

printf 'int f(void) { return 0; }\n' > "$work/x.c"
cc -c -o "$work/x.o" "$work/x.c"
head -c "${megabytes}M" /dev/zero | tr '\0' 'n' > "$work/list"
printf '\0%s' "$work/x.o" >> "$work/list"

read -r ns rss code < <("$measure" "$hq" --output-osabi FreeBSD --files0-from="$work/list" 2>"$work/err")
err_bytes=$(wc -c < "$work/err")
osabi=$(od -An -tu1 -j7 -N1 "$work/x.o" | tr -d ' ')
printf 'list of %d MB without a zero byte: %d ms, peak RSS %d KiB (target < 2048): %s\n' \
  "$megabytes" $((ns / 1000000)) "$rss" "$((rss < 2048 ? 1 : 0))" | sed 's/: 1$/: met/; s/: 0$/: MISSED/'
printf 'standard error: %d bytes; exit status %d (1 expected); object after the name edited: %s\n' \
  "$err_bytes" "$code" "$([[ $osabi == 9 ]] && echo yes || echo NO)"

head -c "${name_megabytes}M" /dev/zero | tr '\0' 'n' > "$work/named"
printf '\0%s\0' "$work/x.o" >> "$work/named"
target=$((2 * name_megabytes * 1024 + 2048))
for format in text json sarif; do
  read -r ns rss code < <("$measure" "$hq" --check --report=$format --output-osabi FreeBSD \
    --files0-from="$work/named" 2>/dev/null)
  printf 'a listed name of %d MiB, --report=%s: %d ms, peak RSS %d KiB (target < %d): %s; exit status %d (1 expected)\n' \
    "$name_megabytes" "$format" $((ns / 1000000)) "$rss" "$target" "$((rss < target ? 1 : 0))" "$code" |
    sed 's/: 1;/: met;/; s/: 0;/: MISSED;/'
done
