#!/usr/bin/env bash
# Peak memory over archives whose long-name table is large: one member named
# by a single name that fills a table of HQ_BENCH_NAME_MB MiB, and a thousand
# members whose names fill a table of the same size. Each is edited in every
# report format. The target: the table's size plus 4 MiB at most, the table
# held once whatever the format.
#
# Environment:
#   HQ_BENCH_DIR      scratch directory        (default /tmp/hexquill-bench)
#   HQ_BENCH_HEXQUILL the binary to measure    (default: a Release build in
#                     <repo>/build-bench, as the other benchmarks make)
#   HQ_BENCH_NAME_MB  size of the table in MiB (default 20)
set -euo pipefail

megabytes=${HQ_BENCH_NAME_MB:-20}
bench_name=long-names-memory
bench_tools=(cc cmake python3)
source "$(dirname "$0")/common.sh"

printf 'int f(void) { return 0; }\n' > "$work/x.c"
cc -c -o "$work/x.o" "$work/x.c"
python3 - "$work" "$megabytes" <<'PY'
import sys
work, mib = sys.argv[1], int(sys.argv[2]) << 20
obj = open(work + '/x.o', 'rb').read()

def member(name, data):
    header = '%-16s%-12s%-6s%-6s%-8s%-10d`\n' % (name, '0', '0', '0', '644', len(data))
    return header.encode() + data + (b'\n' if len(data) % 2 else b'')

one = b'n' * (mib - 2) + b'/\n'
open(work + '/one.a', 'wb').write(b'!<arch>\n' + member('//', one) + member('/0', obj))
entry = mib // 1000
table, offsets = b'', []
for i in range(1000):
    offsets.append(len(table))
    table += b'%06d' % i + b'm' * (entry - 8) + b'/\n'
open(work + '/many.a', 'wb').write(b'!<arch>\n' + member('//', table) +
                                   b''.join(member('/%d' % o, obj) for o in offsets))
PY

limit=$(( (megabytes << 10) + 4096 ))
for archive in one many; do
  for format in none text json sarif; do
    cp "$work/$archive.a" "$work/edit.a"
    report=()
    [[ $format == none ]] || report=(--report="$format")
    read -r ns rss code < <("$measure" "$hq" "${report[@]}" --output-osabi FreeBSD "$work/edit.a" 2>"$work/err")
    printf '%-4s table of %d MiB, report %-5s: %5d ms, peak RSS %6d KiB (target < %d), status %d: %s\n' \
      "$archive" "$megabytes" "$format" $((ns / 1000000)) "$rss" "$limit" "$code" \
      "$([[ $rss -lt $limit && $code == 0 ]] && echo met || echo MISSED)"
  done
done
