# The man page renders without warnings and stays in step with the tool:
# every option and keyword the tool prints in its usage text, every message
# the sources can print, and the version banner's notices appear in it.
# Usage: bash manpage_test.sh <hexquill-binary> <source-dir> <build-dir>
set -u
tool=$1
source_dir=$2
page=$source_dir/docs/hexquill.1
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

[[ -f $page ]] || { echo "FAIL: no man page at $page"; exit 1; }

# 1. Formatter warnings from three formatters (scripts/install-test-deps.sh
#    installs them); a missing one is a failure, not a skipped check.
for program in groff mandoc man; do
    command -v "$program" >/dev/null 2>&1 ||
        fail "$program is not installed (run scripts/install-test-deps.sh)"
done
out=$(groff -t -ww -man -Tutf8 -z "$page" 2>&1)
[[ -z $out ]] || fail "groff -ww reports:"$'\n'"$out"
out=$(mandoc -T lint -W warning "$page" 2>&1)
[[ -z $out ]] || fail "mandoc -T lint reports:"$'\n'"$out"
out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $out ]] || fail "man -l reports:"$'\n'"$out"

# The page as plain text, every run of white space made one blank, so that
# texts broken across lines still match.
text=$(groff -t -man -Tascii -P-cbou "$page" 2>/dev/null | tr -s ' \n\t' '   ')
contains() {
    local needle
    needle=$(printf '%s' "$1" | tr -s ' \n\t' '   ')
    [[ $text == *"$needle"* ]]
}

# 2. Sections a reader looks for.
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "INPUT CONDITIONS" ARCHIVES \
    "RESPONSE FILES" ENVIRONMENT POSIXLY_CORRECT "EXIT STATUS" DIAGNOSTICS EXAMPLES \
    CAVEATS "SEE ALSO" llvm-readelf "readelf(1)" "ar(1)" "elf(5)"; do
    contains "$section" || fail "man page lacks \"$section\""
done

# 3. Every option and keyword of the usage text.
usage=$("$tool" --help 2>&1)
[[ $? -eq 0 ]] || fail "$tool --help failed"
options=$(printf '%s\n' "$usage" | grep -oE -- '--[a-z0-9-]+' | sort -u)
[[ $(printf '%s\n' "$options" | grep -c .) -ge 12 ]] || fail "usage text shows too few options: $options"
for option in $options -h -v; do
    contains "$option" || fail "option $option is not documented"
done
keywords=$(printf '%s\n' "$usage" | grep -oE '\[[^]]*\|[^]]*\]' | tr -d '[]' | tr '|' '\n' | sort -u)
[[ $(printf '%s\n' "$keywords" | grep -c .) -ge 25 ]] || fail "usage text shows too few keywords"
for keyword in $keywords x86-64; do
    contains " $keyword " || fail "keyword $keyword is not in the keyword tables"
done

# 4. The project's own notices, as the tool prints them.
version=$("$tool" --version 2>&1)
[[ $? -eq 0 ]] || fail "$tool --version failed"
while IFS= read -r line; do
    case $line in
        "OVU hexquill"*) ;;
        *) contains "$line" || fail "version line not in the man page: $line" ;;
    esac
done <<<"$version"
address=$(printf '%s\n' "$usage" | sed -n 's/^Report bugs to //p')
[[ -n $address ]] || fail "usage text has no bug-report address"
contains "$address" || fail "bug-report address $address not in the man page"

# 5. Every message the sources print: each literal piece of the format
#    (between conversions) must appear in DIAGNOSTICS.
formats=$(grep -rhoE 'error\([a-z_.]+, *"[^"]*"' "$source_dir/src" |
    sed -E 's/^[^"]*"//; s/"$//; s/\\n//g' | sort -u)
[[ $(printf '%s\n' "$formats" | grep -c .) -ge 30 ]] || fail "found too few messages in the sources"
while IFS= read -r format; do
    [[ -n $format ]] || continue
    # Split at printf conversions; pieces of a few characters say nothing.
    while IFS= read -r piece; do
        piece=${piece# }
        piece=${piece% }
        [[ ${#piece} -ge 4 ]] || continue
        contains "$piece" || fail "message not documented: \"$format\" (missing \"$piece\")"
    done < <(printf '%s\n' "$format" | sed -E "s/%[-#0-9.]*[a-z]+/\n/g")
done <<<"$formats"
# Messages built from a table rather than a literal format.
for message in "Unmatched input EI_CLASS:" "Unmatched output EI_CLASS:" "Unmatched e_machine:" \
    "Unmatched e_type:" "Unmatched EI_OSABI:" "Unmatched EI_ABIVERSION:" \
    "error: @-file refers to a directory" "error: too many @-files encountered" \
    "bad archive file name"; do
    contains "$message" || fail "message not documented: $message"
done
# The scanner's message for a short option without its argument can only
# be printed when a short option of the tool takes one (a ':' in the option
# string, short_options, given to the scanner); the page lists it exactly then.
short_options=$(grep -rhoE 'short_options\[\] = "[^"]*"' "$source_dir/src" | sed -E 's/.*"([^"]*)"$/\1/')
[[ -n $short_options ]] || fail "the tool's option string was not found in the sources"
grep -rqF 'option requires an argument -- %' "$source_dir/src" ||
    fail "the scanner no longer prints \"option requires an argument -- c\"; update this check"
if [[ $short_options == *:* ]]; then
    contains "option requires an argument --" || fail "message not documented: option requires an argument --"
else
    ! contains "option requires an argument --" ||
        fail "man page lists \"option requires an argument -- c\", which no option of the tool can produce"
fi

if ((failures)); then
    echo "manpage_test: $failures check(s) failed"
    exit 1
fi
echo "manpage_test: all checks passed"
