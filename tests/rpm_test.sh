# The RPM (`make rpm`, built once by build_packages.sh): named for the
# project's version, holds exactly the binary, the man page, the three
# completions and the licence where Fedora puts them, each the file of the
# source tree or the build, with the usual modes; the binary runs; and
# rpmlint, with packaging/rpmlint.toml, reports no error and no warning.
# Usage: bash rpm_test.sh <hexquill-binary> <source-dir> <build-dir>
set -u
source_dir=$2
build_dir=$3
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for program in rpm rpm2cpio rpmlint cpio; do
    command -v "$program" >/dev/null 2>&1 ||
        { echo "FAIL: $program is not installed (run scripts/install-test-deps.sh)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rpms=("$build_dir"/test-packages/rpm/*.rpm)
package=${rpms[0]}
[[ -f $package && ${#rpms[@]} -eq 1 ]] ||
    { echo "FAIL: not one .rpm in $build_dir/test-packages/rpm (build_packages.sh)"; exit 1; }
version=$(sed -n 's/^#define HEXQUILL_VERSION "\(.*\)"$/\1/p' "$build_dir/generated/hexquill_version.h")
[[ -n $version ]] || fail "no version in $build_dir/generated/hexquill_version.h"
[[ $(basename "$package") == "hexquill-$version-1.$(uname -m).rpm" ]] || fail "unexpected package name $(basename "$package")"
fields=$(rpm -qp --queryformat '%{NAME} %{VERSION} %{RELEASE} %{LICENSE}' "$package" 2>&1)
[[ $fields == "hexquill $version 1 GPL-3.0-or-later" ]] || fail "package fields: $fields"

# 1. Exactly these files, with these modes and owners.
listing=$(rpm -qlpv "$package" 2>&1 | awk '{print $1, $3, $4, $NF}')
expected="-rwxr-xr-x root root /usr/bin/hexquill
-rw-r--r-- root root /usr/share/bash-completion/completions/hexquill
-rw-r--r-- root root /usr/share/fish/vendor_completions.d/hexquill.fish
drwxr-xr-x root root /usr/share/licenses/hexquill
-rw-r--r-- root root /usr/share/licenses/hexquill/LICENSE
-rw-r--r-- root root /usr/share/man/man1/hexquill.1.gz
-rw-r--r-- root root /usr/share/zsh/site-functions/_hexquill"
[[ $listing == "$expected" ]] || fail "package files:"$'\n'"$listing"

# 2. Unpacked: the sources' files, and a binary that runs.
root=$work/root
mkdir "$root"
(cd "$root" && rpm2cpio "$package" | cpio -idm --quiet) || fail "cannot unpack $package"
same() {
    cmp -s "$1" "$2" || fail "packaged $3 differs from $4"
}
same <(gzip -dc "$root/usr/share/man/man1/hexquill.1.gz") "$source_dir/docs/hexquill.1" "man page" docs/hexquill.1
same "$root/usr/share/bash-completion/completions/hexquill" "$source_dir/docs/hexquill.bash-completion" \
    "bash completion" docs/hexquill.bash-completion
same "$root/usr/share/zsh/site-functions/_hexquill" "$source_dir/docs/hexquill.zsh-completion" \
    "zsh completion" docs/hexquill.zsh-completion
same "$root/usr/share/fish/vendor_completions.d/hexquill.fish" "$source_dir/docs/hexquill.fish" \
    "fish completion" docs/hexquill.fish
same "$root/usr/share/licenses/hexquill/LICENSE" "$source_dir/LICENSE" licence LICENSE
first=$("$root/usr/bin/hexquill" --version | head -n 1)
[[ $first == "OVU hexquill (OVU Plinthkit) $version" ]] || fail "installed --version first line: $first"
sections=$(llvm-readelf -S -W "$root/usr/bin/hexquill" 2>&1)
[[ $sections != *.symtab* ]] || fail "packaged binary is not stripped"

# 3. rpmlint: no error and no warning.
out=$(rpmlint -c "$source_dir/packaging/rpmlint.toml" "$package" 2>&1)
status=$?
summary=$(printf '%s\n' "$out" | grep 'packages and .* checked')
[[ $status -eq 0 && $summary == *" 0 errors, 0 warnings"* ]] ||
    fail "rpmlint exited $status:"$'\n'"$out"

# A search of the package lists for what the tool edits finds it: the
# summary and the description each name all three.
summary=$(rpm -qp --queryformat '%{SUMMARY}' "$package" 2>/dev/null)
description=$(rpm -qp --queryformat '%{DESCRIPTION}' "$package" 2>/dev/null | tr -s ' \n' '  ')
for topic in 'ELF (file )?header' 'program[- ]propert' 'executable stack'; do
    grep -qiE "$topic" <<<"$summary" || fail "the RPM summary does not name '$topic': $summary"
    grep -qiE "$topic" <<<"$description" || fail "the RPM description does not name '$topic'"
done
for topic in 'reproducible' 'archive member header'; do
    grep -qiE "$topic" <<<"$description" || fail "the RPM description does not name '$topic'"
done

if ((failures)); then
    echo "rpm_test: $failures check(s) failed"
    exit 1
fi
echo "rpm_test: all checks passed"
