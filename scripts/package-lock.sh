# shellcheck shell=bash
# Waiting for the package manager, for scripts/install-test-deps.sh: another
# install (an unattended upgrade, a second `make test`) holds its locks for
# a while, and the package manager fails at once when it meets one, with
# no wait of its own for the list lock of an update. Sourced; defines
# functions only.

# The locks that an update and an install take.
package_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# package_lock_holder LOCK... : the first lock file given that a process
# holds, as "PATH PID" (PID empty when the kernel's list of locks does not
# name it); status 1 when none is held. The kernel answers for the file
# itself (a query, F_GETLK, which takes nothing, so the other install never
# meets this one); a lock file that does not exist is not held.
package_lock_holder() {
    perl -e '
        use strict;
        use Fcntl qw(F_GETLK F_WRLCK F_UNLCK SEEK_SET O_RDONLY);
        for my $path (@ARGV) {
            sysopen(my $fh, $path, O_RDONLY) or next;
            # l_type and l_whence lead the record on every Linux machine;
            # start and length 0 ask about the whole file. The room after
            # them takes the rest of the record, whatever its layout.
            my $query = pack("s s", F_WRLCK, SEEK_SET) . ("\0" x 64);
            fcntl($fh, F_GETLK, $query) or next;
            next if unpack("s", $query) == F_UNLCK;
            # The holder, from the kernel list: device and inode as it writes them.
            my ($dev, $ino) = (stat $fh)[0, 1];
            my $id = sprintf("%02x:%02x:%d", ($dev >> 8) & 0xfff, ($dev & 0xff) | (($dev >> 12) & 0xfff00), $ino);
            my $pid = "";
            if (open(my $locks, "<", "/proc/locks")) {
                while (<$locks>) {
                    my @f = split;
                    # A waiter ("->") holds nothing.
                    if ($f[1] ne "->" && ($f[5] // "") eq $id) { $pid = $f[4]; last }
                }
            }
            print "$path $pid\n";
            exit 0;
        }
        exit 1;
    ' -- "$@"
}

# "PATH is held by process PID (NAME)", from package_lock_holder's line.
package_lock_text() {
    local path=$1 pid=${2:-} name=
    if [[ -z $pid ]]; then
        echo "$path is held by another process"
        return
    fi
    name=$(cat "/proc/$pid/comm" 2>/dev/null) || name=
    echo "$path is held by process $pid${name:+ ($name)}"
}

# wait_for_package_lock SECONDS LOCK... : returns 0 once no lock given is
# held, at once when none is; after SECONDS of waiting, 1 with a message on
# standard error. It says once that it waits, and for what.
wait_for_package_lock() {
    local limit=$1 start=$SECONDS held= lock= pid= said=
    shift
    while held=$(package_lock_holder "$@"); do
        read -r lock pid <<<"$held"
        if ((SECONDS - start >= limit)); then
            {
                echo "install-test-deps: the package manager is still busy after $limit s: $(package_lock_text "$lock" "$pid")"
                echo "Run this again once it is done, or wait longer with HEXQUILL_LOCK_WAIT=SECONDS."
            } >&2
            return 1
        fi
        if [[ -z $said ]]; then
            echo "install-test-deps: waiting up to $limit s for the package manager: $(package_lock_text "$lock" "$pid")"
            said=1
        fi
        sleep 1
    done
    return 0
}
