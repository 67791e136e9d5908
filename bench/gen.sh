#!/usr/bin/env bash
# Generates the benchmark inputs, deterministically, into $HQ_BENCH_DIR/data.
# Nothing here is timed. The data is kept and reused while the sizes match.
#
# Sizes (environment):
#   HQ_BENCH_MEMBERS  members of each archive workload     (default 20000)
#   HQ_BENCH_PLAIN    plain objects named in the @list     (default 10000)
#   HQ_BENCH_BIG_MB   size of the big shared object in MiB (default 100)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=${HQ_BENCH_DIR:-/tmp/hexquill-bench}
members=${HQ_BENCH_MEMBERS:-20000}
plain=${HQ_BENCH_PLAIN:-10000}
big_mb=${HQ_BENCH_BIG_MB:-100}
libc_a=${HQ_BENCH_LIBC:-/usr/lib/x86_64-linux-gnu/libc.a}
data=$root/data
tools=$root/tools
stamp="members=$members plain=$plain big_mb=$big_mb libc=$libc_a gen=3"

if [[ -f $data/.stamp && $(cat "$data/.stamp") == "$stamp" ]]; then
  echo "bench data up to date in $data"
  exit 0
fi
if (( plain > members )); then
  echo "HQ_BENCH_PLAIN ($plain) must not exceed HQ_BENCH_MEMBERS ($members)" >&2
  exit 2
fi

rm -rf "$data"
mkdir -p "$data/src" "$data/objs" "$tools"
export SOURCE_DATE_EPOCH=0 ZERO_AR_DATE=1

cc -O2 -o "$tools/clone_objects" "$here/clone_objects.c"

# A handful of distinct small objects, of different sizes and symbols.
distinct=16
srcs=()
for ((k = 0; k < distinct; ++k)); do
  f=$data/src/obj$k.c
  {
    echo "static int table_$k[$((k * 8 + 4))] = {$k, 1, 2, 3};"
    for ((j = 0; j <= k % 5; ++j)); do
      echo "int func_${k}_$j(int x) { return table_$k[x & 3] * $((j + 1)) + x; }"
    done
    echo "const char *name_$k(void) { return \"object number $k\"; }"
  } > "$f"
  clang -c -O1 -o "$data/src/obj$k.o" "$f"
  srcs+=("$data/src/obj$k.o")
done

# Member files: copies under distinct names (short and long).
"$tools/clone_objects" "$data/objs" "$members" "${srcs[@]}" > "$data/names"

# Regular archive with a symbol index and a long-name table. `q` appends
# without looking for a member to replace, which makes `r` quadratic here;
# the archive is the same, index included.
(cd "$data/objs" && ar qc ../regular.a @../names)

# Thin archive of the member files (stored as objs/NAME).
(cd "$data" && sed 's|^|objs/|' names > thin.list && ar qcT thin.a @thin.list && rm -f thin.list)

# Thin archive whose members all refer into regular.a.
(cd "$data" && ar rcT nested.a regular.a)

# Response file naming the first $plain member files as plain objects.
head -n "$plain" "$data/names" | sed 's|^|objs/|' > "$data/plain.rsp"
# The same names for --files0-from, each ended by a zero byte.
tr '\n' '\0' < "$data/plain.rsp" > "$data/plain.lst"

# One big shared object (file size >= big_mb MiB) and a ~10 KB one.
echo "const char big_blob[${big_mb}u << 20] = {1};" > "$data/src/big.c"
clang -O1 -fPIC -shared -fuse-ld=lld -o "$data/big.so" "$data/src/big.c"
echo "const char small_blob[4096] = {1};" > "$data/src/small.c"
clang -O1 -fPIC -shared -fuse-ld=lld -o "$data/small.so" "$data/src/small.c"

# A large static library from the system.
cp "$libc_a" "$data/libc.a"

echo "$stamp" > "$data/.stamp"
echo "bench data generated in $data"
