# The SARIF log of a large run stays within what code scanning takes and
# shows: one run, so that the upload's rule (no two runs of a file with the
# same tool name, full name, version, semantic version, guid and
# automation id) holds; 25,000 results at most, 100 locations a result,
# and a gzip of at most 10 MB. Two runs of the tool: a regular archive of
# 100,000 members, whose members under one rule share results, and whose
# objects each have two problems; and a tree of 40,000 files, each its own
# result, more than the log holds. Each log passes the validator, says in
# its invocation what it grouped and left out, and every object is in it
# or counted as left out; each result's message counts its members, and
# each has its own fingerprint. The JSON summary counts every object. The
# tool's peak memory stays under 2 MiB.
# Usage: bash sarif_limits_test.sh <hexquill-binary> <source-dir> <build-dir>
set -u
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
validator=/opt/sarif-multitool/bin/sarif-multitool
for program in cc python3 gzip; do
    command -v "$program" >/dev/null 2>&1 ||
        { echo "FAIL: $program is not installed (run scripts/install-test-deps.sh)"; exit 1; }
done
[[ -x $validator ]] || { echo "FAIL: no SARIF validator at $validator (run scripts/install-test-deps.sh)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Tiny ELF64 headers (x86-64, relocatable, OSABI 0, no tables): the archive
# of 100,000 members, "m000000.o" on, and the tree of 40,000 files.
python3 - "$work" <<'PY'
import os, struct, sys
work = sys.argv[1]
obj = b'\x7fELF' + bytes([2, 1, 1, 0, 0]) + bytes(7) + struct.pack('<HHIQQQIHHHHHH', 1, 62, 1, 0, 0, 0, 0, 64, 0,
                                                                    0, 64, 0, 0)
with open(work + '/big.a', 'wb') as f:
    f.write(b'!<arch>\n')
    for i in range(100000):
        f.write(('m%06d.o/' % i).encode().ljust(16) + b'0'.ljust(12) + b'0'.ljust(6) + b'0'.ljust(6) +
                b'644'.ljust(8) + b'64'.ljust(10) + b'`\n' + obj)
os.mkdir(work + '/tree')
for i in range(40000):
    with open('%s/tree/%d.o' % (work, i), 'wb') as f:
        f.write(obj)
PY

# Runs the tool with the options given, in $work (or its tree), the log to
# $work/$label.sarif; its status and peak memory (KiB) to $work/$label.run.
# A small parent, so that its own pages do not count as the child's.
cat >"$work/peak.c" <<'C'
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
extern char **environ;
int main(int argc, char **argv)
{
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  int status;
  struct rusage usage;
  if (argc < 3 || posix_spawn(&pid, argv[2], &actions, NULL, argv + 2, environ) != 0 ||
      wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status))
    return 100;
  printf("%d %ld\n", WEXITSTATUS(status), usage.ru_maxrss);
  return 0;
}
C
cc -O2 -o "$work/peak" "$work/peak.c" || { echo "FAIL: cannot build the memory measure"; exit 1; }
run() {
    local label=$1 dir=$2; shift 2
    (cd "$dir" && "$work/peak" "$work/$label.sarif" "$tool" "$@" >"$work/$label.run" 2>"$work/$label.err")
}
run archive "$work" --check --report=sarif --output-osabi linux --mark IBT big.a
(cd "$work/tree" && printf '%s\0' *.o >../names)
run tree "$work/tree" --check --report=sarif --output-osabi linux --files0-from=../names
(cd "$work" && "$tool" --check --report=json --output-osabi linux --mark IBT big.a | tail -1 >archive.summary)

# The validator takes a while over each: both at once.
for label in archive tree; do
    "$validator" validate -o "$work/$label.validated" "$work/$label.sarif" >"$work/$label.validator" 2>&1 &
done
wait

# The memory measure means nothing for a sanitizer build or an emulated one.
measure_memory=1
if ! head -c 4 "$tool" | grep -q $'\x7fELF' || grep -q __asan_init "$tool" || grep -q __tsan_init "$tool"; then
    measure_memory=0
