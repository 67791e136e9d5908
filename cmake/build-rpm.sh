#!/bin/bash
# Builds the RPM of an already-built tree with rpmbuild, from the recipe
# CMake generated there; leaves it in OUT-DIR.
# Usage: cmake/build-rpm.sh <build-dir> [out-dir]   (default out-dir: build-dir)
set -eu
umask 022
build_dir=$(cd "$1" && pwd)
out_dir=${2:-$build_dir}
recipe=$build_dir/hexquill-rpm
[[ -f $recipe ]] || { echo "build-rpm: no $recipe; configure the build first" >&2; exit 1; }
command -v rpmbuild >/dev/null 2>&1 ||
    { echo "build-rpm: rpmbuild is not installed (run scripts/install-test-deps.sh)" >&2; exit 1; }
mkdir -p "$out_dir"
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
# Time stamps from the commit, as for the Debian package.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(git -C "$(dirname "$0")/.." log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=1767225600
    export SOURCE_DATE_EPOCH
fi
rpmbuild -bb --quiet --define "_topdir $top" --define "_build_id_links none" \
    --define "use_source_date_epoch_as_buildtime 1" --define "clamp_mtime_to_source_date_epoch 1" "$recipe"
cp "$top"/RPMS/*/*.rpm "$out_dir"/
