# The hardening readings over a table of real objects, built by the system
# compilers and both linkers for x86-64, i386, AArch64 and a big-endian
# machine, archives included, and copies with their dynamic flags cleared:
# each object's thirteen readings, from the JSON report, agree with what
# `llvm-readelf -lhdSsW` says of it by the rules of the man page, and each
# fixture reads what it was built to show. Then --require: the exact lines,
# summary and status, as a gate of its own and beside a change; its SARIF
# rules and results. Then damaged copies of the dynamic section, its
# strings and the symbol tables, plain and as an archive member followed by
# another: each fails with its message and status 1, gives the readings
# made before the damage, and no file changes.
# Usage: bash hardening_test.sh <hexquill-binary> <source-dir> <build-dir>
set -u
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readelf=$(command -v llvm-readelf || echo /usr/lib/llvm-14/bin/llvm-readelf)
for program in cc clang ld.lld ar llvm-ar strip llvm-nm python3 "$readelf"; do
    command -v "$program" >/dev/null 2>&1 ||
        { echo "FAIL: $program is not installed (run scripts/install-test-deps.sh)"; exit 1; }
done
libc=/usr/lib/x86_64-linux-gnu/libc.so.6
[[ -f $libc ]] || { echo "FAIL: no $libc (the C library)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cd "$work" || exit 1
mkdir f src

printf '#include <stdio.h>\n#include <string.h>\nint main(int c, char **v) { char b[64]; strcpy(b, v[0]); printf("%%s %%d\\n", b, c); return 0; }\n' >src/main.c
printf '#include <stdio.h>\nint main(void) { puts("hi"); return 0; }\n' >src/plain.c
printf 'int g(int x) { return x + 1; }\n' >src/lib.c
# For machines without a C library here: a checked call and an array.
printf 'extern void *__memcpy_chk(void *, const void *, unsigned long, unsigned long);\nextern int use(char *);\nint f(const char *s, unsigned long n) { char b[32]; __memcpy_chk(b, s, n, sizeof b); return use(b); }\n' >src/cross.c
printf '\t.text\n\t.globl f\nf:\n\tmovabs $x, %%rax\n\tret\n\t.data\n\t.globl x\nx:\t.quad 0\n\t.section .note.GNU-stack,"",@progbits\n' >src/textrel.s
printf '\t.section .wx,"awx",@progbits\n\tret\n\t.section .note.GNU-stack,"",@progbits\n' >src/wx.s

build() {  # output, then the command
    local out=$1; shift
    "$@" 2>"$work/build.err" || fail "cannot build $out: $* ($(cat "$work/build.err"))"
}
build f/full cc -fstack-protector-strong -Wl,-z,relro,-z,now src/main.c -o f/full
build f/hardened cc -fstack-protector-strong -D_FORTIFY_SOURCE=2 -O2 -Wl,-z,relro,-z,now src/main.c -o f/hardened
build f/lazy cc -Wl,-z,relro,-z,lazy src/plain.c -o f/lazy
build f/norelro cc -Wl,-z,norelro src/plain.c -o f/norelro
build f/norelro-now cc -Wl,-z,norelro,-z,now src/plain.c -o f/norelro-now
build f/nopie cc -no-pie src/plain.c -o f/nopie
build f/libld.so cc -shared -fPIC src/lib.c -o f/libld.so
build f/liblld.so clang -fuse-ld=lld -shared -fPIC src/lib.c -o f/liblld.so
build f/static-pie cc -static-pie src/main.c -o f/static-pie
build f/static cc -static src/plain.c -o f/static
cp f/full f/stripped && strip f/stripped
build f/arrays.o cc -c -fstack-protector-strong src/main.c -o f/arrays.o
build f/noarrays.o cc -c -fstack-protector-strong src/plain.c -o f/noarrays.o
build f/fortified cc -D_FORTIFY_SOURCE=2 -O2 src/main.c -o f/fortified
build f/unfortified cc -U_FORTIFY_SOURCE -O0 src/main.c -o f/unfortified
build f/runpath cc -Wl,-rpath,/opt/hq/lib src/plain.c -o f/runpath
build f/rpath cc -Wl,-rpath,/opt/hq/lib,--disable-new-dtags src/plain.c -o f/rpath
build f/textrel.so cc -shared -Wl,-z,notext src/textrel.s -o f/textrel.so
build f/rwx cc src/plain.c src/wx.s -Wl,--no-warn-rwx-segments -o f/rwx
(cd f && cp arrays.o protected.o && cp noarrays.o unprotected.o && ar rc members.a protected.o unprotected.o &&
    rm protected.o unprotected.o) || fail "cannot build the archive"
cross() {  # name, target, then more options
    local name=$1 target=$2; shift 2
    build "f/$name.so" clang --target="$target" -fuse-ld=lld -nostdlib -shared -fPIC -fstack-protector-strong \
        "$@" src/cross.c -o "f/$name.so"
    build "f/$name.o" clang --target="$target" -c -fstack-protector-strong src/cross.c -o "f/$name.o"
}
cross i386 i386-linux-gnu -Wl,-z,relro,-z,now
cross aarch64 aarch64-linux-gnu -Wl,-z,relro,-z,lazy
cross ppc64 powerpc64-linux-gnu -Wl,-z,norelro,-rpath,/opt/be,--disable-new-dtags
build f/ppc64-exec clang --target=powerpc64-linux-gnu -fuse-ld=lld -nostdlib -static -Wl,-e,f src/cross.c \
    -Wl,--unresolved-symbols=ignore-all -o f/ppc64-exec

# DF_1_NOW alone and DF_BIND_NOW alone: the linker writes both for -z now,
# so each copy clears the other (and any DT_BIND_NOW becomes DT_DEBUG).
python3 - f/full <<'PY' || fail "cannot clear the binding flags"
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
phoff, = struct.unpack_from("<Q", data, 32)
phnum, = struct.unpack_from("<H", data, 56)
for i in range(phnum):
    ptype, _, off, _, _, filesz = struct.unpack_from("<IIQQQQ", data, phoff + i * 56)
    if ptype == 2:
        dyn, count = off, filesz // 16
def cleared(flag_tag, bit, bind_now):
    out = bytearray(data)
    for i in range(count):
        tag, value = struct.unpack_from("<qQ", out, dyn + i * 16)
        if tag == flag_tag:
            struct.pack_into("<Q", out, dyn + i * 16 + 8, value & ~bit)
        if tag == 24 and bind_now:
            struct.pack_into("<q", out, dyn + i * 16, 21)
    return out
open("f/df1-now-only", "wb").write(cleared(30, 0x8, True))
open("f/df-bind-now-only", "wb").write(cleared(0x6ffffffb, 0x1, False))
PY

find f -type f -print0 | LC_ALL=C sort -z >names
sums_before=$(find f -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
"$tool" --report=json --files0-from=names >readings.json 2>readings.err
status=$?
[[ $status -eq 0 && ! -s readings.err ]] || fail "the inventory: status $status, $(cat readings.err)"

python3 - "$readelf" "$libc" <<'PY' || failures=$((failures + 1))
import json, re, subprocess, sys

readelf, libc = sys.argv[1], sys.argv[2]
problems = []
KEYS = ["relro", "bindnow", "pie", "nx", "canary", "fortify_source", "fortified", "fortify-able", "rpath",
        "runpath", "symbols", "textrel", "rwx"]
# The checked functions, as the C library exports them.
exported = subprocess.run(["llvm-nm", "-D", "--defined-only", libc], capture_output=True, text=True).stdout.split()
checked = {n.split("@")[0] for n in exported if re.fullmatch(r"__\w+_chk(@.*)?", n)}
bases = {c[2:-4] for c in checked} - {"fdelt"}
ABSENT_EXECUTABLE = {"Advanced Micro Devices X86-64": True, "Intel 80386": True, "PowerPC64": False, "AArch64": False}

def parse(text):
    o = {"segments": [], "dynamic": {}, "sections": {}, "symbols": {}}
    o["type"] = re.search(r"Type:\s+(\S+)", text).group(1)
    o["machine"] = re.search(r"Machine:\s+(.+)", text).group(1).strip()
    for m in re.finditer(r"^\s+(\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+([RWE ]+?)\s+0x",
                         text, re.M):
        o["segments"].append({"type": m.group(1), "vaddr": int(m.group(3), 16), "memsz": int(m.group(5), 16),
                              "flags": m.group(6).replace(" ", "")})
    for m in re.finditer(r"^[ \t]+0x[0-9a-f]+[ \t]+\((\w+)\)[ \t]*(.*)$", text, re.M):
        o["dynamic"].setdefault(m.group(1), []).append(m.group(2).strip())
    for m in re.finditer(r"^\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+\s+(\S*?)\s*\d+\s+\d+\s+\d+$",
                         text, re.M):
        o["sections"].setdefault(m.group(1), {"type": m.group(2), "addr": int(m.group(3), 16),
                                              "size": int(m.group(4), 16), "flags": m.group(5)})
    for table in re.split(r"^Symbol table '", text, flags=re.M)[1:]:
        name = table.split("'", 1)[0]
        rows = []
        for m in re.finditer(r"^[ \t]+\d+:[ \t]+[0-9a-f]+[ \t]+\S+[ \t]+(\S+)[ \t]+(\S+)[ \t]+\S+[ \t]+(\S+)[ \t]*(\S*)", table, re.M):
            rows.append({"type": m.group(1), "ndx": m.group(3), "name": m.group(4).split("@")[0]})
        o["symbols"][name] = rows
    return o

def expected(o):
    linked = o["type"] in ("EXEC", "DYN")
    segs = {s["type"] for s in o["segments"]}
    d = o["dynamic"]
    flags = " ".join(d.get("FLAGS", [])).split()
    flags1 = " ".join(d.get("FLAGS_1", [])).split()
    now = "BIND_NOW" in d or "BIND_NOW" in flags or "NOW" in flags1
    e = {}
    if not linked:
        e.update(relro="n/a", bindnow="n/a", textrel="n/a", rwx="n/a", rpath="n/a", runpath="n/a",
                 pie="rel" if o["type"] == "REL" else "n/a")
    else:
        if "GNU_RELRO" not in segs and "DYNAMIC" not in segs:
            e["relro"] = "n/a"
        else:
            e["relro"] = "no" if "GNU_RELRO" not in segs else "full" if now else "partial"
        e["bindnow"] = ("yes" if now else "no") if "DYNAMIC" in segs else "n/a"
        e["pie"] = "no" if o["type"] == "EXEC" else "yes" if "INTERP" in segs else \
            "static-pie" if "PIE" in flags1 else "dso"
        e["textrel"] = "yes" if "TEXTREL" in d or "TEXTREL" in flags else "no"
        e["rwx"] = "yes" if any(s["type"] == "LOAD" and "W" in s["flags"] and "E" in s["flags"]
                                for s in o["segments"]) else "no"
        for key, tag, word in (("rpath", "RPATH", "rpath"), ("runpath", "RUNPATH", "runpath")):
            values = d.get(tag, [])
            e[key] = re.search(r"Library " + word + r": \[(.*)\]", values[0]).group(1) if values else "no"
    if o["type"] == "REL":
        stack = o["sections"].get(".note.GNU-stack")
        executable = "X" in stack["flags"] if stack else ABSENT_EXECUTABLE[o["machine"]]
    else:
        stacks = [s for s in o["segments"] if s["type"] == "GNU_STACK"]
        executable = "E" in stacks[-1]["flags"] if stacks else ABSENT_EXECUTABLE[o["machine"]]
    e["nx"] = "no" if executable else "yes" if o["type"] in ("EXEC", "DYN", "REL") else "n/a"
    dynsym = o["symbols"].get(".dynsym")
    symtab = o["symbols"].get(".symtab")
    e["symbols"] = "yes" if symtab is not None else "no"
    if dynsym is None and symtab is None:
        e.update(canary="unknown", fortify_source="unknown", fortified=None)
        e["fortify-able"] = None
        return e
    every = (dynsym or []) + (symtab or [])
    if o["type"] == "REL":
        e["canary"] = "yes" if any(s["name"] == "__stack_chk_fail" and s["ndx"] == "UND" for s in every) else "no"
    else:
        guards = {"__stack_chk_fail", "__stack_chk_guard", "__intel_security_cookie"}
        e["canary"] = "yes" if any(s["name"] in guards for s in every) else "no"
    counted = dynsym if dynsym is not None else symtab
    static = dynsym is None and o["type"] != "REL"
    if static:
        fortified = sum(1 for s in counted if s["ndx"] != "UND" and s["type"] == "FUNC" and s["name"] in checked)
        able = 0
    else:
        fortified = sum(1 for s in counted if s["ndx"] == "UND" and s["name"] in checked)
        able = sum(1 for s in counted if s["ndx"] == "UND" and s["name"] in bases)
    e["fortify_source"] = "yes" if fortified else "unknown" if static else "no" if able else "n/a"
    # Counts of an unknown verdict are unknown too.
    known = e["fortify_source"] != "unknown"
    e["fortified"], e["fortify-able"] = (fortified, able) if known else (None, None)
    return e

lines = [json.loads(l) for l in open("readings.json")]
summary = lines.pop()
objects = {l["file"] + (f"({l['member']})" if "member" in l else ""): l for l in lines}
read = {}
for path in sorted({l["file"] for l in lines}):
    out = subprocess.run([readelf, "-lhdSsW", path], capture_output=True, text=True).stdout
    parts = re.split(r"^File: (.*)$", out, flags=re.M)
    if len(parts) == 1:
        read[path] = parse(out)
    else:
        for i in range(1, len(parts), 2):
            read[parts[i]] = parse(parts[i + 1])
if sorted(read) != sorted(objects):
    problems.append(f"objects listed {sorted(objects)}, the reader finds {sorted(read)}")
for name in sorted(set(read) & set(objects)):
    h = objects[name].get("hardening")
    if h is None or list(h) != KEYS:
        problems.append(f"{name}: hardening keys {list(h or {})}")
        continue
    want = expected(read[name])
    for key in KEYS:
        if h[key] != want[key]:
            problems.append(f"{name}: {key} {h[key]!r}, the reader's rule says {want[key]!r}")

# Each fixture shows what it was built for.
SHOWS = {
    "f/full": {"relro": "full", "bindnow": "yes", "pie": "yes", "canary": "yes", "symbols": "yes"},
    "f/hardened": {"relro": "full", "pie": "yes", "canary": "yes", "fortify_source": "yes", "nx": "yes"},
    "f/lazy": {"relro": "partial", "bindnow": "no"},
    "f/norelro": {"relro": "no"},
    "f/norelro-now": {"relro": "no", "bindnow": "yes"},
    "f/df1-now-only": {"relro": "full", "bindnow": "yes"},
    "f/df-bind-now-only": {"relro": "full", "bindnow": "yes"},
    "f/nopie": {"pie": "no"},
    "f/libld.so": {"pie": "dso"},
    "f/liblld.so": {"pie": "dso"},
    "f/static-pie": {"pie": "static-pie"},
    "f/static": {"pie": "no", "bindnow": "n/a"},
    "f/stripped": {"symbols": "no", "canary": "yes"},
    "f/arrays.o": {"canary": "yes", "pie": "rel", "relro": "n/a"},
    "f/noarrays.o": {"canary": "no"},
    "f/fortified": {"fortify_source": "yes", "fortified": 2},
    "f/unfortified": {"fortify_source": "no", "fortified": 0, "fortify-able": 2},
    "f/runpath": {"runpath": "/opt/hq/lib", "rpath": "no"},
    "f/rpath": {"rpath": "/opt/hq/lib", "runpath": "no"},
    "f/textrel.so": {"textrel": "yes"},
    "f/rwx": {"rwx": "yes"},
    "f/members.a(protected.o)": {"canary": "yes"},
    "f/members.a(unprotected.o)": {"canary": "no"},
    "f/i386.so": {"relro": "full", "canary": "yes", "fortify_source": "yes", "fortified": 1},
    "f/i386.o": {"canary": "yes", "fortify_source": "yes"},
    "f/aarch64.so": {"relro": "partial", "canary": "yes", "nx": "yes"},
    "f/aarch64.o": {"canary": "yes"},
    "f/ppc64.so": {"relro": "no", "rpath": "/opt/be", "fortified": 1},
    "f/ppc64.o": {"canary": "yes"},
    "f/ppc64-exec": {"pie": "no", "relro": "partial", "bindnow": "n/a", "fortify_source": "unknown"},
}
for name, shows in SHOWS.items():
    h = objects.get(name, {}).get("hardening", {})
    for key, value in shows.items():
        if h.get(key) != value:
            problems.append(f"{name} was built to show {key} {value!r}, reads {h.get(key)!r}")
if summary["summary"] != {"changed": 0, "already as wanted": len(objects), "passed over": 0, "failed": 0}:
    problems.append(f"summary {summary}")
for p in problems[:40]:
    print("FAIL:", p)
sys.exit(1 if problems else 0)
PY

# The text line ends with the same readings.
out=$("$tool" --report f/rpath f/members.a 2>&1)
want="f/rpath: x86_64 dyn none 0; x86 feature absent; x86 ISA needed x86-64-baseline; execstack no; relro partial; bindnow no; pie yes; nx yes; canary no; fortify_source n/a; fortified 0; fortify-able 0; rpath /opt/hq/lib; runpath no; symbols yes; textrel no; rwx no
f/members.a(protected.o): x86_64 rel none 0; x86 feature absent; x86 ISA needed absent; execstack no; relro n/a; bindnow n/a; pie rel; nx yes; canary yes; fortify_source no; fortified 0; fortify-able 2; rpath n/a; runpath n/a; symbols yes; textrel n/a; rwx n/a
f/members.a(unprotected.o): x86_64 rel none 0; x86 feature absent; x86 ISA needed absent; execstack no; relro n/a; bindnow n/a; pie rel; nx yes; canary no; fortify_source n/a; fortified 0; fortify-able 0; rpath n/a; runpath n/a; symbols yes; textrel n/a; rwx n/a
hexquill: 0 changed, 3 already as wanted, 0 passed over, 0 failed"
[[ $out == "$want" ]] || fail "the text lines:"$'\n'"$out"

# --require: each row is the options, the files, the status, then the
# exact standard output.
gate="relro=full,pie,canary,fortify_source,nx"
expect_gate() {  # label, status, output, then the tool's arguments
    local label=$1 want_status=$2 want_out=$3; shift 3
    local got status
    got=$("$tool" "$@" 2>"$work/gate.err")
    status=$?
    [[ $status -eq $want_status ]] || fail "$label: status $status, not $want_status"
    [[ ! -s $work/gate.err ]] || fail "$label: standard error: $(cat "$work/gate.err")"
    [[ $got == "$want_out" ]] || fail "$label: standard output"$'\n'"$got"$'\n'"wanted"$'\n'"$want_out"
}
expect_gate "a gate over an archive, a library and programs" 2 \
"f/full: fortify_source no, wanted yes; build with -D_FORTIFY_SOURCE=2 and optimisation (-O2)
f/lazy: relro partial, wanted full; link with -Wl,-z,relro,-z,now
f/lazy: canary no, wanted yes; build with -fstack-protector-strong
f/libld.so: relro partial, wanted full; link with -Wl,-z,relro,-z,now
f/libld.so: canary no, wanted yes; build with -fstack-protector-strong
f/members.a(protected.o): fortify_source no, wanted yes; build with -D_FORTIFY_SOURCE=2 and optimisation (-O2)
f/members.a(unprotected.o): canary no, wanted yes; build with -fstack-protector-strong
f/fortified: relro partial, wanted full; link with -Wl,-z,relro,-z,now
f/fortified: canary no, wanted yes; build with -fstack-protector-strong
f/ppc64-exec: relro partial, wanted full; link with -Wl,-z,relro,-z,now
f/ppc64-exec: pie no, wanted yes; build with -fPIE -pie
f/ppc64-exec: canary no, wanted yes; build with -fstack-protector-strong
f/ppc64-exec: fortify_source unknown, wanted yes; build with -D_FORTIFY_SOURCE=2 and optimisation (-O2)
hexquill: 0 would change, 7 already as wanted, 0 passed over, 0 failed; 7 fall short of --require" \
    --require "$gate" f/full f/lazy f/libld.so f/members.a f/fortified f/ppc64-exec
expect_gate "a gate that every object meets" 0 \
    "hexquill: 0 would change, 3 already as wanted, 0 passed over, 0 failed; 0 fall short of --require" \
    --require=relro=partial,pie,nx,textrel=no,rwx=no --check f/full f/lazy f/libld.so
expect_gate "search paths, the symbol table, text relocations, a writable and executable segment" 2 \
"f/rpath: rpath /opt/hq/lib, wanted no; link without -Wl,-rpath, or give the path at run time (LD_LIBRARY_PATH)
f/rpath: symbols yes, wanted no; strip the object (strip --strip-all)
f/runpath: runpath /opt/hq/lib, wanted no; link without -Wl,-rpath, or give the path at run time (LD_LIBRARY_PATH)
f/runpath: symbols yes, wanted no; strip the object (strip --strip-all)
f/textrel.so: symbols yes, wanted no; strip the object (strip --strip-all)
f/textrel.so: textrel yes, wanted no; build every object linked in with -fPIC or -fPIE
f/rwx: symbols yes, wanted no; strip the object (strip --strip-all)
f/rwx: rwx yes, wanted no; link without -Wl,-N or -Wl,--omagic and without a linker script that puts code in a writable segment
hexquill: 0 would change, 5 already as wanted, 0 passed over, 0 failed; 4 fall short of --require" \
    --require rpath=no,runpath,symbols,textrel,rwx f/rpath f/runpath f/textrel.so f/rwx f/stripped
expect_gate "bindnow: nothing bound lazily is no violation" 2 \
"f/lazy: bindnow no, wanted yes; link with -Wl,-z,now
hexquill: 0 would change, 3 already as wanted, 0 passed over, 0 failed; 1 falls short of --require" \
    --require bindnow,pie f/lazy f/i386.so f/hardened
expect_gate "a static PIE is a PIE" 0 \
    "hexquill: 0 would change, 1 already as wanted, 0 passed over, 0 failed; 0 fall short of --require" \
    --require pie f/static-pie
# Beside the inventory, the object's line comes first; beside --check and a
# change, the change's line; the stack mark is judged as the file holds it.
printf '\t.text\n\t.section .note.GNU-stack,"x",@progbits\n' | cc -c -x assembler - -o xstack.o
expect_gate "beside the inventory" 2 \
"f/noarrays.o: x86_64 rel none 0; x86 feature absent; x86 ISA needed absent; execstack no; relro n/a; bindnow n/a; pie rel; nx yes; canary no; fortify_source n/a; fortified 0; fortify-able 0; rpath n/a; runpath n/a; symbols yes; textrel n/a; rwx n/a
f/noarrays.o: canary no, wanted yes; build with -fstack-protector-strong
hexquill: 0 changed, 1 already as wanted, 0 passed over, 0 failed; 1 falls short of --require" \
    --report --require canary,pie f/noarrays.o
expect_gate "beside --check and a change" 2 \
"xstack.o: execstack yes -> no
xstack.o: nx no, wanted yes; assemble with -Wa,--noexecstack and link with -Wl,-z,noexecstack
hexquill: 1 would change, 0 already as wanted, 0 passed over, 0 failed; 1 falls short of --require" \
    --check --unmark execstack --require nx xstack.o
expect_gate "beside the change written" 0 \
"xstack.o: execstack yes -> no
hexquill: 1 changed, 0 already as wanted, 0 passed over, 0 failed; 0 fall short of --require" \
    --unmark execstack --require nx xstack.o

# JSON: each object judged lists what it falls short of; the summary
# counts them. SARIF: a rule per requirement with the other checkers'
# names among its tags, one result per object and requirement.
"$tool" --report=json --require "$gate" f/lazy f/hardened f/members.a >gate.json 2>gate.err
status=$?
[[ $status -eq 2 && ! -s gate.err ]] || fail "the JSON gate: status $status, $(cat gate.err)"
"$tool" --report=sarif --require "$gate" f/lazy f/hardened f/members.a >gate.sarif 2>gate.err
status=$?
[[ $status -eq 2 && ! -s gate.err ]] || fail "the SARIF gate: status $status, $(cat gate.err)"
python3 - <<'PY' || failures=$((failures + 1))
import json, sys
problems = []
lines = [json.loads(l) for l in open("gate.json")]
lazy, full, protected, unprotected, summary = lines
want = [{"name": "relro", "has": "partial", "wanted": "full",
         "text": "relro partial, wanted full; link with -Wl,-z,relro,-z,now"},
        {"name": "canary", "has": "no", "wanted": "yes", "text": "canary no, wanted yes; build with -fstack-protector-strong"}]
if lazy.get("unmet") != want:
    problems.append(f"lazy's unmet: {lazy.get('unmet')}")
if full.get("unmet") != [] or full["hardening"]["relro"] != "full":
    problems.append(f"full: {full}")
# With --report=json and no change the run is the inventory too: no "check".
if summary != {"summary": {"changed": 0, "already as wanted": 4, "passed over": 0, "failed": 0, "unmet": 3},
               "status": 2}:
    problems.append(f"summary {summary}")
log = json.load(open("gate.sarif"))
run = log["runs"][0]
rules = {r["id"]: r for r in run["tool"]["driver"]["rules"]}
TAGS = {"HQ3001": ["security", "BA3010", "hardening-no-relro"], "HQ3002": ["security", "BA3011", "hardening-no-bindnow"],
        "HQ3003": ["security", "BA3001", "hardening-no-pie"], "HQ3004": ["security", "BA3002", "BA3006"],
        "HQ3005": ["security", "BA3003"], "HQ3006": ["security", "BA3030", "hardening-no-fortify-functions"]}
for rule, tags in TAGS.items():
    got = rules.get(rule, {}).get("properties", {})
    if got.get("tags") != tags or "security-severity" not in got:
        problems.append(f"rule {rule}: properties {got}")
ids = [r["id"] for r in run["tool"]["driver"]["rules"]]
if ids[-1] != "HQ2001" or ids[12:23] != [f"HQ30{n:02}" for n in range(1, 12)]:
    problems.append(f"rule order {ids}")
# One result per object and requirement, at the object's start, with the
# JSON report's words; a plain file's in the order of the rules, then the
# archive's members under each rule in turn.
results = [(r["ruleId"], r["level"], r["message"]["text"], r["locations"][0]["physicalLocation"]["region"]["byteOffset"])
           for r in run["results"]]
RULE = {"relro": "HQ3001", "pie": "HQ3003", "nx": "HQ3004", "canary": "HQ3005", "fortify_source": "HQ3006"}
want = []
for o in (lazy, full, unprotected, protected):
    name = o["file"] + (f"({o['member']})" if "member" in o else "")
    for u in o["unmet"]:
        want.append((RULE[u["name"]], "warning", f"{name}: short of --require: {u['text']}", o.get("member_offset", 0)))
if results != want or protected["member_offset"] == 0:
    problems.append(f"SARIF results {results}, wanted {want}")
if run["invocations"][0]["exitCode"] != 2:
    problems.append(f"invocation {run['invocations']}")
for p in problems:
    print("FAIL:", p)
sys.exit(1 if problems else 0)
PY

# A full claim that the layout does not keep: a copy whose PT_GNU_RELRO ends
# before .got.plt still reads full, with the note.
python3 - <<'PY' || fail "cannot shrink PT_GNU_RELRO"
import struct
d = bytearray(open("f/full", "rb").read())
phoff, = struct.unpack_from("<Q", d, 32)
phnum, = struct.unpack_from("<H", d, 56)
at = next(phoff + i * 56 for i in range(phnum) if struct.unpack_from("<I", d, phoff + i * 56)[0] == 0x6474e552)
struct.pack_into("<QQ", d, at + 32, 8, 8)
open("short-relro", "wb").write(d)
PY
"$tool" --report=json short-relro >short.json 2>short.err
status=$?
python3 - <<'PY' || fail "the short PT_GNU_RELRO: status $status, $(cat short.err)"
import json
line = json.loads(open("short.json").readline())
assert line["hardening"]["relro"] == "full", line
assert line["hardening notes"] == {"relro": ".got or .got.plt outside PT_GNU_RELRO"}, line
PY
"$tool" --report short-relro | grep -qF '; relro full (.got or .got.plt outside PT_GNU_RELRO); ' ||
    fail "the text line does not note the short PT_GNU_RELRO"
# The same gate over a list of names, files of every kind among them.
printf 'f/lazy\0f/members.a\0src/plain.c\0f/hardened\0' >gate.lst
expect_gate "a gate over a list" 2 \
"f/lazy: relro partial, wanted full; link with -Wl,-z,relro,-z,now
f/lazy: canary no, wanted yes; build with -fstack-protector-strong
f/members.a(unprotected.o): canary no, wanted yes; build with -fstack-protector-strong
hexquill: 0 would change, 4 already as wanted, 1 passed over, 0 failed; 2 fall short of --require" \
    --ignore-unmatched --require relro,canary --files0-from=gate.lst

# Damaged copies: each row is the copy, the message, and the readings it
# still gives (the rest unknown).
python3 - <<'PY' || fail "cannot damage the copies"
import struct
def load(path):
    return bytearray(open(path, "rb").read())
def segments(d):
    phoff, = struct.unpack_from("<Q", d, 32)
    phnum, = struct.unpack_from("<H", d, 56)
    return [(phoff + i * 56,) + struct.unpack_from("<IIQQQQ", d, phoff + i * 56) for i in range(phnum)]
def dynamic(d):
    at, _, _, off, _, _, size = next(s for s in segments(d) if s[1] == 2)
    return [(off + i * 16,) + struct.unpack_from("<qQ", d, off + i * 16) for i in range(size // 16)]
def sections(d):
    shoff, = struct.unpack_from("<Q", d, 40)
    shnum, = struct.unpack_from("<H", d, 60)
    return [(shoff + i * 64,) + struct.unpack_from("<IIQQQQIIQQ", d, shoff + i * 64) for i in range(shnum)]
def tag_value(d, tag):
    return next(v for at, t, v in dynamic(d) if t == tag)
def set_tag(d, tag, value):
    at = next(at for at, t, v in dynamic(d) if t == tag)
    struct.pack_into("<Q", d, at + 8, value)

d = load("f/runpath")
# PT_DYNAMIC's offset past the end of the file.
at = next(s[0] for s in segments(d) if s[1] == 2)
e = bytearray(d); struct.pack_into("<Q", e, at + 8, len(d) + 16); open("d-dynamic-past-end", "wb").write(e)
e = bytearray(d); set_tag(e, 29, tag_value(d, 10) + 5); open("d-runpath-past-strsz", "wb").write(e)
# DT_STRSZ ends inside the search path, so it has no zero within.
e = bytearray(d); set_tag(e, 10, tag_value(d, 29) + 4); open("d-runpath-unterminated", "wb").write(e)
e = bytearray(d); set_tag(e, 5, 0x7f0000000000); open("d-strtab-unmapped", "wb").write(e)
d = load("f/arrays.o")
symtab = next(s for s in sections(d) if s[2] == 2)
e = bytearray(d); struct.pack_into("<Q", e, symtab[0] + 24, len(d)); open("d-symtab-past-end.o", "wb").write(e)
e = bytearray(d); struct.pack_into("<I", e, symtab[0] + 40, 0); open("d-symtab-no-strings.o", "wb").write(e)
strtab = sections(d)[symtab[7]]
count = symtab[6] // 24
names = [(symtab[5] + i * 24, struct.unpack_from("<I", d, symtab[5] + i * 24)[0],
          struct.unpack_from("<H", d, symtab[5] + i * 24 + 6)[0]) for i in range(1, count)]
undefined = [(at, name) for at, name, ndx in names if ndx == 0 and name != 0]
e = bytearray(d); struct.pack_into("<I", e, undefined[0][0], strtab[6] + 1); open("d-name-past-strings.o", "wb").write(e)
# The string table ends inside the last undefined symbol's name.
last = max(name for at, name in undefined)
e = bytearray(d); struct.pack_into("<Q", e, strtab[0] + 32, last + 3); open("d-name-unterminated.o", "wb").write(e)
PY
# As an archive member followed by another, the damaged dynamic section
# points into the next member's bytes: it must still fail.
python3 - <<'PY' || fail "cannot build the damaged archive"
import struct
d = bytearray(open("f/runpath", "rb").read())
phoff, = struct.unpack_from("<Q", d, 32)
phnum, = struct.unpack_from("<H", d, 56)
at = next(phoff + i * 56 for i in range(phnum) if struct.unpack_from("<I", d, phoff + i * 56)[0] == 2)
struct.pack_into("<Q", d, at + 8, len(d) + 120)
open("victim", "wb").write(d)
PY
cp f/runpath next
ar rc d-member.a victim next && rm victim next
expect_damaged() {  # file, message, then key=value readings the JSON still gives
    local file=$1 message=$2; shift 2
    local status
    "$tool" --report=json "$file" >"$work/damaged.json" 2>"$work/damaged.err"
    status=$?
    [[ $status -eq 1 ]] || fail "$file: status $status, not 1"
    [[ $(cat "$work/damaged.err") == "hexquill: Error: $message" ]] ||
        fail "$file: standard error is '$(cat "$work/damaged.err")'"
    python3 - "$work/damaged.json" "$message" "$@" <<'PY' || fail "$file: the JSON report"
import json, sys
path, message, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
lines = [json.loads(l) for l in open(path)]
failed = [l for l in lines if l.get("outcome") == "failed"]
assert len(failed) == 1 and failed[0]["message"] == message, lines
h = failed[0]["hardening"]
for pair in wanted:
    key, value = pair.split("=", 1)
    assert h[key] == value, (key, h[key], value)
PY
}
expect_damaged d-dynamic-past-end "d-dynamic-past-end: Invalid PT_DYNAMIC segment: it runs past the end of the object" \
    nx=yes relro=unknown canary=unknown
expect_damaged d-runpath-past-strsz "d-runpath-past-strsz: Invalid dynamic string: offset past DT_STRSZ" \
    nx=yes runpath=unknown symbols=unknown
expect_damaged d-runpath-unterminated \
    "d-runpath-unterminated: Invalid dynamic string: no terminating zero within DT_STRSZ" nx=yes runpath=unknown
expect_damaged d-strtab-unmapped \
    "d-strtab-unmapped: Invalid dynamic string table: no PT_LOAD maps DT_STRTAB from the file" nx=yes
expect_damaged d-symtab-past-end.o "d-symtab-past-end.o: Invalid symbol table" pie=rel relro=n/a canary=unknown
expect_damaged d-symtab-no-strings.o "d-symtab-no-strings.o: Invalid symbol string table" pie=rel canary=unknown
expect_damaged d-name-past-strings.o "d-name-past-strings.o: Symbol name offset past the string table" \
    pie=rel fortify_source=unknown
expect_damaged d-name-unterminated.o "d-name-unterminated.o: Symbol name without a terminating zero" pie=rel
expect_damaged d-member.a "d-member.a(victim): Invalid PT_DYNAMIC segment: it runs past the end of the object" \
    nx=yes relro=unknown
[[ $sums_before == "$(find f -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)" ]] ||
    fail "a reading changed a file"

if ((failures)); then
    echo "hardening_test: $failures check(s) failed"
    exit 1
fi
echo "hardening_test: all checks passed"
