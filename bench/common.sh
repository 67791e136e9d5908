# Sourced by the benchmarks of one feature (every one but run.sh and gen.sh):
# their directories, the tool built for them, the measuring helper, the
# shared-object input and the median. The caller sets bench_name (the
# directories' and messages' name), bench_tools (what must be installed) and
# runs (its default number of runs), then sources this file.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
root=${HQ_BENCH_DIR:-/tmp/hexquill-bench}
big_mb=${HQ_BENCH_BIG_MB:-100}
build=${HQ_BENCH_BUILD:-$repo/build-bench}
data=$root/$bench_name
work=$root/$bench_name-work
tools=$root/tools

for tool in "${bench_tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "$bench_name.sh: $tool is needed" >&2; exit 2; }
done

mkdir -p "$tools" "$data" "$work"
if [[ -n ${HQ_BENCH_HEXQUILL:-} ]]; then
  hq=$HQ_BENCH_HEXQUILL
else
  generator=$(command -v ninja >/dev/null && echo "-G Ninja" || true)
  cmake -S "$repo" -B "$build" $generator -DCMAKE_BUILD_TYPE=Release -DHEXQUILL_TESTS=OFF >/dev/null
  cmake --build "$build" --target hexquill -j2 >/dev/null
  hq=$build/hexquill
fi
cc -O2 -Wall -Wextra -o "$tools/measure" "$here/measure.c"
measure=$tools/measure

# A shared object of big_mb MiB with the x86 feature property (IBT and
# SHSTK); its note lies near the start.
make_big_cet() {  # OUTPUT
  echo "const char big_blob[${big_mb}u << 20] = {1};" > "$data/big.c"
  clang -O1 -fPIC -shared -fuse-ld=lld -fcf-protection=full -Wl,-z,force-ibt -Wl,-z,shstk \
    -o "$1" "$data/big.c"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
