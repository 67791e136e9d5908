# The Debian package: built by CPack from the install rules (once, by
# build_packages.sh, for this and the other package tests), unpacked into a
# scratch root, holds a working binary, the man page, the completion of each
# shell, the copyright file, the Debian changelog and the lintian overrides,
# and comes out byte for byte the same when packed again. Also checks that
# the uninstall script removes exactly what the manifest lists. That two
# builds in different directories give the same binary and package is
# `make repro`'s check (cmake/check-reproducible.sh).
# Usage: bash package_test.sh <hexquill-binary> <source-dir> <build-dir>
set -u
source_dir=$2
build_dir=$3
version=${HEXQUILL_BUILD_VERSION:?set by the build}
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 022

config=$build_dir/CPackConfig.cmake
[[ -f $config ]] || { echo "FAIL: no $config (docs/CMakeLists.txt not configured?)"; exit 1; }

make_package() {
    local out=$1
    cpack -G DEB --config "$config" -B "$out" >"$out.log" 2>&1 || {
        cat "$out.log"
        return 1
    }
}

# 1. The package as built, and what is inside.
debs=("$build_dir"/test-packages/deb/*.deb)
deb=${debs[0]}
[[ -f $deb && ${#debs[@]} -eq 1 ]] || { echo "FAIL: not one .deb in $build_dir/test-packages/deb (build_packages.sh)"; exit 1; }
[[ $(basename "$deb") == hexquill_"$version"-1_*.deb ]] || fail "unexpected package name $(basename "$deb")"

fields=$(dpkg-deb --field "$deb" Package Version)
[[ $fields == "Package: hexquill"$'\n'"Version: $version-1" ]] || fail "control fields: $fields"

root=$work/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
for file in usr/bin/hexquill usr/share/man/man1/hexquill.1.gz \
    usr/share/bash-completion/completions/hexquill usr/share/zsh/vendor-completions/_hexquill \
    usr/share/fish/vendor_completions.d/hexquill.fish usr/share/doc/hexquill/copyright \
    usr/share/doc/hexquill/changelog.Debian.gz usr/share/lintian/overrides/hexquill; do
    [[ -f $root/$file ]] || fail "package lacks /$file"
done
# Nothing else: no test framework or build files slip in.
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
expected="./usr/bin/hexquill ./usr/share/bash-completion/completions/hexquill \
./usr/share/doc/hexquill/changelog.Debian.gz ./usr/share/doc/hexquill/copyright \
./usr/share/fish/vendor_completions.d/hexquill.fish ./usr/share/lintian/overrides/hexquill \
./usr/share/man/man1/hexquill.1.gz ./usr/share/zsh/vendor-completions/_hexquill "
[[ $files == "$expected" ]] || fail "package files: [$files]"
listing=$(dpkg-deb --contents "$deb" | awk '{print $1, $2, $6}')
bad=$(printf '%s\n' "$listing" | grep -vE '^(drwxr-xr-x|-rwxr-xr-x|-rw-r--r--) root/root ')
[[ -z $bad ]] || fail "entries with unexpected mode or owner:"$'\n'"$bad"

# 2. The installed binary runs and prints its banner.
banner=$("$root/usr/bin/hexquill" --version)
status=$?
[[ $status -eq 0 ]] || fail "installed hexquill --version exited $status"
[[ $(printf '%s\n' "$banner" | head -n 1) == "OVU hexquill (OVU Plinthkit) $version" ]] ||
    fail "installed --version first line: $(printf '%s\n' "$banner" | head -n 1)"

# The installed man page is the source page, and renders.
cmp -s <(gzip -dc "$root/usr/share/man/man1/hexquill.1.gz") "$source_dir/docs/hexquill.1" ||
    fail "packaged man page differs from docs/hexquill.1"
cmp -s "$root/usr/share/bash-completion/completions/hexquill" "$source_dir/docs/hexquill.bash-completion" ||
    fail "packaged completion differs from docs/hexquill.bash-completion"
cmp -s "$root/usr/share/zsh/vendor-completions/_hexquill" "$source_dir/docs/hexquill.zsh-completion" ||
    fail "packaged zsh completion differs from docs/hexquill.zsh-completion"
cmp -s "$root/usr/share/fish/vendor_completions.d/hexquill.fish" "$source_dir/docs/hexquill.fish" ||
    fail "packaged fish completion differs from docs/hexquill.fish"
cmp -s "$root/usr/share/doc/hexquill/copyright" "$source_dir/packaging/copyright" ||
    fail "packaged copyright differs from packaging/copyright"
cmp -s <(gzip -dc "$root/usr/share/doc/hexquill/changelog.Debian.gz") "$source_dir/packaging/changelog.Debian" ||
    fail "packaged changelog.Debian.gz differs from packaging/changelog.Debian"

# 3. Packing again later gives the same bytes (no build times inside).
sleep 1
make_package "$work/second" || fail "second cpack failed"
cmp "$deb" "$work/second/$(basename "$deb")" || fail "two packages of one build differ"
# SOURCE_DATE_EPOCH sets the time stamps.
SOURCE_DATE_EPOCH=1000000000 make_package "$work/epoch" || fail "cpack with SOURCE_DATE_EPOCH failed"
stamps=$(dpkg-deb --contents "$work/epoch/$(basename "$deb")" | awk '{print $4, $5}' | sort -u)
[[ $stamps == "2001-09-09 01:46" ]] || fail "SOURCE_DATE_EPOCH not used for time stamps: $stamps"

# 4. The uninstall script removes the files in the manifest and nothing else,
#    under the DESTDIR of the install (the manifest lists paths without it).
mkdir -p "$work/inst/usr/bin" "$work/inst/usr/share" "$work/plain"
: >"$work/inst/usr/bin/hexquill"
: >"$work/inst/usr/share/keep"
: >"$work/plain/hexquill"
printf '%s\n' /usr/bin/hexquill /usr/share/gone-already >"$work/manifest"
cmake -DMANIFEST="$work/manifest" -DDESTDIR="$work/inst" -P "$source_dir/cmake/Uninstall.cmake" >/dev/null 2>&1 ||
    fail "uninstall script failed"
[[ ! -e $work/inst/usr/bin/hexquill ]] || fail "uninstall left $work/inst/usr/bin/hexquill"
[[ -e $work/inst/usr/share/keep ]] || fail "uninstall removed a file not in the manifest"
printf '%s\n' "$work/plain/hexquill" >"$work/manifest"
cmake -DMANIFEST="$work/manifest" -P "$source_dir/cmake/Uninstall.cmake" >/dev/null 2>&1 ||
    fail "uninstall script failed without DESTDIR"
[[ ! -e $work/plain/hexquill ]] || fail "uninstall left $work/plain/hexquill"

# A search of the package lists for what the tool edits finds it: the
# synopsis and the long description each name all three.
description=$(dpkg-deb --field "$deb" Description)
synopsis=${description%%$'\n'*}
for topic in 'ELF (file )?header' 'program[- ]propert' 'executable stack'; do
    grep -qiE "$topic" <<<"$synopsis" || fail "the package synopsis does not name '$topic': $synopsis"
    tail -n +2 <<<"$description" | tr -s ' \n' '  ' | grep -qiE "$topic" ||
        fail "the package description does not name '$topic'"
done
# And the long description says what makes archives reproducible.
for topic in 'reproducible' 'archive member header'; do
    tail -n +2 <<<"$description" | tr -s ' \n' '  ' | grep -qiE "$topic" ||
        fail "the package description does not name '$topic'"
done

if ((failures)); then
    echo "package_test: $failures check(s) failed"
    exit 1
fi
echo "package_test: all checks passed"
