#!/bin/bash
# The machine's own static libraries, converted to another OSABI by the built
# tool. Copies every *.a under the library directory into a scratch dir and
# runs `hexquill --output-osabi FreeBSD` on each copy. For an archive or an
# object, every ELF header (as llvm-readelf -h counts them) must change at
# byte 7 and nowhere else, each changed byte must sit 7 bytes after an ELF
# magic at the start of a member's data, llvm-readelf must then
# show FreeBSD everywhere, and no size may change. A file that is neither
# (a linker script named *.a) must be reported and left as it is.
# Not part of `make test`: it takes a while. Run `make system-archives`.
# Usage: bash tests/system_archives.sh [hexquill-binary] [library-dir]
set -u
tool=${1:-build/hexquill}
libdir=${2:-/usr/lib/x86_64-linux-gnu}
start=$SECONDS

readelf=/usr/lib/llvm-14/bin/llvm-readelf
[[ -x $readelf ]] || readelf=$(command -v llvm-readelf) ||
    { echo "FAIL: llvm-readelf is needed to check the results and was not found"; exit 1; }
[[ -x $tool ]] || { echo "FAIL: no tool at $tool (run make first)"; exit 1; }
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
[[ -d $libdir ]] || { echo "FAIL: no library directory $libdir"; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hexquill-system-archives.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

failures=0
files=0
headers=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Hex of count bytes at offset (0-based) of a file, no blanks.
hex_at() {
    od -A n -t x1 -j "$2" -N "$3" "$1" | tr -d ' \n'
}

mapfile -t libraries < <(find "$libdir" -name '*.a' \( -type f -o -type l \) | sort)
[[ ${#libraries[@]} -gt 0 ]] || { echo "FAIL: no *.a under $libdir"; exit 1; }

for library in "${libraries[@]}"; do
    relative=${library#"$libdir"/}
    copy=$scratch/${relative//\//_}
    cp -L "$library" "$copy" || { fail "$library: cannot copy"; continue; }
    files=$((files + 1))
    magic=$(hex_at "$copy" 0 8)
    size=$(stat -c %s "$copy")

    case $magic in
    213c617263683e0a) kind=archive ;;   # "!<arch>\n"
    213c7468696e3e0a)                   # "!<thin>\n": its members live elsewhere
        fail "$relative: a thin archive; its member files would be edited where they are"
        continue ;;
    7f454c46*) kind=object ;;
    *) kind=other ;;
    esac

    if [[ $kind == other ]]; then
        err=$(cd "$scratch" && "$tool" --output-osabi FreeBSD "${copy##*/}" 2>&1 >/dev/null)
        status=$?
        [[ $status == 1 ]] || fail "$relative (not ELF, not an archive): status $status"
        [[ $err == "hexquill: Error: ${copy##*/}: Failed to read ELF header" ]] ||
            fail "$relative (not ELF, not an archive): message '$err'"
        cmp -s "$library" "$copy" || fail "$relative (not ELF, not an archive): changed"
        continue
    fi

    before=$("$readelf" -h "$copy" 2>&1 | grep -e 'OS/ABI:' -e ': error: ' -e ': warning: ')
    if grep -q -e ': error: ' -e ': warning: ' <<<"$before"; then
        fail "$relative: llvm-readelf cannot read the original: $(grep -e ': error: ' -e ': warning: ' <<<"$before" | head -3)"
        continue
    fi
    elf=$(grep -c 'OS/ABI:' <<<"$before")
    already=$(grep -c 'OS/ABI: *UNIX - FreeBSD$' <<<"$before")

    err=$("$tool" --output-osabi FreeBSD "$copy" 2>&1 >/dev/null)
    status=$?
    [[ $status == 0 && -z $err ]] || { fail "$relative: status $status: $err"; continue; }
    [[ $(stat -c %s "$copy") == "$size" ]] || fail "$relative: size changed"

    # Where ELF headers may start: the file's first byte for an object; for
    # an archive, an ELF magic right after a newline (the end of a member
    # header), found in the original by grep.
    if [[ $kind == object ]]; then
        echo 0 >"$scratch/starts"
    else
        LC_ALL=C grep -obUaP '^\x7fELF' "$library" | cut -d: -f1 >"$scratch/starts"
    fi
    # Every changed byte (cmp: 1-based position, old and new value in octal)
    # went to 9 from something else, at byte 7 of one of those headers; and
    # as many bytes changed as llvm-readelf counts headers not yet FreeBSD.
    cmp -l "$library" "$copy" >"$scratch/changes"
    problems=$(awk 'NR == FNR { allowed[$1 + 8] = 1; next }
        $3 != 11 || $2 == 11 { print "byte " $1 - 1 " went from octal " $2 " to " $3; next }
        !($1 in allowed) { print "byte " $1 - 1 " changed, not byte 7 of an ELF header" }' \
        "$scratch/starts" "$scratch/changes" | head -5)
    [[ -z $problems ]] || fail "$relative: $problems"
    changed=$(wc -l <"$scratch/changes")
    [[ $changed == $((elf - already)) ]] ||
        fail "$relative: $changed bytes changed for $elf ELF headers ($already already FreeBSD)"

    after=$("$readelf" -h "$copy" 2>&1 | grep -e 'OS/ABI:' -e ': error: ' -e ': warning: ')
    [[ $(grep -c 'OS/ABI: *UNIX - FreeBSD$' <<<"$after") == "$elf" && $(grep -c . <<<"$after") == "$elf" ]] ||
        fail "$relative: llvm-readelf after the run: $(grep -v 'FreeBSD$' <<<"$after" | head -3)"
    headers=$((headers + elf))
    rm -f "$copy"
done

echo "$files files under $libdir, $headers ELF headers converted, $failures failures, $((SECONDS - start)) s"
[[ $failures == 0 ]]
