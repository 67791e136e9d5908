# Debian's package checker accepts the package this build makes (`make
# package`, built once by build_packages.sh): no error and no warning, with
# exactly the overrides the package documents. A static build's package and
# a dynamic one's (HEXQUILL_STATIC=OFF, `make test CMAKE_FLAGS=...`) differ
# in one override, in what the binary needs and in the package's Depends.
# Usage: bash lintian_test.sh <hexquill-binary> <source-dir> <build-dir>
set -u
build_dir=$3
version=${HEXQUILL_BUILD_VERSION:?set by the build}
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

command -v lintian >/dev/null 2>&1 || {
    echo "FAIL: lintian is not installed (run scripts/install-test-deps.sh)"
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 022

# check NAME EXPECTED-OVERRIDES DEB
check() {
    local name=$1 expected=$2 deb=$3 out status
    # One run lists what the overrides hide (O:) beside what they do not
    # (E:, W:); the latter fail, as --fail-on error,warning would.
    out=$(lintian --fail-on none --display-info --show-overrides "$deb" 2>"$work/$name.stderr")
    status=$?
    [[ $status -eq 0 ]] || fail "$name: lintian exited $status: $(cat "$work/$name.stderr")"$'\n'"$out"
    local bad
    bad=$(printf '%s\n' "$out" | grep -E '^[EW]: ')
    [[ -z $bad ]] || fail "$name: lintian reports:"$'\n'"$bad"
    # An override lintian no longer needs is stale; one it needs must be there.
    bad=$(printf '%s\n' "$out" | grep -E 'unused-override|mismatched-override')
    [[ -z $bad ]] || fail "$name: stale overrides:"$'\n'"$bad"
    local overridden
    overridden=$(printf '%s\n' "$out" | sed -n 's/^O: hexquill: \([^ ]*\).*/\1/p' | sort | tr '\n' ' ')
    [[ $overridden == "$expected" ]] || fail "$name: overridden tags [$overridden], expected [$expected]"

    # What lintian checks, checked here too so a failure says what is wrong.
    local root=$work/$name.root
    dpkg -x "$deb" "$root"
    local long
    long=$(dpkg-deb --field "$deb" Description | awk 'length($0) > 80')
    [[ -z $long ]] || fail "$name: description lines over 80 characters:"$'\n'"$long"
    local copyright=$root/usr/share/doc/hexquill/copyright
    [[ $(head -n 1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
        fail "$name: copyright file is not machine-readable"
    grep -q '^License: GPL-3+$' "$copyright" || fail "$name: copyright file names no GPL-3+ licence"
    grep -q "/usr/share/common-licenses/GPL-3'" "$copyright" ||
        fail "$name: copyright file does not point to /usr/share/common-licenses/GPL-3"
    [[ $(gzip -dc "$root/usr/share/doc/hexquill/changelog.Debian.gz" | head -n 1) == "hexquill ($version-1) "* ]] ||
        fail "$name: changelog.Debian.gz does not start with the entry for $version-1"
    local sections
    sections=$(llvm-readelf -S -W "$root/usr/bin/hexquill" 2>&1)
    [[ $sections != *.symtab* ]] || fail "$name: packaged binary is not stripped"
}

debs=("$build_dir"/test-packages/deb/*.deb)
deb=${debs[0]}
[[ -f $deb && ${#debs[@]} -eq 1 ]] || { echo "FAIL: not one .deb in $build_dir/test-packages/deb (build_packages.sh)"; exit 1; }
case ${HEXQUILL_STATIC:-} in
OFF)
    check dynamic "initial-upload-closes-no-bugs " "$deb"
    # Dynamic, needing the C library only (with its dynamic loader, which
    # the unwinder of the standard library's error paths calls), and saying so.
    binary=$work/dynamic.root/usr/bin/hexquill
    loader=$(llvm-readelf -l -W "$binary" | sed -n 's/.*program interpreter: \(.*\)\]$/\1/p')
    needed=$(llvm-readelf -d -W "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort | tr '\n' ' ')
    expected=$(printf '%s\n' libc.so.6 "${loader##*/}" | LC_ALL=C sort | tr '\n' ' ')
    [[ -n $loader && $needed == "$expected" ]] || fail "dynamic binary needs [$needed], expected [$expected]"
    [[ $(dpkg-deb --field "$deb" Depends) == libc6* ]] || fail "dynamic package does not depend on libc6" ;;
ON)
    check static "initial-upload-closes-no-bugs statically-linked-binary " "$deb"
    needed=$(llvm-readelf -d -W "$work/static.root/usr/bin/hexquill" 2>&1 | grep -c NEEDED)
    [[ $needed -eq 0 ]] || fail "static binary needs shared libraries" ;;
*)
    echo "FAIL: HEXQUILL_STATIC is [${HEXQUILL_STATIC:-}], not ON or OFF (set by tests/CMakeLists.txt)"
    exit 1 ;;
esac

if ((failures)); then
    echo "lintian_test: $failures check(s) failed"
    exit 1
fi
echo "lintian_test: all checks passed"
