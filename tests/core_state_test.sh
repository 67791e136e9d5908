# The core keeps no mutable state of its own: none of its object files
# defines data in a writable section (.data, .bss and their thread-local
# forms). Constant tables are fine, also in .data.rel.ro, where a
# position-independent build puts tables of pointers.
# Usage: bash core_state_test.sh <hexquill-binary> <source-dir> <build-dir>
set -u
source_dir=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Prints what an object file or archive keeps in writable sections: each
# data symbol there, and each such section that is not empty.
writable_state() {
    objdump -t "$1" | awk '$NF !~ /^\./ {
            for (i = 2; i < NF; ++i)
                if ($i ~ /^\.(data|bss|tdata|tbss)(\.|$)/ && $i !~ /^\.data\.rel\.ro/) { print $NF; break }
        }'
    objdump -h "$1" | awk '$2 ~ /^\.(data|bss|tdata|tbss)(\.|$)/ && $2 !~ /^\.data\.rel\.ro/ && $3 !~ /^0+$/ {
            print $2 " (" $3 " bytes)"
        }'
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What to check, as the build wrote it in <build-dir>/core_state_input:
# "objects" and the core library and the allocation objects as built, or
# "sources" and the core's sources (and the allocation's), to compile here
# as a release build compiles them (a sanitizer build's own objects carry
# the instrumentation's data).
input=$3/core_state_input
[[ -f $input ]] || { echo "FAIL: no $input (the build directory is not configured with the tests)"; exit 1; }
mapfile -t listed <"$input"
mode=${listed[0]}
files=("${listed[@]:1}")
[[ ${#files[@]} -ge 2 ]] || fail "too few files listed in $input"
case $mode in
objects)
    core=("${files[@]}") ;;
sources)
    mkdir "$work/core"
    core=()
    for source in "${files[@]}"; do
        object=$work/core/$(basename "$(dirname "$source")")-$(basename "$source" .cc).o
        c++ -std=c++20 -O2 -D_FILE_OFFSET_BITS=64 -fno-exceptions -fno-rtti -I "$source_dir/src" \
            -I "${HEXQUILL_GENERATED_DIR:?}" -c "$source" -o "$object" || fail "cannot compile $source"
        core+=("$object")
    done ;;
*)
    echo "FAIL: $input starts with [$mode], not objects or sources"
    exit 1 ;;
esac
# The check must see the core's code, or it proves nothing.
objdump -t "${core[@]}" | grep -q 'read_and_plan_header' || fail "core objects hold no read_and_plan_header"
objdump -t "${core[@]}" | grep -q 'walk_archive' || fail "core objects hold no walk_archive"
objdump -t "${core[@]}" | awk '$NF ~ /^_Znw[mj]$/ && !/\*UND\*/ { found = 1 } END { exit !found }' ||
    fail "no object defines the program's operator new"
for object in "${core[@]}"; do
    found=$(writable_state "$object")
    [[ -z $found ]] || fail "writable state in $(basename "$object"): $found"
done

# The same check on objects that do keep state finds it.
printf 'int counter;\nint limit = 3;\nint next(void) { static int calls; return ++calls + counter + limit; }\n' >"$work/state.c"
printf '_Thread_local int per_thread = 1;\nint get(void) { return per_thread; }\n' >"$work/tls.c"
cc -c -O1 -o "$work/state.o" "$work/state.c" || fail "cannot compile the planted state"
cc -c -O1 -o "$work/tls.o" "$work/tls.c" || fail "cannot compile the planted thread-local state"
planted=$(writable_state "$work/state.o")
for name in counter limit calls; do
    grep -q "$name" <<<"$planted" || fail "planted '$name' not found: $planted"
done
grep -q per_thread <<<"$(writable_state "$work/tls.o")" || fail "planted thread-local state not found"

if ((failures)); then
    echo "core_state_test: $failures check(s) failed"
    exit 1
fi
echo "core_state_test: all checks passed"
