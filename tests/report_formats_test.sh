# The three report formats over one tree of real objects and archives
# (regular, thin, thin referring into a regular archive, from both
# archivers), damaged objects, non-objects and names with newlines, control
# characters and bytes that are not UTF-8: every JSON line parses, every
# SARIF log passes the format's validator, and the formats agree on the
# objects, outcomes, values, counts and exit status. A write run's JSON
# gives the exact bytes that changed.
# Usage: bash report_formats_test.sh <hexquill-binary> <source-dir> <build-dir>
set -u
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
validator=/opt/sarif-multitool/bin/sarif-multitool
for program in cc clang ar llvm-ar python3; do
    command -v "$program" >/dev/null 2>&1 ||
        { echo "FAIL: $program is not installed (run scripts/install-test-deps.sh)"; exit 1; }
done
[[ -x $validator ]] || { echo "FAIL: no SARIF validator at $validator (run scripts/install-test-deps.sh)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

make_tree() {
    local t=$1
    mkdir -p "$t/sub dir" "$t/src"
    printf 'int f(void) { return 1; }\n' >"$t/src/f.c"
    cc -c -fcf-protection=none "$t/src/f.c" -o "$t/x86.o"
    cc -c -fcf-protection=full "$t/src/f.c" -o "$t/cet.o"
    clang --target=aarch64-linux-gnu -c "$t/src/f.c" -o "$t/arm.o"
    clang --target=i386-linux-gnu -c "$t/src/f.c" -o "$t/sub dir/i386 %.o"
    cp "$t/cet.o" "$t/a.o"; cp "$t/arm.o" "$t/b.o"; cp "$t/cet.o" "$t/c.o"
    (cd "$t" && ar rc regular.a a.o b.o && ar rcT thin.a c.o b.o && llvm-ar rc llvm.a a.o b.o &&
        ar rcT nested.a regular.a && llvm-ar rcT llvm-nested.a llvm.a)
    # Archives with member dates and modes, as the archivers write them
    # without their deterministic mode: regular, thin, and thin into regular.
    (cd "$t" && touch -d @1797297468 a.o b.o c.o && ar rcsU dated.a a.o b.o && ar rcsTU dated-thin.a c.o &&
        ar rcTU dated-nested.a dated.a)
    cp "$t/x86.o" "$t/name"$'\n'"line.o"
    cp "$t/x86.o" "$t/ctl"$'\001'".o"
    cp "$t/arm.o" "$t/bad"$'\xff'".o"
    head -c 40 "$t/x86.o" >"$t/truncated.o"
    printf 'plain text, not an object\n' >"$t/notes.txt"
    printf 'ab' >"$t/tiny"
    # Stack marks: asking for an executable stack, and no mark at all (the
    # assembler adds no stack section to a source that has none).
    printf '\t.text\n\t.globl g\ng:\n\tret\n' >"$t/src/plain.s"
    { cat "$t/src/plain.s"; printf '\t.section .note.GNU-stack,"x",@progbits\n'; } >"$t/src/xstack.s"
    cc -c "$t/src/xstack.s" -o "$t/xstack.o"
    cc -c "$t/src/plain.s" -o "$t/nomark.o"
    cc -shared -fPIC -Wl,-z,execstack "$t/src/f.c" -o "$t/xstack.so"
    # A regular archive whose second member's header is damaged.
    cp "$t/regular.a" "$t/damaged.a"
    python3 - "$t/damaged.a" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
first = data.find(b'a.o/')
size = int(data[first + 48:first + 58])
second = first + 60 + size + (size & 1)
data[second + 58:second + 60] = b'xx'
open(sys.argv[1], 'wb').write(data)
PY
}

# The README's tour: x86-64 objects, one in a directory with a space, an
# AArch64 object, a script, and an executable that needs x86-64-v4.
make_tour() {
    local t=$1
    mkdir -p "$t/lib" "$t/my app" "$t/bin" "$t/src"
    printf 'int f(void) { return 1; }\n' >"$t/src/f.c"
    printf 'int main(void) { return 0; }\n' >"$t/src/app.c"
    printf 'double dot(const double *a, const double *b, int n)\n{\n  double s = 0;\n'\
'  for (int i = 0; i < n; i++) s += a[i] * b[i];\n  return s;\n}\n' >"$t/src/dot.c"
    cc -c "$t/src/f.c" -o "$t/lib/f.o"
    cc -c "$t/src/f.c" -o "$t/my app/g.o"
    clang --target=aarch64-linux-gnu -c "$t/src/f.c" -o "$t/lib/f-arm64.o"
    printf '#!/bin/sh\nexec true\n' >"$t/bin/run.sh"
    cc -Wl,-z,x86-64-v4 "$t/src/app.c" -o "$t/bin/app"
    cc -O2 -mneeded -march=x86-64-v3 -c "$t/src/dot.c" -o "$t/lib/dot.o"
}

tree=$work/tree
make_tree "$tree"
run() {  # format, then the tool's options; files from the tree's list
    local format=$1; shift
    (cd "$tree" && find . -type f ! -path './src/*' -print0 | LC_ALL=C sort -z |
        "$tool" "$@" --report="$format" --files0-from=- >"$work/out.$format" 2>"$work/err.$format")
    echo $? >"$work/status.$format"
}
check_run() {
    local label=$1; shift
    run text "$@"; run json "$@"; run sarif "$@"
    for f in json sarif; do
        cmp -s "$work/err.text" "$work/err.$f" || fail "$label: standard error differs between text and $f"
        cmp -s "$work/status.text" "$work/status.$f" || fail "$label: exit status differs between text and $f"
    done
    rm -f "$work/validated.sarif"
    if ! "$validator" validate -o "$work/validated.sarif" "$work/out.sarif" >"$work/validator.log" 2>&1; then
        fail "$label: the SARIF validator failed"; cat "$work/validator.log"
    fi
    # The tool has no web page to name as its informationUri.
    if grep -E ': (error|warning) ' "$work/validator.log" | grep -vE ": warning SARIF2005: runs\[[0-9]+\]\.tool\.driver: The tool 'hexquill' does not provide 'informationUri'\."; then
        fail "$label: the SARIF validator reports errors or warnings"
    fi
    python3 "$work/agree.py" "$work" "$(cat "$work/status.text")" "$tree" "$@" || fail "$label: the formats disagree"
}

cat >"$work/agree.py" <<'PY'
import json, os, re, sys
work, status, tree = sys.argv[1], int(sys.argv[2]), sys.argv[3]
check = '--check' in sys.argv[4:]
def escaped(raw):  # the text report's escaping of names
    out = ''
    for b in raw:
        c = chr(b)
        if c == '\\': out += '\\\\'
        elif c == '\n': out += '\\n'
        elif c == '\t': out += '\\t'
        elif b < 0x20 or b == 0x7f: out += '\\%03o' % b
        else: out += c
    return out
def raw(obj, key):
    return bytes.fromhex(obj[key + '_hex']) if key + '_hex' in obj else obj[key].encode()
def display(obj):
    name = raw(obj, 'file')
    if 'member' in obj:
        thin = open(tree + '/' + name.decode('latin1'), 'rb').read(8) == b'!<thin>\n'
        m = raw(obj, 'member')
        name += (b'[' + m + b']') if thin else (b'(' + m + b')')
    return escaped(name)
lines = open(work + '/out.json', 'rb').read().decode('utf-8').split('\n')
assert lines[-1] == '', 'the JSON output ends with a newline'
records = [json.loads(l) for l in lines[:-1]]
summary = records.pop()
assert summary['status'] == status, (summary, status)
counts = {'changed': 0, 'already as wanted': 0, 'passed over': 0, 'failed': 0}
for r in records:
    o = r['outcome']
    counts['changed' if o in ('changed', 'would change') else o] += 1
    assert o != ('changed' if check else 'would change'), r
    assert ('message' in r) == (o == 'failed'), r
    assert ('changes' in r) == (o != 'failed'), r
assert summary['summary'] == counts, (summary, counts)
# The text report: one line per object with changes, then the summary.
text = open(work + '/out.text', 'rb').read().decode('latin1').split('\n')
assert text[-1] == ''
word = 'would change' if check else 'changed'
assert text[-2] == 'hexquill: %d %s, %d already as wanted, %d passed over, %d failed' % (
    counts['changed'], word, counts['already as wanted'], counts['passed over'], counts['failed']), text[-2]
build_ways = dict(
    [(b, 'rebuild with -fcf-protection=full') for b in ('IBT', 'SHSTK')] +
    [(b, 'link with -Wl,-z,' + b.lower().replace('_', '-')) for b in ('LAM_U48', 'LAM_U57')] +
    [(b, 'rebuild with -mneeded, or link with -Wl,-z,' + b)
     for b in ('x86-64-baseline', 'x86-64-v2', 'x86-64-v3', 'x86-64-v4')] +
    [(b, 'rebuild with -mbranch-protection=standard') for b in ('BTI', 'PAC')] +
    [('GCS', 'rebuild with -mbranch-protection=gcs')])
def reference(r):  # a thin archive's reference into another archive, with two member headers
    m = r.get('member', '')
    return (m.endswith(')') and '(' in m and m[m.index('(') + 1:-1] not in ('/', '/SYM64/', '//') and
            open(tree + '/' + r['file'], 'rb').read(8) == b'!<thin>\n')
def words(c, two_headers=False):
    if two_headers and c['field'].startswith('ar_'):  # whose header the field is
        return '%s (%s) %s -> %s' % (c['field'], 'thin' if c.get('in_thin_archive') else 'nested',
                                     c['old_text'], c['new_text'])
    if c['old'] is None:
        if c['field'] == 'execstack':  # no mark can be added: what to do instead
            flag = '' if c['new'] else 'no'
            return ('execstack mark absent, wanted %s; assemble with -Wa,--%sexecstack or as --%sexecstack, '
                    'or link with -Wl,-z,%sexecstack' % (c['new_text'], flag, flag, flag))
        # Nor a property: how a build asks for each bit wanted.
        ways = []
        for bit in c['new_text'].split('|'):
            way = build_ways[bit]
            if way not in ways:
                ways.append(way)
        return '%s property absent, wanted %s; %s' % (c['field'], c['new_text'], '; '.join(ways))
    return '%s %s -> %s' % (c['field'], c['old_text'], c['new_text'])
expected = [display(r) + ': ' + ', '.join(words(c, reference(r)) for c in r['changes'])
            for r in records if r.get('changes')]
assert text[:-2] == expected, (text[:-2], expected)
# SARIF: one result per object and rule that changed and per failure,
# under its rule, with that rule's field alone located; an archive's
# members under one rule share a result. Every field of the JSON lines is
# located once, at the same bytes, with the same words.
log = json.load(open(work + '/out.sarif'))
runs = log['runs']
run = runs[-1]
assert all('invocations' not in r for r in runs[:-1]), 'only the last run has the invocation'
assert run['invocations'][0]['exitCode'] == status
assert run['invocations'][0]['executionSuccessful'] == (status != 1)
rules = [rule['id'] for rule in run['tool']['driver']['rules']]
assert all([rule['id'] for rule in r['tool']['driver']['rules']] == rules for r in runs)
root = 'file://' + ''.join(c if c.isalnum() or c in '-._~/' else '%%%02X' % ord(c) for c in os.path.realpath(tree))
assert all(r['originalUriBaseIds'] == {'%SRCROOT%': {'uri': root + '/'}} for r in runs), run['originalUriBaseIds']
fields = ['e_machine', 'e_type', 'EI_OSABI', 'EI_ABIVERSION', 'x86 feature', 'x86 ISA needed', 'aarch64 feature',
          'execstack', 'ar_date', 'ar_uid', 'ar_gid', 'ar_mode']
# The requirements' eleven rules come between the fields' and the failure rule.
assert len(rules) == len(fields) + 11 + 1
def uri(raw_path):
    return ''.join(chr(b) if chr(b).isalnum() and b < 128 or chr(b) in '-._~/' else '%%%02X' % b for b in raw_path)
def raw_display(r):  # the object as messages name it, unescaped
    name = raw(r, 'file')
    if 'member' in r:
        thin = open(tree + '/' + name.decode('latin1'), 'rb').read(8) == b'!<thin>\n'
        m = raw(r, 'member')
        name += (b'[' + m + b']') if thin else (b'(' + m + b')')
    return name.decode('utf-8', 'replace')
def place(r, rule, offset, size, text, in_thin_archive=False):
    member = (r['member'], raw_display(r)) if 'member' in r else None
    # The artifact is the file that holds the bytes: a thin archive's own
    # member header is in the thin archive.
    held = 'holder' if 'holder' in r and not in_thin_archive else 'file'
    return (rule, uri(raw(r, held)), member, offset, size, text)
word = 'would change' if check else 'changed'
wanted = []
for r in records:
    start = r.get('member_offset', 0)
    if r['outcome'] == 'failed':
        wanted.append(place(r, rules[-1], start, 0, r['message']))
    elif r['outcome'] in ('changed', 'would change'):
        for c in r['changes']:
            located = c['offset'] is not None
            wanted.append(place(r, rules[fields.index(c['field'])], c['offset'] if located else start,
                                c['size'] if located else 0, words(c), c.get('in_thin_archive', False)))
got = []
for result in (result for r in runs for result in r['results']):
    rule = result['ruleId']
    failed = rule == rules[-1]
    assert result['level'] == ('error' if failed else 'warning' if check else 'note'), result
    assert rules[result['ruleIndex']] == rule
    message = result['message']['text']
    for l in result['locations']:
        physical = l['physicalLocation']
        assert physical['artifactLocation']['uriBaseId'] == '%SRCROOT%', physical
        logical = l.get('logicalLocations')
        member = (logical[0]['name'], logical[0]['fullyQualifiedName']) if logical else None
        if len(result['locations']) > 1:
            # The change is in the message when the members share it.
            text = l['message']['text'] if 'message' in l else message.split(': ', 1)[1].split(': ', 1)[1]
        elif failed:
            text = message
        else:
            prefix = (member[1] if member else '') + ': ' + word + ': '
            assert member is None or message.startswith(prefix), (message, prefix)
            text = message.split(': ' + word + ': ', 1)[1]
        region = physical['region']
        got.append((rule, physical['artifactLocation']['uri'], member, region['byteOffset'], region['byteLength'],
                    text))
assert sorted(got, key=repr) == sorted(wanted, key=repr), (
    [g for g in got if g not in wanted], [w for w in wanted if w not in got])
# No object twice under one rule.
assert len({(g[0], g[1], g[2]) for g in got}) == len(got)
PY

check_run "check OSABI" --check --output-osabi linux
check_run "check OSABI, unmatched passed over" --check --ignore-unmatched --input-mach x86_64 --output-osabi 9
check_run "check marks" --check --ignore-unmatched --mark IBT --mark BTI --unmark execstack
# The stack field in each format: a flag found and where it lies, and a
# mark that is absent.
grep -qE '^\./nomark\.o: (.*, )?execstack mark absent, wanted no; assemble with -Wa,--noexecstack or as --noexecstack, or link with -Wl,-z,noexecstack$' "$work/out.text" ||
    fail "the text report lacks the absent stack mark"
grep -qE '^\./xstack\.so: (.*, )?execstack yes -> no$' "$work/out.text" || fail "the text report lacks the shared object's flag"
python3 - "$work" <<'PY' || fail "the stack field in JSON or SARIF"
import json, sys
work = sys.argv[1]
records = {r.get('file'): r for r in map(json.loads, open(work + '/out.json'))}
def stack(name):  # the stack change and its place among the object's changes
    [(i, c)] = [(i, c) for i, c in enumerate(records[name]['changes']) if c['field'] == 'execstack']
    return c, i
assert stack('./nomark.o')[0] == {'field': 'execstack', 'old': None, 'new': 0, 'old_text': None, 'new_text': 'no',
                               'offset': None, 'size': 0}, records['./nomark.o']
results = {(r['locations'][0]['physicalLocation']['artifactLocation']['uri'], r['ruleId']): r
           for r in json.load(open(work + '/out.sarif'))['runs'][0]['results']}
# Under its own rule, with its own words alone.
assert results['./nomark.o', 'HQ1008']['message']['text'] == ('./nomark.o: would change: execstack mark absent, wanted no; '
                                                              'assemble with -Wa,--noexecstack or as --noexecstack, or link with -Wl,-z,noexecstack'), results['./nomark.o', 'HQ1008']
# The byte located holds the flag: SHF_EXECINSTR of the section, PF_X of
# the program header.
for name, bit in (('./xstack.o', 4), ('./xstack.so', 1)):
    c, i = stack(name)
    assert (c['field'], c['old'], c['new'], c['size']) == ('execstack', 1, 0, 1), c
    assert open(work + '/tree/' + name, 'rb').read()[c['offset']] & bit, (name, c)
    [location] = results[name, 'HQ1008']['locations']
    region = location['physicalLocation']['region']
    assert (region['byteOffset'], region['byteLength']) == (c['offset'], 1), (name, region)
PY
check_run "check unmarks" --check --unmark SHSTK --output-abiversion 1
# Member headers, alone and beside an ELF field in one run: each member is
# one record, its header fields first, a thin archive's own header located
# in the thin archive.
check_run "check deterministic" --check --ignore-unmatched --deterministic
check_run "check deterministic and OSABI" --check --ignore-unmatched --deterministic --output-osabi linux
grep -qFx './dated.a(a.o): ar_date 1797297468 -> 0, ar_mode 100644 -> 644, EI_OSABI none -> Linux' "$work/out.text" ||
    fail "deterministic: the member's line"
# A reference into another archive: each member header field says whose it is.
grep -qFx './dated-nested.a[./dated.a(a.o)]: ar_date (thin) 1797297468 -> 0, ar_mode (thin) 100644 -> 644, ar_date (nested) 1797297468 -> 0, ar_mode (nested) 100644 -> 644, EI_OSABI none -> Linux' "$work/out.text" ||
    fail "deterministic: the line of a reference into another archive"
python3 - "$work" <<'PY' || fail "deterministic: the thin archive's headers"
import json, sys
work = sys.argv[1]
records = [json.loads(line) for line in open(work + '/out.json')]
[thin] = [r for r in records if r.get('file') == './dated-thin.a' and r.get('member') == 'c.o']
assert [c['field'] for c in thin['changes'][:2]] == ['ar_date', 'ar_mode'], thin
assert all(c['in_thin_archive'] for c in thin['changes'][:2]), thin
[nested] = [r for r in records if r.get('file') == './dated-nested.a' and r.get('member', '').endswith('(a.o)')]
headers = [c for c in nested['changes'] if c['field'].startswith('ar_')]
# The thin archive's header, then the member's in the archive it points into.
assert [c.get('in_thin_archive', False) for c in headers] == [True, True, False, False], nested
# In SARIF each member's mode has a location in each archive, and the
# shared result counts the members, not the locations.
results = json.load(open(work + '/out.sarif'))['runs'][0]['results']
[modes] = [r for r in results if r['ruleId'] == 'HQ1012' and r['message']['text'].startswith('./dated-nested.a: ')]
assert modes['message']['text'] == './dated-nested.a: 2 members would change: ar_mode 100644 -> 644', modes['message']
assert [l['physicalLocation']['artifactLocation']['uri'] for l in modes['locations']] == [
    './dated-nested.a', './dated.a', './dated-nested.a', './dated.a'], modes['locations']
PY

# The README's tour tree, with its gates.
main_tree=$tree
tree=$work/tour
make_tour "$tree"
check_run "tour: OSABI" --check --ignore-unmatched --input-mach x86_64 --output-osabi FreeBSD
check_run "tour: ISA levels" --check --unmark x86-64-v3 --unmark x86-64-v4 --ignore-unmatched
check_run "tour: ISA levels and the stack" --check --unmark x86-64-v3,x86-64-v4,execstack --ignore-unmatched
grep -qFx './bin/app: x86 ISA needed x86-64-baseline|x86-64-v4 -> x86-64-baseline' "$work/out.text" ||
    fail "tour: the executable's ISA levels"
tree=$main_tree

run sarif --check --output-osabi linux; first=$(cat "$work/out.sarif")
run sarif --check --output-osabi linux
[[ $first == "$(cat "$work/out.sarif")" ]] || fail "two runs over the same tree give different SARIF logs"

# A write run: the bytes that changed are those the JSON lines locate, and
# hold the new values (little-endian here).
cp -a "$tree" "$work/before"
run sarif --check --output-osabi 9 --unmark SHSTK
cp "$work/out.sarif" "$work/before.sarif"
run json --output-osabi 9 --unmark SHSTK
python3 - "$work" <<'PY' || fail "a write run's JSON does not locate the bytes that changed"
import json, os, sys
work = sys.argv[1]
records = [json.loads(l) for l in open(work + '/out.json')][:-1]
located = {}
for r in records:
    holder = os.fsdecode(bytes.fromhex(r['file_hex'])) if 'file_hex' in r else r['file']
    # A thin member's bytes lie in its own file, or in the regular archive
    # its reference names.
    thin = 'member' in r and open(work + '/tree/' + r['file'], 'rb').read(8) == b'!<thin>\n'
    if thin:
        holder = r['member'].split('(')[0]
    # The line names that file when it is another.
    assert ('holder' in r) == thin, r
    assert not thin or os.path.normpath(r['holder']) == os.path.normpath(holder), r
    holder = os.path.normpath(holder)
    for c in r.get('changes', []):
        located.setdefault(holder, {}).update(
            {c['offset'] + i: (c['new'] >> (8 * i)) & 0xff for i in range(c['size'])})
for root, _, files in os.walk(work + '/tree'):
    for name in files:
        path = os.path.join(root, name)
        rel = os.path.relpath(path, work + '/tree')
        old = open(os.path.join(work, 'before', rel), 'rb').read()
        new = open(path, 'rb').read()
        diff = {i: new[i] for i in range(len(new)) if new[i] != old[i]}
        want = {o: v for o, v in located.get(rel, {}).items() if old[o] != v}
        assert diff == want, (rel, diff, want)
PY
# Each region of the check's SARIF log lies in the file its artifact names,
# thin members' own files and the archives references point into among
# them: before the write it held the old bytes, and after it the new.
python3 - "$work" <<'PY' || fail "a SARIF region does not hold its field's bytes in the file it names"
import json, os, sys, urllib.parse
work = sys.argv[1]
run = json.load(open(work + '/before.sarif'))['runs'][0]
root = urllib.parse.unquote(run['originalUriBaseIds']['%SRCROOT%']['uri'][len('file://'):])
assert os.path.samefile(root, work + '/tree'), root
others = set()
for result in run['results']:
    if result['ruleId'] == 'HQ2001':  # a failure's place is where its object starts
        continue
    for l in result['locations']:
        physical = l['physicalLocation']
        path = urllib.parse.unquote_to_bytes(physical['artifactLocation']['uri'])
        named = l['logicalLocations'][0]['fullyQualifiedName'] if 'logicalLocations' in l else None
        if named and not named.encode().startswith(path + b'[') and not named.encode().startswith(path + b'('):
            others.add(named)
        region = physical['region']
        at, size = region['byteOffset'], region['byteLength']
        old = open(os.path.join(work.encode(), b'before', path), 'rb').read()[at:at + size]
        new = open(os.path.join(work.encode(), b'tree', path), 'rb').read()[at:at + size]
        if result['ruleId'] == 'HQ1003':
            assert (old, new) == (b'\0', b'\x09'), (path, at, old, new)
        elif result['ruleId'] == 'HQ1005':
            bits = int.from_bytes(old, 'little')
            assert size == 4 and bits & 2 and int.from_bytes(new, 'little') == bits & ~2, (path, at, old, new)
        else:
            assert False, result
# Thin members, and members of the archives that references point into.
assert any(n.startswith('./thin.a[') for n in others) and any(n.startswith('./nested.a[') for n in others), others
PY

# Standard output and standard error into one pipe: a message comes out
# among the report's lines where its object stands, however much of the
# report is waiting to be written.
mkdir -p "$work/many"
for i in $(seq 1000 1599); do cp "$work/before/x86.o" "$work/many/$i.o"; done
cp "$tree/truncated.o" "$work/many/1300.o"
(cd "$work/many" && "$tool" --check --output-osabi linux $(ls) 2>&1 | cat) >"$work/merged"
{
    for i in $(seq 1000 1299); do echo "$i.o: EI_OSABI none -> Linux"; done
    echo "hexquill: Error: 1300.o: Failed to read ELF header"
    for i in $(seq 1301 1599); do echo "$i.o: EI_OSABI none -> Linux"; done
    echo "hexquill: 599 would change, 0 already as wanted, 0 passed over, 1 failed"
} >"$work/merged.expected"
diff "$work/merged.expected" "$work/merged" || fail "a message is out of place among the report's lines"

# Refused before any file is opened; accepted in any case and abbreviated.
out=$("$tool" --report=yaml --output-osabi 3 "$work/missing.o" 2>"$work/err"); status=$?
[[ $status == 1 && -z $out && $(cat "$work/err") == "hexquill: Error: Unknown report format: yaml (use text, json or sarif)" ]] ||
    fail "--report=yaml: status $status, stdout '$out', stderr '$(cat "$work/err")'"
cp "$tree/x86.o" "$work/one.o"
for spelling in --report=JSON --rep=Json --repo=json; do
    out=$("$tool" --check "$spelling" --output-osabi 3 "$work/one.o" 2>&1 | tail -1)
    [[ $out == '{"summary": {"changed": 1, "already as wanted": 0, "passed over": 0, "failed": 0}, "check": true, "status": 2}' ]] ||
        fail "$spelling: $out"
done
out=$("$tool" --check --rep --output-osabi 3 "$work/one.o" 2>&1 | tail -1)
[[ $out == "hexquill: 1 would change, 0 already as wanted, 0 passed over, 0 failed" ]] || fail "--rep: $out"

# Exact JSON lines for objects that fail or are passed over: a header that
# was read gives its fields whatever the outcome, and a member that was
# reached its offset.
exact=$work/exact
mkdir -p "$exact"
cc -c -fcf-protection=none "$tree/src/f.c" -o "$exact/x.o"  # x86-64, relocatable, OSABI 0, ABI version 0
cp "$exact/x.o" "$exact/v2.o"
printf '\2' | dd of="$exact/v2.o" bs=1 seek=6 conv=notrunc status=none  # EI_VERSION 2
printf 'plain text, not an object\n' >"$exact/notes.txt"
head -c 40 "$exact/x.o" >"$exact/cut.o"
summary_line() { printf '{"summary": {"changed": %d, "already as wanted": %d, "passed over": %d, "failed": %d}, "status": %d}' "$@"; }
# Under --check the summary says so: nothing it counts as changed was written.
check_summary_line() { printf '{"summary": {"changed": %d, "already as wanted": %d, "passed over": %d, "failed": %d}, "check": true, "status": %d}' "$@"; }
fields='"machine": {"value": 62, "name": "x86_64"}, "type": {"value": 1, "name": "rel"}, "osabi": {"value": 0, "name": "none"}, "abiversion": 0'
expect_json() {  # label, expected standard output, then the tool's arguments (run in $exact)
    local label=$1 want=$2; shift 2
    local got
    got=$(cd "$exact" && "$tool" --report=json "$@" 2>/dev/null)
    [[ $got == "$want" ]] || fail "$label: JSON lines differ"$'\n'"got:  $got"$'\n'"want: $want"
}
expect_json "an unmatched input condition" \
    '{"file": "x.o", "outcome": "failed", '"$fields"', "message": "x.o: Unmatched e_type: 1 is not 2"}'$'\n'"$(summary_line 0 0 0 1 1)" \
    --input-type exec --output-osabi 9 x.o
expect_json "the class the machine needs" \
    '{"file": "x.o", "outcome": "failed", '"$fields"', "message": "x.o: Unmatched input EI_CLASS: 2 is not 1"}'$'\n'"$(summary_line 0 0 0 1 1)" \
    --input-mach i386 --output-osabi 9 x.o
expect_json "passed over, and a file that is no ELF object" \
    '{"file": "x.o", "outcome": "passed over", '"$fields"', "changes": []}'$'\n''{"file": "notes.txt", "outcome": "passed over", "changes": []}'$'\n'"$(summary_line 0 0 2 0 0)" \
    --ignore-unmatched --input-type exec --output-osabi 9 x.o notes.txt
expect_json "another EI_VERSION, and headers not read" \
    '{"file": "v2.o", "outcome": "failed", '"$fields"', "message": "v2.o: Unsupported EI_VERSION: 2 is not 1"}'$'\n''{"file": "cut.o", "outcome": "failed", "message": "cut.o: Failed to read ELF header"}'$'\n'"$(summary_line 0 0 0 2 1)" \
    --output-osabi 9 v2.o cut.o
for archiver in ar llvm-ar; do
    # No index: notes.txt's data starts at 68, x.o's at 154.
    rm -f "$exact/t.a"
    (cd "$exact" && "$archiver" rcS t.a notes.txt x.o)
    expect_json "$archiver: members reached, one failing" \
        '{"file": "t.a", "member": "notes.txt", "member_offset": 68, "outcome": "failed", "message": "t.a(notes.txt): Failed to read ELF header"}'$'\n''{"file": "t.a", "member": "x.o", "member_offset": 154, "outcome": "would change", '"$fields"', "changes": [{"field": "EI_OSABI", "old": 0, "new": 9, "old_text": "none", "new_text": "FreeBSD", "offset": 161, "size": 1}]}'$'\n'"$(check_summary_line 1 0 0 1 1)" \
        --check --output-osabi 9 t.a
    expect_json "$archiver: members reached, failing a condition or passed over" \
        '{"file": "t.a", "member": "notes.txt", "member_offset": 68, "outcome": "passed over", "changes": []}'$'\n''{"file": "t.a", "member": "x.o", "member_offset": 154, "outcome": "passed over", '"$fields"', "changes": []}'$'\n'"$(check_summary_line 0 0 2 0 0)" \
        --check --ignore-unmatched --input-osabi 3 --output-osabi 9 t.a
    expect_json "$archiver: a member failing an input condition" \
        '{"file": "t.a", "member": "notes.txt", "member_offset": 68, "outcome": "failed", "message": "t.a(notes.txt): Failed to read ELF header"}'$'\n''{"file": "t.a", "member": "x.o", "member_offset": 154, "outcome": "failed", '"$fields"', "message": "t.a(x.o): Unmatched EI_OSABI: 0 is not 3"}'$'\n'"$(check_summary_line 0 0 0 2 1)" \
        --check --input-osabi 3 --output-osabi 9 t.a
done

# A thin archive's reference into a regular archive whose member header at
# the origin is damaged: named by that archive and the origin, in the
# messages, the JSON line and the SARIF result alike.
(cd "$exact" && ar rcS lib2.a x.o && ar rcT nt.a lib2.a)  # the reference is "/0:8"
printf 'XX' | dd of="$exact/lib2.a" bs=1 seek=66 conv=notrunc status=none
expect_json "a reference to a damaged member header" \
    '{"file": "nt.a", "member": "lib2.a(@8)", "outcome": "failed", "message": "nt.a[lib2.a(@8)]: failed to seek to archive member"}'$'\n'"$(summary_line 0 0 0 1 1)" \
    --output-osabi 9 nt.a
err=$(cd "$exact" && "$tool" --output-osabi 9 nt.a 2>&1 >/dev/null)
[[ $err == "hexquill: Error: lib2.a: did not find a valid archive header"$'\n'"hexquill: Error: nt.a[lib2.a(@8)]: failed to seek to archive member" ]] ||
    fail "a reference to a damaged member header: stderr '$err'"
(cd "$exact" && "$tool" --report=sarif --output-osabi 9 nt.a >"$work/nested.sarif" 2>/dev/null)
python3 - "$work/nested.sarif" <<'PY' || fail "a reference to a damaged member header in SARIF"
import json, sys
[result] = json.load(open(sys.argv[1]))['runs'][0]['results']
assert result['message']['text'] == 'nt.a[lib2.a(@8)]: failed to seek to archive member', result
[place] = result['locations'][0]['logicalLocations']
assert (place['name'], place['fullyQualifiedName']) == ('lib2.a(@8)', 'nt.a[lib2.a(@8)]'), place
PY

# A write that fails after another succeeded: a CET executable cut inside
# its property note, whose header the x86 feature options write first. The
# JSON line and the SARIF failure list the change written, and the file
# holds it.
printf 'int main(void) { return 0; }\n' >"$exact/main.c"
cc -fcf-protection=full "$exact/main.c" -o "$exact/cet"
readelf_tool=$(command -v llvm-readelf || echo /usr/lib/llvm-14/bin/llvm-readelf)
note=$("$readelf_tool" -SW "$exact/cet" | python3 -c "import sys; print([int(l.split()[4], 16) for l in sys.stdin if '.note.gnu.property' in l][0])")
head -c $((note + 20)) "$exact/cet" >"$exact/cut"
cp "$exact/cut" "$exact/cut2"
(cd "$exact" && "$tool" --report=sarif --output-osabi FreeBSD --disable-x86-feature shstk cut >"$work/cut.sarif" 2>/dev/null)
expect_json "a failure after a write" \
    '{"file": "cut2", "outcome": "failed", "machine": {"value": 62, "name": "x86_64"}, "type": {"value": 3, "name": "dyn"}, "osabi": {"value": 0, "name": "none"}, "abiversion": 0, "changes": [{"field": "EI_OSABI", "old": 0, "new": 9, "old_text": "none", "new_text": "FreeBSD", "offset": 7, "size": 1}], "message": "cut2: Invalid PT_NOTE segment"}'$'\n'"$(summary_line 0 0 0 1 1)" \
    --output-osabi FreeBSD --disable-x86-feature shstk cut2
python3 - "$work/cut.sarif" "$exact/cut" <<'PY' || fail "a failure after a write in SARIF"
import json, sys
[result] = json.load(open(sys.argv[1]))['runs'][0]['results']
assert result['ruleId'] == 'HQ2001', result
assert result['message']['text'] == 'cut: Invalid PT_NOTE segment; written before the failure: EI_OSABI none -> FreeBSD', result
assert open(sys.argv[2], 'rb').read()[7] == 9
PY

# A member whose size runs past the archive's end: its failure names it.
rm -f "$exact/short.a"
(cd "$exact" && ar rcS short.a x.o)
truncate -s -10 "$exact/short.a"
(cd "$exact" && "$tool" --check --report=sarif --output-osabi 9 short.a >"$work/short.sarif" 2>/dev/null)
python3 - "$work/short.sarif" <<'PY' || fail "a member past the archive's end is not named in SARIF"
import json, sys
results = json.load(open(sys.argv[1]))['runs'][0]['results']
[failure] = [r for r in results if r['ruleId'] == 'HQ2001']
assert failure['message']['text'] == 'short.a(x.o): member size runs past the end of the archive', failure
[location] = failure['locations']
assert location['physicalLocation']['artifactLocation']['uri'] == 'short.a', location
assert location['logicalLocations'] == [{'name': 'x.o', 'fullyQualifiedName': 'short.a(x.o)', 'kind': 'module'}], location
PY

# A listed name too long to open: its message shows its start, the text
# report is as before, and JSON and SARIF give the name whole (its hex too
# when it is not UTF-8).
python3 - "$exact" <<'PY'
import sys
names = [b'x.o', b'y' * 4095 + b'\xff', b'\xc3\xa9' * 3000]
open(sys.argv[1] + '/long-list', 'wb').write(b'\0'.join(names))
PY
(cd "$exact" && "$tool" --check --report=text --output-osabi 9 --files0-from=long-list >"$work/long.text" 2>"$work/long.err.text")
for f in json sarif; do
    (cd "$exact" && "$tool" --check --report=$f --output-osabi 9 --files0-from=long-list >"$work/long.$f" 2>"$work/long.err.$f")
    cmp -s "$work/long.err.text" "$work/long.err.$f" || fail "a name too long to open: standard error differs between text and $f"
done
python3 - "$work" <<'PY' || fail "a name too long to open is not whole in JSON or SARIF"
import json, sys
work = sys.argv[1]
first, second = b'y' * 4095 + b'\xff', '\u00e9' * 3000
err = open(work + '/long.err.text', 'rb').read()
assert err == (b"hexquill: Error: '" + b'y' * 64 + b"...': File name too long\n" +
               b"hexquill: Error: '" + '\u00e9'.encode() * 32 + b"...': File name too long\n"), err
assert open(work + '/long.text').read() == ('x.o: EI_OSABI none -> FreeBSD\n'
                                            'hexquill: 1 would change, 0 already as wanted, 0 passed over, 2 failed\n')
lines = open(work + '/long.json', encoding='utf-8').read().split('\n')
assert lines[1] == ('{"file": "' + 'y' * 4095 + '\ufffd", "file_hex": "' + first.hex() + '", "outcome": "failed", '
                    '"message": "\'' + 'y' * 64 + '...\': File name too long"}'), lines[1][-200:]
assert lines[2] == ('{"file": "' + second + '", "outcome": "failed", '
                    '"message": "\'' + '\u00e9' * 32 + '...\': File name too long"}'), lines[2][-200:]
results = json.load(open(work + '/long.sarif'))['runs'][0]['results']
uris = [r['locations'][0]['physicalLocation']['artifactLocation']['uri'] for r in results]
assert uris[1:] == ['y' * 4095 + '%FF', '%C3%A9' * 3000], [u[-20:] for u in uris]
PY

((failures == 0)) && echo "PASS" || exit 1