fi
for label in archive tree; do
    read -r status rss <"$work/$label.run"
    [[ $status == 2 ]] || fail "$label: status $status, not 2"
    [[ -s $work/$label.err ]] && fail "$label: standard error: $(head -3 "$work/$label.err")"
    if ((measure_memory)) && ((rss >= 2048)); then fail "$label: peak RSS $rss KiB, not under 2 MiB"; fi
    # The tool has no web page to name as its informationUri.
    if grep -E ': (error|warning) ' "$work/$label.validator" |
        grep -vE ": warning SARIF2005: runs\[[0-9]+\]\.tool\.driver: The tool 'hexquill' does not provide 'informationUri'\."; then
        fail "$label: the SARIF validator reports errors or warnings"
    fi
    gzipped=$(gzip -c "$work/$label.sarif" | wc -c)
    ((gzipped <= 10000000)) || fail "$label: $gzipped bytes gzipped, over 10 MB"
done
[[ $(cat "$work/archive.summary") == '{"summary": {"changed": 100000, "already as wanted": 0, "passed over": 0, "failed": 0}, "check": true, "status": 2}' ]] ||
    fail "the JSON summary does not count every member: $(cat "$work/archive.summary")"

python3 - "$work" <<'PY' || fail "a log passes code scanning's limits, or does not account for every object"
import json, re, sys
work = sys.argv[1]
def check(label, rules, objects, start, size):
    log = json.load(open(f'{work}/{label}.sarif'))
    runs = log['runs']
    # The upload's rule: no two runs with the same keys.
    def keys(run):
        driver = run['tool']['driver']
        return tuple(driver.get(k) for k in ('name', 'fullName', 'version', 'semanticVersion', 'guid')) + (
            run.get('automationDetails', {}).get('id'),)
    assert len({keys(r) for r in runs}) == len(runs), [keys(r) for r in runs]
    assert len(runs) == 1, len(runs)
    results = runs[0]['results']
    assert len(results) <= 25000, len(results)
    assert all(1 <= len(r['locations']) <= 100 for r in results)
    hashes = [r['partialFingerprints']['primaryLocationLineHash'] for r in results]
    assert all(re.fullmatch(r'[0-9a-f]{16}:1', h) for h in hashes), hashes[:3]
    assert len(set(hashes)) == len(results), 'two results share a fingerprint'
    notes = [n['message']['text'] for n in runs[0]['invocations'][0].get('toolExecutionNotifications', [])]
    # Every object under each rule is located once, at its own bytes, or
    # counted as left out.
    seen = {rule: set() for rule in rules}
    for r in results:
        for l in r['locations']:
            i = int(l['logicalLocations'][0]['name'][1:7]) if 'logicalLocations' in l else int(
                l['physicalLocation']['artifactLocation']['uri'].split('.')[0])
            region = l['physicalLocation']['region']
            assert (region['byteOffset'], region['byteLength']) == (start(i) + rules[r['ruleId']][0],
                                                                    rules[r['ruleId']][1]), (r['ruleId'], i, region)
            assert i not in seen[r['ruleId']], (r['ruleId'], i)
            seen[r['ruleId']].add(i)
    located = sum(len(s) for s in seen.values())
    assert all(s <= set(range(objects)) for s in seen.values())
    left = [n for n in notes if 'left out' in n]
    if located < objects * len(rules):
        [left] = left
        m = re.match(r'(\d+) results? \((\d+) locations?\) are left out: the log holds at most 25000 results and '
                     r'9500000 bytes\. The exit status and the text and JSON reports count every object\.$', left)
        assert m, left
        assert int(m.group(2)) == objects * len(rules) - located, (left, located)
    else:
        assert not left, notes
    grouped = [r for r in results if len(r['locations']) > 1]
    group_notes = [n for n in notes if 'group the members' in n or 'groups the members' in n]
    if grouped:
        assert group_notes == ['%d results group the members of one archive under one rule, up to 100 locations '
                               'each (%d members in all).' % (len(grouped), sum(len(r['locations']) for r in grouped))], notes
    else:
        assert not group_notes, notes
    # One location per member here: the message counts as many.
    for r in grouped:
        assert re.match(r'big\.a: %d members would change: ' % len(r['locations']), r['message']['text']), r['message']
    return runs, results, located
# Members: EI_OSABI at byte 7 of each; no x86 feature property, located at
# the member's start.
runs, results, located = check('archive', {'HQ1003': (7, 1), 'HQ1005': (0, 0)}, 100000, lambda i: 8 + 124 * i + 60, 0)
assert len(results) < 5000, 'the members share results'
assert located > 30000, located
runs, results, located = check('tree', {'HQ1003': (7, 1)}, 40000, lambda i: 0, 0)
# The results' limit, not the bytes', ends this one.
assert len(results) == located == 25000, (len(results), located)
PY

((failures == 0)) && echo "PASS" || exit 1
