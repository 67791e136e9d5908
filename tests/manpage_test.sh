# The man page renders without warnings and stays in step with the tool:
# every option and keyword the tool prints in its usage text, every message
# the sources can print, the version banner's notices, and every report
# field and SARIF rule the tool emits appear in it.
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
# An option whose value is optional shows it in the SYNOPSIS as the usage
# text does, as [=value].
synopsis=$(groff -t -man -Tascii -P-cbou "$page" 2>/dev/null | sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' | tr -s ' \n\t' '   ')
optional=$(printf '%s\n' "$usage" | grep -oE -- '--[a-z0-9-]+\[=' | sort -u)
[[ -n $optional ]] || fail "usage text shows no option with an optional value"
for option in $optional; do
    [[ $synopsis == *"$option"* ]] || fail "SYNOPSIS does not show ${option}value]"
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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 6. The whatis line names what the tool edits: a search for any of them
#    finds the page once it is installed.
mkdir -p "$work/man/man1"
cp "$page" "$work/man/man1/hexquill.1"
mandb -q -c "$work/man" >/dev/null 2>&1 || fail "mandb cannot index the page"
for topic in 'ELF header' 'program-property' 'executable stack' 'reproducible' 'archive member header'; do
    MANPATH=$work/man apropos "$topic" 2>/dev/null | grep -q '^hexquill (1)' ||
        fail "apropos '$topic' does not find the page"
done

# 7. The report fields and the SARIF rules, as the tool itself emits them.
#    Each case below changes one field of a real object, and one fails, so
#    the case gives a rule with its field in all three formats. Every rule
#    that the SARIF log lists (it lists all the tool has) must be met by a
#    case: a new field fails here until a case and the page's lists have it.
for program in cc clang python3; do
    command -v "$program" >/dev/null 2>&1 ||
        fail "$program is not installed (run scripts/install-test-deps.sh)"
done
printf 'double dot(const double *a, const double *b, int n)\n{\n  double s = 0;\n'\
'  for (int i = 0; i < n; i++) s += a[i] * b[i];\n  return s;\n}\n' >"$work/dot.c"
# CET and the ISA level needed on x86-64; BTI and PAC on AArch64; both
# carry a stack mark that asks for no executable stack.
cc -c -O2 -fcf-protection=full -mneeded -march=x86-64-v3 "$work/dot.c" -o "$work/x86.o" ||
    fail "cannot build the x86-64 fixture"
clang --target=aarch64-linux-gnu -mbranch-protection=standard -c "$work/dot.c" -o "$work/arm.o" ||
    fail "cannot build the AArch64 fixture"
printf 'not an object\n' >"$work/text.o"
# One object per requirement of --require that it falls short of: a
# program linked without RELRO, one that binds lazily, one that is no PIE,
# one with each search path, a library with text relocations, a program
# with a writable and executable segment, an object that asks for an
# executable stack and one that calls memcpy unchecked. x86.o has no
# stack protector and a symbol table.
printf '#include <stdio.h>\nint main(void) { puts("hi"); return 0; }\n' >"$work/main.c"
printf '#include <string.h>\nvoid copy(char *d, const char *s, unsigned long n) { memcpy(d, s, n); }\n' \
    >"$work/copy.c"
printf '\t.text\n\t.globl f\nf:\n\tmovabs $x, %%rax\n\tret\n\t.data\n\t.globl x\nx:\t.quad 0\n' >"$work/textrel.s"
printf '\t.section .wx,"awx",@progbits\n\tret\n' >"$work/wx.s"
printf '\t.section .note.GNU-stack,"",@progbits\n' | tee -a "$work/textrel.s" >>"$work/wx.s"
printf '\t.text\n\t.section .note.GNU-stack,"x",@progbits\n' >"$work/xstack.s"
(cd "$work" && cc -Wl,-z,norelro main.c -o norelro && cc -Wl,-z,relro,-z,lazy main.c -o lazy &&
    cc -no-pie main.c -o nopie && cc -Wl,-rpath,/opt/lib,--disable-new-dtags main.c -o rpath &&
    cc -Wl,-rpath,/opt/lib main.c -o runpath && cc -shared -Wl,-z,notext textrel.s -o textrel.so &&
    cc main.c wx.s -Wl,--no-warn-rwx-segments -o rwx && cc -c xstack.s -o xstack.o &&
    cc -O0 -U_FORTIFY_SOURCE -c copy.c -o copy.o) || fail "cannot build the hardening fixtures"
# One archive per member header field, each with one member and no symbol
# index, whose header differs from what ar D writes in that field alone;
# its line names the member.
declare -A display
for field in date:16:5 uid:28:7 gid:34:7 mode:40:600; do
    IFS=: read -r name at value <<<"$field"
    (cd "$work" && rm -f "$name.a" && ar rcSD "$name.a" x86.o && printf '%s' "$value" |
        dd of="$name.a" bs=1 seek=$((8 + at)) conv=notrunc status=none) ||
        fail "cannot build the $name archive"
    display[$name.a]="$name.a(x86.o)"
done
# One member whose header and object differ in every field its machine has,
# for the order of the fields in a line.
(cd "$work" && rm -f all.a && ar rcSD all.a x86.o &&
    for field in 16:5 28:7 34:7 40:600; do
        printf '%s' "${field#*:}" | dd of=all.a bs=1 seek=$((8 + ${field%%:*})) conv=notrunc status=none || exit 1
    done) || fail "cannot build the archive that differs in every field"
cases=(
    "x86.o --output-mach none"
    "x86.o --output-type exec"
    "x86.o --output-osabi FreeBSD"
    "x86.o --output-abiversion 3"
    "x86.o --unmark IBT"
    "x86.o --unmark x86-64-v3"
    "arm.o --unmark PAC"
    "x86.o --mark execstack"
    "date.a --deterministic"
    "uid.a --deterministic"
    "gid.a --deterministic"
    "mode.a --deterministic"
    "text.o --output-osabi FreeBSD"
    "norelro --require relro"
    "lazy --require bindnow"
    "nopie --require pie"
    "xstack.o --require nx"
    "x86.o --require canary"
    "copy.o --require fortify_source"
    "rpath --require rpath"
    "runpath --require runpath"
    "x86.o --require symbols"
    "textrel.so --require textrel"
    "rwx --require rwx"
)
groff -t -man -Tascii -P-cbou "$page" >"$work/page.txt" 2>/dev/null
# The objects are named as given, from the scratch directory.
tool_path=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
n=0
for row in "${cases[@]}"; do
    n=$((n + 1))
    read -r object options <<<"$row"
    for format in text json sarif; do
        # shellcheck disable=SC2086 # the options are words
        (cd "$work" && "$tool_path" --check --report="$format" $options "$object" >"$n.$format" 2>/dev/null)
    done
    printf '%s\n' "${display[$object]:-$object}" >"$work/$n.object"
done
(cd "$work" && "$tool_path" --report=json x86.o >hardening.json 2>/dev/null)
(cd "$work" && "$tool_path" --check --deterministic --output-mach none --output-type exec --output-osabi FreeBSD \
    --output-abiversion 3 --unmark IBT --unmark x86-64-v3 --mark execstack all.a >order.text 2>&1)
python3 - "$work" "$n" <<'PY' || fail "the page's lists of report fields and SARIF rules differ from the tool's"
import json, re, sys
work, count = sys.argv[1], int(sys.argv[2])
errors = []
rules = None
seen = {}  # rule id -> field, None for the failure rule
required = {}  # rule id -> the reading a --require case falls short of
for n in range(1, count + 1):
    def read(format):
        return open(f"{work}/{n}.{format}", encoding="utf-8").read()
    name = read("object").strip()
    try:
        lines = [json.loads(line) for line in read("json").splitlines()]
        sarif = json.loads(read("sarif"))
    except ValueError as e:
        errors.append(f"case {n}: the output does not parse: {e}")
        continue
    run = sarif["runs"][0]
    ids = [rule["id"] for rule in run["tool"]["driver"]["rules"]]
    if rules is None:
        rules = ids
    elif ids != rules:
        errors.append(f"case {n}: the SARIF rules differ from run to run: {ids}")
    objects = [line for line in lines if "summary" not in line]
    results = run["results"]
    if len(objects) != 1 or len(results) != 1:
        errors.append(f"case {n}: wanted one object and one result, got {objects} and {results}")
        continue
    rule = results[0]["ruleId"]
    # A requirement's case: the object falls short of it alone, and the
    # text line names its key.
    if "unmet" in objects[0]:
        unmet = [u["name"] for u in objects[0]["unmet"]]
        text_lines = [line for line in read("text").splitlines() if line.startswith(name + ": ")]
        if len(unmet) != 1 or len(text_lines) != 1 or not text_lines[0].startswith(f"{name}: {unmet[0]} "):
            errors.append(f"case {n}: wanted one requirement short, got {unmet} and {text_lines}")
            continue
        if rule in required:
            errors.append(f"case {n}: rule {rule} is met by two cases")
        required[rule] = unmet[0]
        continue
    if objects[0]["outcome"] == "failed":
        seen[rule] = None
        continue
    changes = objects[0].get("changes", [])
    if len(changes) != 1:
        errors.append(f"case {n}: wanted one change, got {changes}")
        continue
    field = changes[0]["field"]
    # The text report's line: "NAME: FIELD OLD -> NEW".
    text_lines = [line for line in read("text").splitlines() if line.startswith(name + ": ")]
    words = text_lines[0][len(name) + 2:].split(" ") if len(text_lines) == 1 else []
    if len(words) < 4 or words[-2] != "->" or " ".join(words[:-3]) != field:
        errors.append(f"case {n}: the text report does not name the field {field!r}: {text_lines}")
    if rule in seen:
        errors.append(f"case {n}: rule {rule} is met by two cases")
    seen[rule] = field
if rules is None:
    sys.exit("no SARIF log was read")
for rule in rules:
    if rule not in seen and rule not in required:
        errors.append(f"rule {rule} of the tool is met by no case: add one for its field")
fields = [seen[rule] for rule in rules if seen.get(rule)]

lines = open(f"{work}/page.txt", encoding="utf-8").read().splitlines()
def section(start, end):
    begin = next((i for i, line in enumerate(lines) if line.rstrip() == start), None)
    if begin is None:
        errors.append(f"the page has no heading {start!r}")
        return []
    stop = next((i for i in range(begin + 1, len(lines)) if lines[i].rstrip() == end), len(lines))
    return lines[begin + 1:stop]
def flat(part):
    return " ".join(" ".join(part).split())
def in_order(where, text, fields):
    at = []
    for field in fields:
        m = re.search(r"(?<![\w-])" + re.escape(field) + r"(?![\w-])", text)
        if not m:
            errors.append(f"{where} lacks the field {field!r}: {text!r}")
        else:
            at.append(m.start())
    if at != sorted(at):
        errors.append(f"{where} does not give the fields in the report's order: {text!r}")

# REPORT's list names every field, in the order a line gives them.
report = flat(section("REPORT", "MACHINE-READ REPORTS"))
m = re.search(r"The fields come in this order: (.*?)\. ", report)
listed = m.group(1) if m else ""
order_lines = open(f"{work}/order.text", encoding="utf-8").read().splitlines()
line_fields = []
if not order_lines or not order_lines[0].startswith("all.a(x86.o): "):
    errors.append(f"the member that differs in every field has no line: {order_lines}")
else:
    for piece in order_lines[0][len("all.a(x86.o): "):].split(", "):
        words = piece.split(" ")
        line_fields.append(" ".join(words[:-3]))
    if len(line_fields) < 11 or not set(line_fields) <= set(fields):
        errors.append(f"the line of the member that differs in every field: {order_lines[0]!r}")
in_order("REPORT's list", listed, line_fields)
for field in fields:
    if not re.search(r"(?<![\w-])" + re.escape(field) + r"(?![\w-])", listed):
        errors.append(f"REPORT's list lacks the field {field!r}: {listed!r}")
json_part = flat(section("   JSON Lines (--report=json)", "   SARIF (--report=sarif)"))
m = re.search(r"field is the report's name \((.*?)\);", json_part)
in_order("the JSON field list", m.group(1) if m else "", fields)
# The JSON "hardening" object's keys, as the tool writes them, are the
# page's list, in its order, and each is a reading the page describes.
hardening = json.loads(open(f"{work}/hardening.json", encoding="utf-8").readline())["hardening"]
hardening_part = flat(section("HARDENING", "MACHINE-READ REPORTS"))
m = re.search(r"an object with exactly the keys (.*?), in that order", hardening_part)
listed = re.findall(r"[\w-]+", m.group(1).replace(" and ", " ")) if m else []
if listed != list(hardening):
    errors.append(f"HARDENING lists the keys {listed}, the tool writes {list(hardening)}")
for key in hardening:
    if not any(re.match(r"\s+([\w-]+, )?" + re.escape(key) + r"(,|\s|$)", line) for line in section("HARDENING", "MACHINE-READ REPORTS")):
        errors.append(f"HARDENING does not describe the reading {key}")
sarif_part = section("   SARIF (--report=sarif)", "ARCHIVES")
for rule in rules:
    field = seen.get(rule) or required.get(rule)
    pattern = r"\s*" + re.escape(rule) + (r"\s+" + re.escape(field) + r"(\s|$)" if field else r"\s")
    if not any(re.match(pattern, line) for line in sarif_part):
        errors.append(f"the SARIF rule table has no row {rule} {field or ''}")
for rule in sorted(set(re.findall(r"\bHQ\d{4}\b", "\n".join(lines)))):
    if rule not in rules:
        errors.append(f"the page names {rule}, which the tool does not have")
for error in errors:
    print("FAIL:", error)
sys.exit(1 if errors else 0)
PY

if ((failures)); then
    echo "manpage_test: $failures check(s) failed"
    exit 1
fi
echo "manpage_test: all checks passed"
