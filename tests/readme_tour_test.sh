# Runs every command of the README's tour, in order, in one shell session
# in a scratch directory, and compares what each prints (standard output and
# standard error together) with the lines the README shows under it, so no
# example there can go stale.
#
# The README's convention: a fenced block whose first line starts with "$ "
# is a tour block. A line starting with "$ " is a command, one starting with
# "> " continues it, and every other line up to the next command is its
# expected output. `hexquill` is the tool under test; the fixtures are made
# by earlier commands of the tour itself.
# Usage: bash readme_tour_test.sh <hexquill-binary> <source-dir> <build-dir>
set -u
tool=$1
source_dir=$2
readme=$source_dir/README.md
failures=0

[[ -f $readme ]] || { echo "FAIL: no README at $readme"; exit 1; }
[[ -x $tool ]] || { echo "FAIL: no tool at $tool"; exit 1; }
for program in cc clang ar llvm-readelf sort xargs find; do
    command -v "$program" >/dev/null 2>&1 ||
        { echo "FAIL: $program is not installed (run scripts/install-test-deps.sh)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/scratch" "$work/expected" "$work/actual"
# The name the README types; a link keeps argv[0] as the tool's own.
ln -s "$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")" "$work/bin/hexquill"

# Split the README into commands: run.sh runs command N with its output in
# actual/N, expected/N holds what the README shows, and index lists
# "N<TAB>block<TAB>heading".
awk -v work="$work" '
    function end_command() {
        if (!pending) return
        print "} </dev/null >\"$HQ_ACTUAL/" n "\" 2>&1" > (work "/run.sh")
        close(work "/expected/" n); close(work "/command." n)
        pending = 0
    }
    /^#+ / && !in_fence { heading = $0; sub(/^#+ /, "", heading); next }
    /^```/ {
        if (!in_fence) { in_fence = 1; first = 1; tour = 0; next }
        end_command()
        in_fence = 0; tour = 0; next
    }
    in_fence && first { first = 0; if (/^\$ /) { tour = 1; blocks++ } }
    in_fence && tour && /^\$ / {
        end_command()
        n++
        pending = 1
        continuing = 1
        printf "" > (work "/expected/" n)
        print n "\t" blocks "\t" heading > (work "/index")
        print "{" > (work "/run.sh")
        print substr($0, 3) > (work "/run.sh")
        print > (work "/command." n)
        next
    }
    in_fence && tour && continuing && /^> / {
        print substr($0, 3) > (work "/run.sh")
        print > (work "/command." n)
        next
    }
    in_fence && tour { continuing = 0; print > (work "/expected/" n) }
' "$readme"

[[ -s $work/index ]] || { echo "FAIL: the README has no tour blocks"; exit 1; }
commands=$(wc -l <"$work/index")
[[ $commands -ge 20 ]] || { echo "FAIL: only $commands tour commands found in the README"; exit 1; }

# One session for the whole tour: later commands use what earlier ones made.
(
    cd "$work/scratch" || exit 1
    export PATH="$work/bin:$PATH" LC_ALL=C HQ_ACTUAL="$work/actual"
    unset POSIXLY_CORRECT
    bash "$work/run.sh"
)

# Every block is checked, whichever failed before it; a block's result is
# the result of its commands.
declare -A block_failed block_heading
while IFS=$'\t' read -r n block heading; do
    block_heading[$block]=$heading
    if [[ ! -f $work/actual/$n ]]; then
        echo "FAIL: block $block ($heading): command not run:"
        sed 's/^/    /' "$work/command.$n"
        block_failed[$block]=1
    elif ! cmp -s "$work/expected/$n" "$work/actual/$n"; then
        echo "FAIL: block $block ($heading): the output of"
        sed 's/^/    /' "$work/command.$n"
        echo "  differs from the README (- README, + actual):"
        diff -u "$work/expected/$n" "$work/actual/$n" | tail -n +3 | sed 's/^/    /'
        block_failed[$block]=1
    fi
done <"$work/index"

blocks=$(cut -f2 "$work/index" | sort -un)
for block in $blocks; do
    if [[ -n ${block_failed[$block]:-} ]]; then
        failures=$((failures + 1))
        echo "block $block: FAIL (${block_heading[$block]})"
    else
        echo "block $block: ok (${block_heading[$block]})"
    fi
done

if ((failures)); then
    echo "readme_tour_test: $failures of $(wc -w <<<"$blocks") block(s) failed"
    exit 1
fi
echo "readme_tour_test: all $commands commands of $(wc -w <<<"$blocks") blocks gave the README's output"
