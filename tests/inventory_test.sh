# The inventory (--report or --report=json with no change) over the README's
# tour tree, objects of several machines and both byte orders, archives
# from both archivers, a thin archive, and copies of the installed C
# library's start-up objects, shared library and archives: every object the
# reader finds is listed, and each header field and mark agrees with what
# `llvm-readelf -h -n -l -S` says of it; the bytes each mark's extent names
# are the mark's own; the text line ends with the hardening readings that
# JSON gives, whose nx agrees with the stack mark; no file changes. Then what is refused: --report=sarif
# and --check without a change, before any file is opened; a damaged
# object fails with its message and status 1.
# Usage: bash inventory_test.sh <hexquill-binary> <source-dir> <build-dir>
set -u
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readelf=$(command -v llvm-readelf || echo /usr/lib/llvm-14/bin/llvm-readelf)
for program in cc clang ar llvm-ar python3 jq "$readelf"; do
    command -v "$program" >/dev/null 2>&1 ||
        { echo "FAIL: $program is not installed (run scripts/install-test-deps.sh)"; exit 1; }
done
libdir=/usr/lib/x86_64-linux-gnu
for f in crt1.o crti.o libc.so.6 libc_nonshared.a libc.a; do
    [[ -f $libdir/$f ]] || { echo "FAIL: no $libdir/$f (the C library's development files)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The README's tour tree, as its commands build it, and more machines.
t=$work/tree
mkdir -p "$t/lib" "$t/my app" "$t/bin" "$t/cross" "$t/libc" "$t/src"
cd "$work" || exit 1
printf 'int f(void) { return 1; }\n' >f.c
cc -c f.c -o tree/lib/f.o
cc -c f.c -o 'tree/my app/g.o'
clang --target=aarch64-linux-gnu -c f.c -o tree/lib/f-arm64.o
printf '#!/bin/sh\nexec true\n' >tree/bin/run.sh
printf 'int main(void) { return 0; }\n' >app.c
cc -Wl,-z,x86-64-v4 app.c -o tree/bin/app
printf 'double dot(const double *a, const double *b, int n)\n{\n  double s = 0;\n  for (int i = 0; i < n; i++) s += a[i] * b[i];\n  return s;\n}\n' >dot.c
cc -O2 -mneeded -march=x86-64-v3 -c dot.c -o tree/lib/dot.o
# CET, BTI and PAC, an executable stack, no stack mark at all, big-endian
# and 32-bit objects, machines whose stack is not executable without a mark.
cc -fcf-protection=full -Wl,-z,ibt -Wl,-z,shstk app.c -o tree/cross/cet
cc -shared -fPIC -Wl,-z,execstack f.c -o tree/cross/libexec.so
clang --target=aarch64-linux-gnu -mbranch-protection=standard -c f.c -o tree/cross/bti.o
clang --target=aarch64-linux-gnu -mbranch-protection=standard -fuse-ld=lld -nostdlib -shared f.c \
    -o tree/cross/libbti.so
clang --target=i386-linux-gnu -fcf-protection=full -c f.c -o tree/cross/i386.o
clang --target=s390x-linux-gnu -c f.c -o tree/cross/s390x.o
clang --target=powerpc64-linux-gnu -c f.c -o tree/cross/ppc64.o
clang --target=riscv64-linux-gnu -c f.c -o tree/cross/riscv.o
clang --target=x86_64-linux-gnu -c -x assembler /dev/null -o tree/cross/nomark.o
# Program headers of the 32-bit class and of big-endian objects.
clang --target=i386-linux-gnu -fcf-protection=full -fuse-ld=lld -nostdlib -shared f.c -o tree/cross/libi386.so
clang --target=powerpc64-linux-gnu -fuse-ld=lld -nostdlib -shared -Wl,-z,execstack f.c -o tree/cross/libppc64.so
clang --target=powerpc-linux-gnu -fuse-ld=lld -nostdlib -shared f.c -o tree/cross/libppc.so
printf '\t.section .note.GNU-stack,"x",@progbits\n' | cc -c -x assembler - -o tree/cross/execstack.o
(cd tree/cross && ar rc regular.a bti.o i386.o execstack.o && llvm-ar rc llvm.a s390x.o ppc64.o nomark.o &&
    ar rcT thin.a riscv.o execstack.o)
for f in crt1.o crti.o libc.so.6 libc_nonshared.a libc.a; do cp "$libdir/$f" tree/libc/; done
find tree -type f -print0 | sort -z >names
sums_before=$(find tree -type f -print0 | sort -z | xargs -0 sha256sum)

"$tool" --report=json --ignore-unmatched --files0-from=names >inventory.json 2>json.err
[[ $? -eq 0 ]] || fail "--report=json over the tree: status not 0 ($(cat json.err))"
[[ -s json.err ]] && fail "--report=json over the tree wrote to standard error: $(cat json.err)"
"$tool" --report --ignore-unmatched --files0-from=names >inventory.txt 2>text.err
[[ $? -eq 0 ]] || fail "--report over the tree: status not 0 ($(cat text.err))"
[[ -s text.err ]] && fail "--report over the tree wrote to standard error: $(cat text.err)"
[[ $sums_before == "$(find tree -type f -print0 | sort -z | xargs -0 sha256sum)" ]] ||
    fail "the inventory changed a file"

python3 - "$readelf" "$work" <<'EOF' || failures=$((failures + 1))
import json, os, re, subprocess, sys

readelf, work = sys.argv[1], sys.argv[2]
os.chdir(work)
problems = []
def problem(text):
    problems.append(text)

lines = [json.loads(l) for l in open("inventory.json")]
summary = lines.pop()["summary"]
objects = [l for l in lines if l["outcome"] != "passed over"]
passed = [l["file"] for l in lines if l["outcome"] == "passed over"]
if sorted(passed) != ["tree/bin/run.sh"]:
    problem(f"passed over: {passed}")
if summary != {"changed": 0, "already as wanted": len(objects), "passed over": 1, "failed": 0}:
    problem(f"summary {summary}")

# What the reader says, per object: "File: a.a(m.o)" starts each member.
MACHINES = {"Advanced Micro Devices X86-64": (62, "x86_64"), "Intel 80386": (3, "i386"),
            "AArch64": (183, "aarch64"), "IBM S/390": (22, "s390"), "PowerPC64": (21, "ppc64"),
            "PowerPC": (20, "ppc"),
            "RISC-V": (243, "riscv")}
OSABI = {"UNIX - System V": (0, "none"), "UNIX - GNU": (3, "Linux"), "UNIX - FreeBSD": (9, "FreeBSD")}
TYPES = {"REL": (1, "rel"), "EXEC": (2, "exec"), "DYN": (3, "dyn")}
BITS = {"x86 feature": {"IBT": 1, "SHSTK": 2, "LAM_U48": 4, "LAM_U57": 8},
        "x86 ISA needed": {"x86-64-baseline": 1, "x86-64-v2": 2, "x86-64-v3": 4, "x86-64-v4": 8},
        "aarch64 feature": {"BTI": 1, "PAC": 2, "GCS": 4}}
TYPE_OF = {"x86 feature": 0xc0000002, "x86 ISA needed": 0xc0008002, "aarch64 feature": 0xc0000000}
NOTE_NAMES = {"x86 feature": "x86 feature", "x86 ISA needed": "x86 ISA needed",
              "aarch64 feature": "aarch64 feature", "AArch64 feature": "aarch64 feature"}
CARRIED = {62: ["x86 feature", "x86 ISA needed"], 3: ["x86 feature", "x86 ISA needed"], 183: ["aarch64 feature"]}
# Known without a mark: what the machine's linker and loader make of no mark.
ABSENT = {62: "yes", 3: "yes", 22: "yes", 20: "yes", 183: "no", 21: "no", 243: "no"}

HARDENING_KEYS = ["relro", "bindnow", "pie", "nx", "canary", "fortify_source", "fortified", "fortify-able",
                  "rpath", "runpath", "symbols", "textrel", "rwx"]

def parse(text):
    o = {"sections": [], "segments": [], "props": {}}
    for key, pat in [("class", r"Class:\s+(\S+)"), ("data", r"Data:\s+.*?(little|big) endian"),
                     ("osabi", r"OS/ABI:\s+(.+)"), ("abiversion", r"ABI Version:\s+(\d+)"),
                     ("type", r"Type:\s+(\S+)"), ("machine", r"Machine:\s+(.+)"),
                     ("phoff", r"Start of program headers:\s+(\d+)"), ("shoff", r"Start of section headers:\s+(\d+)"),
                     ("phentsize", r"Size of program headers:\s+(\d+)"),
                     ("shentsize", r"Size of section headers:\s+(\d+)")]:
        m = re.search(pat, text)
        o[key] = m.group(1).strip() if m else None
    for m in re.finditer(r"^\s*\[\s*(\d+)\]\s+(\S*)\s+(\S+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+(\S*?)\s*\d+\s+\d+\s+\d+$",
                         text, re.M):
        o["sections"].append({"index": int(m.group(1)), "name": m.group(2), "type": m.group(3),
                              "offset": int(m.group(4), 16), "size": int(m.group(5), 16), "flags": m.group(6)})
    for m in re.finditer(r"^\s+(\S+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+([RWE ]+?)\s+0x",
                         text, re.M):
        o["segments"].append({"type": m.group(1), "offset": int(m.group(2), 16), "size": int(m.group(3), 16),
                              "flags": m.group(4).replace(" ", "")})
    for m in re.finditer(r"(x86 feature|x86 ISA needed|[Aa]arch64 feature): (.*)$", text, re.M):
        label = NOTE_NAMES[m.group(1)]
        value = 0
        for name in [n.strip() for n in m.group(2).split(",") if n.strip()]:
            if name not in BITS[label]:
                problem(f"unknown bit {name} of {label}")
                continue
            value |= BITS[label][name]
        o["props"][label] = value
    return o

def readelf_objects(path):
    out = subprocess.run([readelf, "-h", "-n", "-l", "-S", "-W", path], capture_output=True, text=True).stdout
    parts = re.split(r"^File: (.*)$", out, flags=re.M)
    if len(parts) == 1:
        return {path: parse(out)}
    return {parts[i]: parse(parts[i + 1]) for i in range(1, len(parts), 2)}

def word(data, at, width, big):
    return int.from_bytes(data[at:at + width], "big" if big else "little")

def check_object(key, j, o, data, base):
    name = key
    big = o["data"] == "big"
    wide = o["class"] == "ELF64"
    machine, machine_word = MACHINES[o["machine"]]
    osabi, osabi_word = OSABI[o["osabi"]]
    typ, type_word = TYPES[o["type"]]
    want = {"machine": machine, "type": typ, "osabi": osabi}
    for field, value in want.items():
        if j[field]["value"] != value:
            problem(f"{name}: {field} {j[field]} but the reader says {value}")
    if j["abiversion"] != int(o["abiversion"]):
        problem(f"{name}: abiversion {j['abiversion']} but the reader says {o['abiversion']}")
    marks = j["marks"]
    words = [f"{machine_word} {type_word} {osabi_word} {o['abiversion']}"]
    carried = CARRIED.get(machine, [])
    expected_keys = carried + ["execstack", "execstack if absent"]
    if list(marks.keys()) != expected_keys:
        problem(f"{name}: marks {list(marks.keys())}, expected {expected_keys}")
    containers = ([s for s in o["sections"] if s["type"] == "NOTE"] if typ == 1
                  else [s for s in o["segments"] if s["type"] == "NOTE"])
    for label in carried:
        mark = marks.get(label)
        if label not in o["props"]:
            if mark is not None:
                problem(f"{name}: {label} {mark} but the reader finds none")
            words.append(f"{label} absent")
            continue
        value = o["props"][label]
        if mark is None or mark["value"] != value or mark["size"] != 4:
            problem(f"{name}: {label} {mark} but the reader says {value}")
            continue
        bits = [bit for bit, mask in sorted(BITS[label].items(), key=lambda item: item[1]) if value & mask]
        if mark.get("bits") != bits:
            problem(f"{name}: {label} bits {mark.get('bits')} but the reader says {bits}")
        at = mark["offset"]
        # The 4 bytes are the data of a property of the right type and size.
        if (word(data, at - 8, 4, big), word(data, at - 4, 4, big), word(data, at, 4, big)) != (TYPE_OF[label], 4, value):
            problem(f"{name}: {label}'s extent at {at} holds other bytes")
        if not any(base + c["offset"] <= at and at + 4 <= base + c["offset"] + c["size"] for c in containers):
            problem(f"{name}: {label}'s extent at {at} lies in no note")
        words.append(f"{label} {mark['text']}")
    if marks.get("execstack if absent") != ABSENT[machine]:
        problem(f"{name}: execstack if absent {marks.get('execstack if absent')}")
    stack = marks.get("execstack")
    if typ == 1:
        found = [s for s in o["sections"] if s["name"] == ".note.GNU-stack"]
        executable = bool(found) and "X" in found[0]["flags"]
        width, bit = (8 if wide else 4), 4
        place = base + int(o["shoff"]) + found[0]["index"] * int(o["shentsize"]) + 8 if found else None
    else:
        found = [i for i, s in enumerate(o["segments"]) if s["type"] == "GNU_STACK"]
        executable = bool(found) and "E" in o["segments"][found[-1]]["flags"]
        width, bit = 4, 1
        place = base + int(o["phoff"]) + found[-1] * int(o["phentsize"]) + (4 if wide else 24) if found else None
    if not found:
        if stack is not None:
            problem(f"{name}: execstack {stack} but the reader finds no mark")
        words.append(f"execstack absent ({ABSENT[machine]})")
    else:
        flag_byte = place + (width - 1 if big else 0)
        want_stack = {"value": int(executable), "text": "yes" if executable else "no", "offset": flag_byte, "size": 1}
        if stack != want_stack:
            problem(f"{name}: execstack {stack}, the reader says {want_stack}")
        elif bool(data[flag_byte] & bit) != executable:
            problem(f"{name}: execstack's byte at {flag_byte} does not hold the flag")
        words.append(f"execstack {want_stack['text']}")
    # The hardening readings follow, as JSON gives them; the readings
    # themselves are checked against the reader in hardening_test.
    h = j.get("hardening")
    if h is None or list(h.keys()) != HARDENING_KEYS:
        problem(f"{name}: hardening {h}")
        return f"{name}: " + "; ".join(words)
    executable = stack["value"] == 1 if stack is not None else ABSENT[machine] == "yes"
    if h["nx"] != ("no" if executable else "yes"):
        problem(f"{name}: nx {h['nx']} but execstack {stack}")
    notes = j.get("hardening notes", {})
    for k in HARDENING_KEYS:
        value = "unknown" if h[k] is None else h[k]
        words.append(f"{k} {value}" + (f" ({notes[k]})" if k in notes else ""))
    return f"{name}: " + "; ".join(words)

texts = {}
by_file = {}
for j in objects:
    by_file.setdefault(j["file"], []).append(j)
for path, entries in by_file.items():
    found = readelf_objects(path)
    if len(found) != len(entries):
        problem(f"{path}: {len(entries)} objects listed, the reader finds {len(found)}")
    for j in entries:
        if "member" in j:
            thin = open(path, "rb").read(8) == b"!<thin>\n"
            key = f"{path}({j['member']})"
            holder = os.path.join(os.path.dirname(path), j["member"]) if thin else path
            # The key names the file that holds the bytes when it is another.
            if j.get("holder", path) != holder:
                problem(f"{key}: holder {j.get('holder')}, expected {holder}")
            base = 0 if thin else j["member_offset"]
            shown = f"{path}[{j['member']}]" if thin else key
        else:
            key, holder, base, shown = path, path, 0, path
        if key not in found:
            problem(f"{key}: the reader does not know it")
            continue
        texts[shown] = check_object(shown, j, found[key], open(holder, "rb").read(), base)

text_lines = open("inventory.txt").read().splitlines()
want_summary = f"hexquill: 0 changed, {len(objects)} already as wanted, 1 passed over, 0 failed"
if text_lines[-1:] != [want_summary]:
    problem(f"text summary {text_lines[-1:]}")
listed = dict(l.split(": ", 1) for l in text_lines[:-1])
for shown, line in texts.items():
    got = f"{shown}: {listed.get(shown)}"
    if got != line:
        problem(f"text line\n  {got}\nexpected\n  {line}")
if len(listed) != len(texts):
    problem(f"{len(listed)} text lines for {len(texts)} objects")
for required in ["tree/cross/cet", "tree/cross/libbti.so", "tree/cross/libi386.so", "tree/cross/libppc.so",
                 "tree/cross/libppc64.so", "tree/libc/libc.so.6", "tree/libc/crt1.o"]:
    if required not in texts:
        problem(f"{required} was not checked")
if len(texts) < 2000:
    problem(f"only {len(texts)} objects checked: the C library's archive is missing")
for p in problems[:40]:
    print("FAIL:", p)
sys.exit(1 if problems else 0)
EOF

# The man page's filter for the objects without SHSTK, a mark's bit by its
# name (no bitwise operator needed), picks the objects whose value lacks
# the bit, those without the property among them.
jq -c 'select(.marks) | select(.marks."x86 feature".bits | index("SHSTK") | not) | [.file, .member]' inventory.json \
    >no-shstk.jq 2>jq.err || fail "the filter for objects without SHSTK: $(cat jq.err)"
python3 - <<'EOF' || fail "the filter for objects without SHSTK picks other objects"
import json
lines = [json.loads(l) for l in open("inventory.json")]
want = [[l["file"], l.get("member")] for l in lines
        if "marks" in l and not ((l["marks"].get("x86 feature") or {}).get("value", 0) & 2)]
got = [json.loads(l) for l in open("no-shstk.jq")]
assert got == want and 0 < len(got) < len(lines) - 1, (len(got), len(want), got[:3], want[:3])
assert ["tree/cross/cet", None] not in got and ["tree/lib/f.o", None] in got, got[:5]
EOF

# The marks the tour tree shows, in words (the README shows this line).
grep -qxF 'tree/cross/cet: x86_64 dyn none 0; x86 feature IBT|SHSTK; x86 ISA needed x86-64-baseline; execstack no; relro partial; bindnow no (no lazy relocations); pie yes; nx yes; canary no; fortify_source n/a; fortified 0; fortify-able 0; rpath no; runpath no; symbols yes; textrel no; rwx no' \
    inventory.txt || fail "the CET program's line: $(grep '^tree/cross/cet:' inventory.txt)"
grep -qxF 'tree/cross/libbti.so: aarch64 dyn none 0; aarch64 feature BTI|PAC; execstack no; relro partial; bindnow no (no lazy relocations); pie dso; nx yes; canary no; fortify_source n/a; fortified 0; fortify-able 0; rpath no; runpath no; symbols yes; textrel no; rwx no' \
    inventory.txt ||
    fail "the AArch64 library's line: $(grep '^tree/cross/libbti.so:' inventory.txt)"
grep -qxF 'tree/cross/nomark.o: x86_64 rel none 0; x86 feature absent; x86 ISA needed absent; execstack absent (yes); relro n/a; bindnow n/a; pie rel; nx no; canary no; fortify_source n/a; fortified 0; fortify-able 0; rpath n/a; runpath n/a; symbols yes; textrel n/a; rwx n/a' \
    inventory.txt || fail "the object without marks: $(grep '^tree/cross/nomark.o:' inventory.txt)"

# Refused before any file is opened: a missing file gets no message.
expect_refusal() {
    local what=$1 message=$2
    shift 2
    local out err status
    out=$("$tool" "$@" 2>"$work/err")
    status=$?
    err=$(cat "$work/err")
    [[ $status -eq 1 ]] || fail "$what: status $status, not 1"
    [[ -z $out ]] || fail "$what: wrote to standard output: $out"
    [[ $err == "hexquill: Error: $message" ]] || fail "$what: standard error is '$err'"
}
sarif_line='--report=sarif: no change asked, so nothing to judge; --report or --report=json lists the marks each object carries'
check_line='--check: no change asked, so nothing to check; --report lists the marks each object carries'
expect_refusal "--report=sarif without a change" "$sarif_line" --report=sarif missing.o
expect_refusal "--report=sarif without a change, a list" "$sarif_line" --report=sarif --files0-from=missing.lst
expect_refusal "--check without a change" "$check_line" --check missing.o
expect_refusal "--check --report without a change" "$check_line" --report --check tree/lib/f.o
expect_refusal "--check --report=json without a change" "$check_line" --check --report=json tree/lib/f.o
expect_refusal "--check under input conditions" "$check_line" --check --input-mach x86_64 tree/lib/f.o

# Input conditions pick what is listed; without --ignore-unmatched what
# does not match fails as in any run.
out=$("$tool" --report --input-mach aarch64 --ignore-unmatched tree/lib/f.o tree/lib/f-arm64.o 2>"$work/err")
status=$?
[[ $status -eq 0 && ! -s $work/err ]] || fail "--input-mach aarch64 --ignore-unmatched: status $status, $(cat "$work/err")"
[[ $out == "tree/lib/f-arm64.o: aarch64 rel none 0; aarch64 feature absent; execstack no; relro n/a; bindnow n/a; pie rel; nx yes; canary no; fortify_source n/a; fortified 0; fortify-able 0; rpath n/a; runpath n/a; symbols yes; textrel n/a; rwx n/a"$'\n'"hexquill: 0 changed, 1 already as wanted, 1 passed over, 0 failed" ]] ||
    fail "--input-mach aarch64 --ignore-unmatched printed: $out"
out=$("$tool" --report tree/bin/run.sh 2>"$work/err")
status=$?
[[ $status -eq 1 && $(cat "$work/err") == "hexquill: Error: tree/bin/run.sh: Failed to read ELF header" ]] ||
    fail "a script without --ignore-unmatched: status $status, $(cat "$work/err")"

# A damaged object: its note section runs past the end. The message, status
# 1, a failed JSON line, no text line for it, and nothing written.
cp tree/lib/dot.o damaged.o
python3 - <<'EOF'
import struct
data = bytearray(open("damaged.o", "rb").read())
shoff, = struct.unpack_from("<Q", data, 0x28)
shentsize, shnum = struct.unpack_from("<HH", data, 0x3a)
for i in range(shnum):
    at = shoff + i * shentsize
    if struct.unpack_from("<I", data, at + 4)[0] == 7:  # SHT_NOTE
        struct.pack_into("<Q", data, at + 0x20, len(data))  # sh_size past the end
open("damaged.o", "wb").write(data)
EOF
sum=$(sha256sum <damaged.o)
out=$("$tool" --report tree/lib/f.o damaged.o 2>"$work/err")
status=$?
[[ $status -eq 1 ]] || fail "a damaged object: status $status"
[[ $(cat "$work/err") == "hexquill: Error: damaged.o: Invalid SHT_NOTE section" ]] ||
    fail "a damaged object: standard error is '$(cat "$work/err")'"
[[ $out == "tree/lib/f.o: $(grep '^tree/lib/f.o: ' inventory.txt | cut -d' ' -f2-)"$'\n'"hexquill: 0 changed, 1 already as wanted, 0 passed over, 1 failed" ]] ||
    fail "a damaged object: the text report is: $out"
out=$("$tool" --report=json damaged.o 2>/dev/null)
[[ $out == '{"file": "damaged.o", "outcome": "failed", "machine": {"value": 62, "name": "x86_64"}, "type": {"value": 1, "name": "rel"}, "osabi": {"value": 0, "name": "none"}, "abiversion": 0, "message": "damaged.o: Invalid SHT_NOTE section"}'$'\n''{"summary": {"changed": 0, "already as wanted": 0, "passed over": 0, "failed": 1}, "status": 1}' ]] ||
    fail "a damaged object: the JSON report is: $out"
[[ $sum == "$(sha256sum <damaged.o)" ]] || fail "the damaged object changed"

if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "inventory_test: all checks passed"
