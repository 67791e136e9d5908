# Builds the Debian package and the RPM once, from the tree already built,
# into <build-dir>/test-packages/{deb,rpm}, for the package, lintian and RPM
# tests that check them (a CTest fixture, so ctest runs this first).
# Usage: bash build_packages.sh <hexquill-binary> <source-dir> <build-dir>
set -u
source_dir=$2
build_dir=$3
out=$build_dir/test-packages
umask 022

rm -rf "$out"
mkdir -p "$out/deb" "$out/rpm"
config=$build_dir/CPackConfig.cmake
[[ -f $config ]] || { echo "FAIL: no $config (docs/CMakeLists.txt not configured?)"; exit 1; }
cpack -G DEB --config "$config" -B "$out/deb" >"$out/deb.log" 2>&1 || {
    cat "$out/deb.log"
    echo "FAIL: cpack failed"
    exit 1
}
bash "$source_dir/cmake/build-rpm.sh" "$build_dir" "$out/rpm" >"$out/rpm.log" 2>&1 || {
    cat "$out/rpm.log"
    echo "FAIL: rpmbuild failed"
    exit 1
}
echo "build_packages: $(cd "$out" && echo deb/*.deb rpm/*.rpm)"
