#!/bin/bash
# Runs the static checks of .clang-tidy over every source file under src/,
# with the flags of a configured build (its compile_commands.json); fails on
# any finding. Usage: scripts/tidy.sh [build-dir]   (default: build)
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
tidy=${CLANG_TIDY:-clang-tidy}

command -v "$tidy" >/dev/null 2>&1 || {
    echo "tidy.sh: $tidy is not installed (run scripts/install-test-deps.sh)" >&2
    exit 2
}
[[ -f $build/compile_commands.json ]] || {
    echo "tidy.sh: no $build/compile_commands.json; configure first (cmake -S . -B $build)" >&2
    exit 2
}

mapfile -t sources < <(cd "$repo" && find src -name '*.cc' | sort)
# Findings go to standard output; the per-file counts of suppressed
# warnings are noise.
"$tidy" --quiet -p "$build" "${sources[@]/#/$repo/}" 2> >(grep -v 'warnings\? generated\.$' >&2)
