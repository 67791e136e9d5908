# The archive layer knows no ELF: every header under src/archive compiles
# on its own, and nothing a header or source file there includes, directly
# or through other headers, lies under src/edit or src/elf. A header known to reach the ELF layer must
# be caught, so that a broken check cannot pass. Nor does any part of src/
# include, through its header or its source, a part that includes it back.
# Usage: bash archive_layering_test.sh <hexquill-binary> <source-dir> <build-dir>
# CXX names the compiler (the build's, from the test's environment).
set -u
source_dir=$2
compiler=${CXX:-c++}
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Prints the project headers that header includes, one a line, relative to
# src/; fails when it does not compile on its own.
include_closure() {
    printf '#include "%s"\n' "$1" |
        "$compiler" -std=c++20 -D_FILE_OFFSET_BITS=64 -I"$source_dir/src" -x c++ -fsyntax-only -H - 2>&1 >/dev/null |
        awk -v src="$source_dir/src/" '
            /^\.+ / { path = $2; if (index(path, src) == 1) print substr(path, length(src) + 1); next }
            /error/ { print "ERROR: " $0; bad = 1 }
            END { exit bad }'
}

# Names the headers in the closure that belong to the ELF side.
elf_side() {
    grep -E '^(edit|elf)/' || true
}

checked=0
for file in "$source_dir"/src/archive/*.h "$source_dir"/src/archive/*.cc; do
    name=archive/$(basename "$file")
    if ! closure=$(include_closure "$name"); then
        fail "$name does not compile on its own: $closure"
        continue
    fi
    reached=$(printf '%s\n' "$closure" | elf_side)
    [ -z "$reached" ] || fail "$name reaches the ELF layer through: $(echo $reached)"
    checked=$((checked + 1))
done
[ "$checked" -gt 0 ] || fail "no archive file was checked"

# The driver's member editor includes the edit context: the check sees it.
if closure=$(include_closure edit/archive_member_editor.h); then
    [ -n "$(printf '%s\n' "$closure" | elf_side)" ] ||
        fail "the check misses the ELF headers that edit/archive_member_editor.h includes"
else
    fail "edit/archive_member_editor.h does not compile on its own: $closure"
fi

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
echo "archive layering: $checked files checked; no include cycle in src/"
