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
    clang llvm llvm-14 lld-14         # cross-target fixtures, the readers, the cross compiler's own linker
    googletest                        # the test framework's sources, built with the tests
    clang-tidy                        # scripts/tidy.sh: the complexity check over src/
    groff-base man-db mandoc          # man page rendering and lint
    dpkg-dev lintian                  # package contents and Debian's package checker
    rpm rpmlint                       # the RPM: rpmbuild and its package checker
    zsh fish                          # the shells whose completion is tested
    g++-i686-linux-gnu g++-s390x-linux-gnu qemu-user  # make cross-test: 32-bit and big-endian hosts
)

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "install-test-deps: no dpkg here; install the equivalents of: ${packages[*]}" >&2
    exit 1
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

command="apt-get install -y --no-install-recommends ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
    {
        echo "install-test-deps: the tests need packages that are not installed: ${missing[*]}"
        echo "Run as root (after 'apt-get update' if apt cannot find them):"
        echo "  $command"
    } >&2
    exit 1
fi

echo "install-test-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086 # the package names are plain words
apt-get install -y -qq --no-install-recommends ${missing[*]}
