# The layers as the build enforces them. Each layer under src/ compiles
# against an include directory of its own (<build-dir>/layer-includes/<layer>)
# that holds only itself and the layers it may use, so an include that
# reaches up or across is not found. For every layer this checks that its
# directory offers exactly those layers (a header of any other is not
# found), and that each of its headers compiles with that directory alone;
# that no include climbs out of its directory with "../"; and that no part
# of src/ (a header and its source) includes, directly or through others, a
# part that includes it back.
# Usage: bash layering_test.sh <hexquill-binary> <source-dir> <build-dir>
# CXX names the compiler (the build's, from the test's environment).
set -u
source_dir=$(cd "$2" && pwd) || exit 1
build_dir=$(cd "$3" && pwd) || exit 1
compiler=${CXX:-c++}
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The layers and what each may use, as docs/HACKING.md's table of layers
# has them; the build's lists (cmake/CoreSources.cmake) must give the same.
layers="support cmdline elf archive edit report driver"
declare -A may_use=(
    [support]=""
    [cmdline]="support"
    [elf]="support"
    [archive]="support"
    [edit]="support elf archive"
    [report]="support elf archive edit"
    [driver]="support cmdline elf archive edit report"
)

# Quoted includes look in the including file's directory first: compile
# from an empty one, so that only the layer's directory can answer.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

# Compiles a file that includes header (relative to src/) as a file of
# layer is compiled; prints the compiler's messages.
compile_as() {
    printf '#include "%s"\n' "$2" |
        "$compiler" -std=c++20 -D_FILE_OFFSET_BITS=64 -I"$build_dir/layer-includes/$1" \
            -I"$build_dir/generated" -x c++ -fsyntax-only - 2>&1
}

allowed() {
    local layer=$1 other=$2 used
    [ "$layer" = "$other" ] && return 0
    for used in ${may_use[$layer]}; do
        [ "$used" = "$other" ] && return 0
    done
    return 1
}

pairs=0
for layer in $layers; do
    [ -d "$build_dir/layer-includes/$layer" ] || {
        fail "the build made no include directory for $layer"
        continue
    }
    for other in $layers; do
        header=$(cd "$source_dir/src" && ls "$other"/*.h | LC_ALL=C sort | head -n 1)
        if allowed "$layer" "$other"; then
            out=$(compile_as "$layer" "$header") || fail "$layer cannot include $header: $(echo "$out" | head -n 3)"
        elif out=$(compile_as "$layer" "$header"); then
            fail "$layer reaches $other: $header compiles as a file of $layer"
        else
            # Refused because the header is not there, not for another fault.
            case $out in
            *"$header: No such file"*) ;;
            *) fail "$layer including $header fails otherwise than by not finding it: $(echo "$out" | head -n 3)" ;;
            esac
        fi
        pairs=$((pairs + 1))
    done
done

checked=0
for layer in $layers; do
    for file in "$source_dir/src/$layer"/*.h; do
        name=$layer/$(basename "$file")
        out=$(compile_as "$layer" "$name") || fail "$name does not compile on its own in $layer: $(echo "$out" | head -n 3)"
        checked=$((checked + 1))
    done
done
[ "$checked" -gt 0 ] || fail "no header was checked"

climbs=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*\.\./' "$source_dir"/src/*/*.h "$source_dir"/src/*/*.cc)
[ -z "$climbs" ] || fail "includes that climb out of their directory: $climbs"

# The include graph of src/ by part (a header and its source are one part,
# dir/name), one "includer included" line per quoted include of another
# part of src/.
part_includes() {
    local file part included
    for file in "$source_dir"/src/*/*.h "$source_dir"/src/*/*.cc; do
        part=${file#"$source_dir"/src/}
        part=${part%.*}
        for included in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
            [ -e "$source_dir/src/$included" ] || continue
            [ "${included%.*}" = "$part" ] || echo "$part ${included%.*}"
        done
    done
}

# Prints the parts of a loop in the graph read from standard input; nothing
# when there is none.
loops() {
    tsort 2>&1 >/dev/null | sed -n 's/^tsort: \([^ -][^ ]*\)$/\1/p'
}

graph=$(part_includes)
[ -n "$graph" ] || fail "no include of src/ was found"
loop=$(printf '%s\n' "$graph" | loops)
[ -z "$loop" ] || fail "include cycle in src/ through: $(echo $loop)"
# Two parts that include each other: the check sees the loop.
[ -n "$(printf 'a/x a/y\na/y a/x\n' | loops)" ] || fail "the cycle check misses a loop of two parts"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "layering: $pairs pairs of layers and $checked headers checked; no include cycle in src/"
