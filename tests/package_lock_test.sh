# The wait of scripts/install-test-deps.sh for the package manager's locks,
# on scratch lock files that another process holds as the package manager
# holds its own (a write lock of the whole file), one table of cases: what
# it prints on each stream, and its status.
# Usage: bash package_lock_test.sh <hexquill-binary> <source-dir> <build-dir>
set -u
source_dir=$2
failures=0

command -v perl >/dev/null 2>&1 || { echo "FAIL: perl is not installed"; exit 1; }
# shellcheck source=../scripts/package-lock.sh
source "$source_dir/scripts/package-lock.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/free"
: >"$work/held"

# hold FILE : another process takes the lock and keeps it until release.
hold() {
    coproc HOLDER {
        exec perl -e '
            use Fcntl qw(F_SETLK F_WRLCK SEEK_SET);
            open(my $f, ">>", $ARGV[0]) or die "open: $!";
            my $lock = pack("s s", F_WRLCK, SEEK_SET) . ("\0" x 64);
            fcntl($f, F_SETLK, $lock) or die "lock: $!";
            $| = 1;
            print "$$\n";
            1 while <STDIN>;
        ' "$1"
    }
    read -r holder_pid <&"${HOLDER[0]}"
}
release() {
    local pid=$HOLDER_PID
    exec {HOLDER[1]}>&-
    wait "$pid"
}

fail() {
    echo "FAIL: $1"
    echo "  expected status $2, stdout [$3], stderr [$4]"
    echo "  got      status $5, stdout [$6], stderr [$7]"
    failures=$((failures + 1))
}

# Each case: a name, whether the lock is held and until when (no: never;
# yes: throughout; until-said: released once the wait says it waits), the
# seconds to wait, the lock files, then the status and the outputs wanted.
# HOLDER in the outputs stands for the holder's pid.
waiting="install-test-deps: waiting up to %s s for the package manager: $work/held is held by process HOLDER (perl)"
busy="install-test-deps: the package manager is still busy after %s s: $work/held is held by process HOLDER (perl)
Run this again once it is done, or wait longer with HEXQUILL_LOCK_WAIT=SECONDS."
# shellcheck disable=SC2059 # the formats above
cases=(
    "nothing held|no|5|$work/free $work/missing|0||"
    "no lock file at all|no|5|$work/missing|0||"
    "held, no wait asked|yes|0|$work/free $work/held|1||$(printf "$busy" 0)"
    "held past the wait|yes|1|$work/held|1|$(printf "$waiting" 1)|$(printf "$busy" 1)"
    "the second of two held|yes|1|$work/free $work/held $work/missing|1|$(printf "$waiting" 1)|$(printf "$busy" 1)"
    "released while waiting|until-said|300|$work/free $work/held|0|$(printf "$waiting" 300)|"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name held seconds locks want_status want_out want_err <<<"$row"
    # The wanted error may be two lines, and read stops at the first.
    want_err=${row##*|}
    holder_pid=
    [[ $held == no ]] || hold "$work/held"
    want_out=${want_out//HOLDER/$holder_pid}
    want_err=${want_err//HOLDER/$holder_pid}
    # A stale output would end the wait below before the waiter starts.
    rm -f "$work/out" "$work/err"
    # shellcheck disable=SC2086 # the lock files are words
    wait_for_package_lock "$seconds" $locks >"$work/out" 2>"$work/err" &
    waiter=$!
    if [[ $held == until-said ]]; then
        # Released once the wait has said that it waits: no time is guessed.
        for ((i = 0; i < 3000; i++)); do
            [[ -s $work/out ]] && break
            sleep 0.1
        done
        release
    fi
    wait "$waiter"
    status=$?
    [[ $held == yes ]] && release
    out=$(cat "$work/out")
    err=$(cat "$work/err")
    if [[ $status != "$want_status" || $out != "$want_out" || $err != "$want_err" ]]; then
        fail "$name" "$want_status" "$want_out" "$want_err" "$status" "$out" "$err"
    fi
done

# The holder's line names the lock file and the process; a released lock is
# free.
hold "$work/held"
package_lock_holder "$work/held" >"$work/out"
got=$(cat "$work/out")
[[ $got == "$work/held $holder_pid" ]] ||
    { echo "FAIL: package_lock_holder [$got], not [$work/held $holder_pid]"; failures=$((failures + 1)); }
release
package_lock_holder "$work/held" >"$work/out" &&
    { echo "FAIL: a released lock is still seen as held: $(cat "$work/out")"; failures=$((failures + 1)); }

if ((failures)); then
    echo "package_lock_test: $failures check(s) failed"
    exit 1
fi
echo "package_lock_test: all checks passed"
