#!/bin/bash
# Builds the tool and its Debian package twice from one snapshot of the
# sources, placed at two different paths and built at different times, and
# checks that the binaries and the packages are byte for byte the same.
# Usage: cmake/check-reproducible.sh [source-dir]   (default: this checkout)
set -eu
umask 022
source_dir=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

# One snapshot, so that edits made meanwhile cannot make the two builds differ.
first=$work/a
second=$work/second-copy-at-a-longer-path
mkdir -p "$first/src" "$second/src"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$first/src" -xf -
cp -a "$first/src/." "$second/src/"

build() {
    local root=$1
    cmake -S "$root/src" -B "$root/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DHEXQUILL_TESTS=OFF >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
    cmake --build "$root/build" -j2 >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
    (cd "$root/build" && cpack -G DEB -B "$root/package") >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
}

build "$first"
sleep 1
build "$second"

status=0
cmp "$first/build/hexquill" "$second/build/hexquill" || status=1
debs=("$first"/package/*.deb)
deb=$(basename "${debs[0]}")
cmp "$first/package/$deb" "$second/package/$deb" || status=1
if ((status == 0)); then
    echo "reproducible: hexquill and $deb are identical across two builds"
fi
exit $status
