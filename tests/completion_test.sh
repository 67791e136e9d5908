# Drives the bash completion function the way bash does (COMP_WORDS,
# COMP_CWORD) and checks the exact candidates.
# Usage: bash completion_test.sh <hexquill-binary> <source-dir> <build-dir>
set -u
source_dir=$2
script=$source_dir/docs/hexquill.bash-completion
failures=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/objs"
: >"$work/alpha.o"
: >"$work/alpine.a"
: >"$work/objs/x.o"
: >"$work/-x.o"

# check EXPECTED WORD... : the last WORD is the one being completed.
check() {
    local expected=$1
    shift
    local got
    got=$(cd "$work" && bash --norc --noprofile -c '
        source "$1"
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        _hexquill
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "
    ' completion "$script" "$@" 2>&1)
    got=${got% }
    if [[ $got != "$expected" ]]; then
        echo "FAIL: completing [$*]"
        echo "  expected: [$expected]"
        echo "  got:      [$got]"
        failures=$((failures + 1))
    fi
}

all_long="--disable-x86-feature --enable-x86-feature --help --input-abiversion --input-mach --input-osabi --input-type --output-abiversion --output-mach --output-osabi --output-type --version"
machines="i386 iamcu k1om l1om none x86-64 x86_64"
types="dyn exec none rel"
osabis="AIX AROS FenixOS FreeBSD HPUX Irix Linux Modesto NSK NetBSD OVU OpenBSD OpenVMS Solaris TRU64 none"
features="ibt lam_u48 lam_u57 shstk"

# Options.
check "$all_long" hexquill --
check "$all_long -h -v" hexquill -
check "--input-abiversion --input-mach --input-osabi --input-type" hexquill --in
check "--output-osabi" hexquill --output-os
check "" hexquill --nothing

# Keywords after each option, also after an abbreviated option.
check "$machines" hexquill --input-mach ""
check "$machines" hexquill --output-mach ""
check "x86-64 x86_64" hexquill --output-mach x
check "$types" hexquill --input-type ""
check "$types" hexquill --output-type ""
check "$osabis" hexquill --input-osabi ""
check "$osabis" hexquill --output-osabi ""
check "FenixOS FreeBSD" hexquill --output-osabi F
check "FreeBSD" hexquill --output-osabi free
check "OVU OpenBSD OpenVMS" hexquill --output-osabi o
check "$features" hexquill --enable-x86-feature ""
check "$features" hexquill --disable-x86-feature ""
check "lam_u48 lam_u57" hexquill --disable-x86-feature LAM
check "$machines" hexquill --output-m ""
check "$osabis" hexquill --output-o ""
check "" hexquill --output-abiversion ""
check "" hexquill --input-abiversion 1

# "--opt=value" kept in one word, and split at '=' the way bash splits it.
check "--output-type=dyn" hexquill --output-type=d
check "--input-mach=i386 --input-mach=iamcu" hexquill --input-mach=i
check "$types" hexquill --output-type = ""
check "exec" hexquill --output-type = e
check "$machines" hexquill --input-mach =

# File names otherwise: after a complete option value, after a flag, after "--",
# and after '@' for response files.
check "alpha.o alpine.a" hexquill --output-osabi FreeBSD al
check "alpha.o alpine.a" hexquill --help al
check "objs/x.o" hexquill --output-type rel objs/
check "alpha.o alpine.a" hexquill -- al
check "--input-mach" hexquill --output-mach i386 --input-m
check "-x.o" hexquill -- -x
check "@alpha.o @alpine.a" hexquill @al
# A value that looks like an option is still a value: the word after it is a file.
check "alpha.o alpine.a" hexquill --input-mach --output-mach al

# Registered for the command name.
registered=$(bash --norc --noprofile -c 'source "$1"; complete -p hexquill' completion "$script" 2>&1)
if [[ $registered != "complete -F _hexquill hexquill" ]]; then
    echo "FAIL: completion not registered for hexquill: [$registered]"
    failures=$((failures + 1))
fi

if ((failures)); then
    echo "completion_test: $failures check(s) failed"
    exit 1
fi
echo "completion_test: all checks passed"
