#!/bin/bash
# Installs the Debian packages that the test suite needs and the machine
# lacks. Used by `make test`, `make asan`, `make tsan`, `make cross-test`
# and .ci/run, so that
# they always agree on the list. As root it installs what is missing; as
# anyone else it prints the one command to run and fails.
# Building the tool itself (plain `make`) needs none of this.
set -eu

packages=(
    cmake make gcc g++ gzip           # build; the compiler brings the system archiver
    libasan8 libubsan1 libtsan2       # sanitizer runtimes of the system compiler
    clang llvm llvm-14 lld-14 lld     # cross-target fixtures, the readers, the cross linker (lld: as ld.lld)
    googletest                        # the test framework's sources, built with the tests
    clang-tidy                        # scripts/tidy.sh: the complexity check over src/
    groff-base man-db mandoc          # man page rendering and lint
    dpkg-dev lintian                  # package contents and Debian's package checker
    rpm rpmlint                       # the RPM: rpmbuild and its package checker
    zsh fish                          # the shells whose completion is tested
    g++-i686-linux-gnu g++-s390x-linux-gnu qemu-user  # make cross-test: 32-bit and big-endian hosts
    nodejs python3 jq                 # the SARIF validator below (npm comes with it); JSON checks
)

# The SARIF validator comes from the npm registry, into its own prefix; the
# tests look for it there.
sarif_prefix=/opt/sarif-multitool
sarif_package=@microsoft/sarif-multitool
install_sarif_validator() {
    [[ -x $sarif_prefix/bin/sarif-multitool ]] && return 0
    local command="npm install -g --prefix $sarif_prefix --allow-scripts=@microsoft/sarif-multitool-linux $sarif_package"
    if [[ $(id -u) -ne 0 ]]; then
        echo "install-test-deps: the SARIF validator is not installed. Run as root:" >&2
        echo "  $command" >&2
        return 1
    fi
    echo "install-test-deps: installing $sarif_package into $sarif_prefix"
    npm install -g --prefix "$sarif_prefix" "$sarif_package" >/dev/null 2>&1 || {
        echo "install-test-deps: '$command' failed (it needs the npm registry)" >&2
        return 1
    }
    # Its installer leaves the program without the right to run.
    find "$sarif_prefix" -name Sarif.Multitool -type f -exec chmod a+x {} +
}

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "install-test-deps: no dpkg here; install the equivalents of: ${packages[*]}" >&2
    exit 1
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
    install_sarif_validator
    exit 0
fi

command="apt-get install -y --no-install-recommends ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
    {
        echo "install-test-deps: the tests need packages that are not installed: ${missing[*]}"
        echo "Run as root (after 'apt-get update' if apt cannot find them):"
        echo "  $command"
    } >&2
    exit 1
fi

# Another install may hold the package manager's locks: wait for it, up to
# HEXQUILL_LOCK_WAIT seconds in all (ten minutes unless set).
# shellcheck source=scripts/package-lock.sh
source "$(dirname "${BASH_SOURCE[0]}")/package-lock.sh"
lock_wait=${HEXQUILL_LOCK_WAIT:-600}
[[ $lock_wait =~ ^[0-9]+$ ]] || {
    echo "install-test-deps: HEXQUILL_LOCK_WAIT must be a number of seconds, not '$lock_wait'" >&2
    exit 1
}
deadline=$((SECONDS + lock_wait))
# apt-get with its arguments, once the locks are free. The package manager
# waits for its own lock only in an install, so one taken by another
# process between the wait and the run fails it: then wait again and run
# it again, within the same deadline.
apt_get() {
    local left
    while :; do
        left=$((deadline > SECONDS ? deadline - SECONDS : 0))
        wait_for_package_lock "$left" "${package_locks[@]}" || return 1
        left=$((deadline > SECONDS ? deadline - SECONDS : 0))
        apt-get -o DPkg::Lock::Timeout="$left" "$@" && return 0
        # A failure with every lock free is the package manager's own.
        package_lock_holder "${package_locks[@]}" >/dev/null || return 1
    done
}

echo "install-test-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
# shellcheck disable=SC2086 # the package names are plain words
apt_get install -y -qq --no-install-recommends ${missing[*]}
install_sarif_validator
