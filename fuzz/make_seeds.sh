#!/usr/bin/env bash
# Rebuilds the seed corpora under fuzz/corpus/ from real artefacts: clang
# objects for four targets, ar archives (regular, thin, thin into regular)
# and CET executables. Each seed is a few control bytes (see the target)
# followed by the artefact, or parts joined by "#HQPART#".
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sep='#HQPART#'

echo 'int f(int a) { return a + 1; }' > f.c
echo 'int g(int a) { return a * 3; }' > g.c
echo 'void _start(void) { for (;;) ; }' > s.c
for t in x86_64-linux-gnu i386-linux-gnu powerpc64-linux-gnu s390x-linux-gnu; do
  clang --target=$t -Os -c f.c -o f-$t.o
done
clang --target=x86_64-linux-gnu -Os -c g.c -o g.o
cet="-Os -fcf-protection=full -nostdlib -static -fuse-ld=lld -Wl,-z,force-ibt -Wl,-z,shstk -Wl,-e,_start -Wl,--build-id=none -Wl,-z,norelro"
clang --target=x86_64-linux-gnu $cet s.c -o cet64
clang --target=i386-linux-gnu $cet s.c -o cet32
clang --target=x86_64-linux-gnu -Os -nostdlib -static -fuse-ld=lld -Wl,-e,_start -Wl,--build-id=none -Wl,-z,norelro s.c -o plain64
clang --target=aarch64-linux-gnu -Os -mbranch-protection=standard -c f.c -o bti.o
gcc -Os -c -mneeded -march=x86-64-v3 f.c -o v3.o
gcc -Os -m32 -c -fcf-protection=full f.c -o cet32.o
gcc -Os -nostdlib -static -Wl,-e,f -Wl,-z,x86-64-v4 -Wl,--build-id=none f.c -o v4
printf '\t.text\n\t.globl f\nf:\n\tret\n\t.section .note.gnu.property,"a",%%note\n\t.p2align 3\n\t.word 4, 16, 5\n\t.asciz "GNU"\n\t.word 0xc0000000, 4, 5, 0\n' > gcs.s
clang --target=aarch64-linux-gnu -c gcs.s -o gcs.o
printf '\t.data\n\t.long 1\n\t.section .note.GNU-stack,"x",@progbits\n' > xstack.s
clang --target=s390x-linux-gnu -c xstack.s -o xstack-s390x.o
clang --target=i386-linux-gnu -c xstack.s -o xstack-i386.o
clang --target=powerpc64-linux-gnu -fPIC -c f.c -o f-pic-ppc64.o
ld.lld -shared -z execstack f-pic-ppc64.o -o xstack-ppc64.so
cp f-x86_64-linux-gnu.o a.o
cp f-s390x-linux-gnu.o b.o
ar rc reg.a a.o b.o
ar rcS noindex.a a.o
ar rcT thin.a a.o b.o
cp reg.a nest.a
ar rcT nested.a nest.a
cp a.o averyveryverylongmembername.o
ar rc long.a averyveryverylongmembername.o b.o
# Names kept at the start of the member data, with a __.SYMDEF index.
llvm-ar --format=bsd rc bsd.a averyveryverylongmembername.o b.o
llvm-ar --format=darwin rc darwin.a a.o b.o

printf 'extern void *__memcpy_chk(void *, const void *, unsigned long, unsigned long);\nextern int use(char *);\nint h(const char *s, unsigned long n) { char b[32]; __memcpy_chk(b, s, n, sizeof b); return use(b); }\n' > h.c
hard="-Os -fPIC -fstack-protector-strong -nostdlib -shared -fuse-ld=lld -Wl,--build-id=none"
clang --target=x86_64-linux-gnu $hard -Wl,-z,relro,-z,now -Wl,-rpath,/opt/x h.c -o hard64.so
clang --target=i386-linux-gnu $hard -Wl,-z,norelro -Wl,-rpath,/opt/y,--disable-new-dtags h.c -o hard32.so
clang --target=powerpc64-linux-gnu $hard -Wl,-z,relro,-z,lazy h.c -o hard-ppc64.so
clang --target=x86_64-linux-gnu -Os -fstack-protector-strong -c h.c -o hard.o
printf 'int main(void) { return 0; }\n' > m.c
gcc -Os -Wl,--build-id=none m.c -o dyn-exe

rm -rf "$out"
mkdir -p "$out"/{elf_header,x86_feature,program_property,stack_mark,archive_walk,options,response_files,object_edit,hardening}

# elf_header: which, machines, types, out/in OSABI, out/in ABI version, start.
printf '\x04\x00\x00\x09\x00\x00\x00\x00' | cat - f-x86_64-linux-gnu.o > "$out/elf_header/osabi-x86_64"
printf '\x13\x13\x00\x00\x00\x00\x00\x00' | cat - f-i386-linux-gnu.o > "$out/elf_header/mach-i386"
printf '\x2e\x00\x05\x00\x00\x07\x00\x00' | cat - f-powerpc64-linux-gnu.o > "$out/elf_header/type-ppc64"
printf '\xff\x33\x05\x03\x03\x00\x00\x00' | cat - f-s390x-linux-gnu.o > "$out/elf_header/all-s390x"

# x86_feature: mode (16: read the header), features (enable | disable << 4),
# e_phoff, e_phnum (used when the header is not read).
printf '\x10\x20\x00\x00\x00' | cat - cet64 > "$out/x86_feature/disable-shstk-64"
printf '\x10\x01\x00\x00\x00' | cat - cet32 > "$out/x86_feature/enable-ibt-32"
printf '\x10\x0c\x00\x00\x00' | cat - plain64 > "$out/x86_feature/no-property"
printf '\x01\x30\x40\x00\x04' | cat - cet64 > "$out/x86_feature/given-header-64"

# program_property: kinds (first row's property: kinds % 3, second's:
# kinds / 3 % 3), each row's bits (set | clear << 4), bytes after the object
# (a member's limit).
printf '\x02\x20\x00\x00' | cat - bti.o > "$out/program_property/unmark-pac-aarch64"
printf '\x01\x08\x10\x00' | cat - v3.o > "$out/program_property/mark-v4-and-ibt-rel"
printf '\x01\x80\x00\x00' | cat - v4 > "$out/program_property/unmark-v4-exe"
printf '\x05\x04\x01\x00' | cat - gcs.o > "$out/program_property/gcs-sections"
{ printf '\x00\x10\x00\x10'; cat cet32.o; head -c 16 /dev/zero; } > "$out/program_property/cet32-member"

# stack_mark: set (1) or clear (0), bytes after the object (a member's
# limit), check only (1).
printf '\x00\x00\x00' | cat - xstack-s390x.o > "$out/stack_mark/unmark-s390x-rel"
printf '\x00\x00\x01' | cat - xstack-ppc64.so > "$out/stack_mark/check-unmark-ppc64-dyn"
printf '\x01\x00\x00' | cat - v4 > "$out/stack_mark/mark-exe"
printf '\x00\x00\x00' | cat - plain64 > "$out/stack_mark/unmark-exe"
{ printf '\x00\x10\x00'; cat xstack-i386.o; head -c 16 /dev/zero; } > "$out/stack_mark/unmark-i386-member"
printf '\x00\x00\x00' | cat - f-x86_64-linux-gnu.o > "$out/stack_mark/unmark-rel-without-mark"

# archive_walk: kind (1 thin, 2 in a subdirectory), which, machines, types,
# OSABI, ABI version; then the archive body and nest.a, a.o, b.o, c.o.
body() { tail -c +9 "$1"; }
{ printf '\x00\x04\x00\x00\x09\x00'; body reg.a; } > "$out/archive_walk/regular"
{ printf '\x00\x0c\x00\x00\x03\x02'; body long.a; } > "$out/archive_walk/long-names"
{ printf '\x00\x02\x00\x01\x00\x00'; body noindex.a; } > "$out/archive_walk/no-index"
{ printf '\x00\x04\x00\x00\x09\x00'; body bsd.a; } > "$out/archive_walk/bsd-names"
{ printf '\x00\x04\x00\x00\x09\x00'; body darwin.a; } > "$out/archive_walk/darwin-names"
{ printf '\x01\x04\x00\x00\x09\x00'; body thin.a; printf "$sep"; printf "$sep"; cat a.o; printf "$sep"; cat b.o; } > "$out/archive_walk/thin"
{ printf '\x03\x01\x00\x00\x00\x00'; body nested.a; printf "$sep"; cat nest.a; } > "$out/archive_walk/nested"

# options: opterr and POSIX-order bits, then NUL-separated arguments.
printf '\x01--output-osabi\0FreeBSD\0a.o\0--input-m\0i386\0--\0-x.o' > "$out/options/mixed"
printf '\x03a.o\0--output-mach=x86-64\0b.o' > "$out/options/posix"
printf '\x01-hv\0--in=x\0--enable-x86-feature\0ibt\0--disable-x86-feature\0SHSTK' > "$out/options/short-and-ambiguous"
printf '\x00--output-abiversion\x000x10\0--output-type\0exec\0--input-osabi\0linux\0f' > "$out/options/values"

# object_edit: mode (1: a member after prefix bytes, 2: cut before the
# tail bytes), prefix, tail, five bytes of option bits (bit n of byte k:
# row 8k+n of the target's pool); then the image (prefix, object, tail).
oe() { printf "$1" | cat - "$2"; }
oe '\x00\x00\x00\x01\x00\x80\x00\x00' cet64 > "$out/object_edit/osabi-and-disable-shstk-exe"
oe '\x00\x00\x00\x00\x01\x10\x00\x00' cet32 > "$out/object_edit/enable-ibt-and-type-none-exe32"
oe '\x00\x00\x00\x02\x00\x00\xc0\x00' v3.o > "$out/object_edit/mark-v2-unmark-v4-osabi-rel"
oe '\x00\x00\x00\x01\x00\x00\x00\x46' bti.o > "$out/object_edit/check-pac-bti-osabi-aarch64"
oe '\x00\x00\x00\x20\x80\x00\x00\x80' f-s390x-linux-gnu.o > "$out/object_edit/ignore-unmatched-mach-s390x"
oe '\x00\x00\x00\x01\x00\x00\x04\x00' plain64 > "$out/object_edit/mark-absent-ibt-exe"
oe '\x00\x00\x00\x00\x00\x00\x08\x20' xstack-i386.o > "$out/object_edit/unmark-execstack-and-ibt-rel"
oe '\x01\x00\x00\x00\x00\x00\x10\x20' cet32.o > "$out/object_edit/mark-shstk-unmark-execstack-member"
{ printf '\x03\x08\x10\x00\x00\x02\x00\x20'; head -c 8 /dev/zero; cat xstack-i386.o; head -c 16 /dev/zero; } \
  > "$out/object_edit/unmark-execstack-abiversion-member"

# hardening: bytes after the object (a member's limit), the stack mark
# (1: executable); then the image.
printf '\x00\x00' | cat - hard64.so > "$out/hardening/full-relro-runpath-64"
printf '\x00\x01' | cat - hard32.so > "$out/hardening/norelro-rpath-32"
printf '\x00\x00' | cat - hard-ppc64.so > "$out/hardening/lazy-big-endian"
{ printf '\x10\x00'; cat hard.o; head -c 16 /dev/zero; } > "$out/hardening/protected-member"
printf '\x00\x00' | cat - dyn-exe > "$out/hardening/linked-program"

# response_files: arguments, then r0 to r3.
printf "@r0\0x\0@r1${sep}a 'b c' \"d\\\\\"e\" @r2${sep}@r2 z${sep}  \n${sep}@r3" > "$out/response_files/nested"
printf "@missing\0@\0@dir${sep}x" > "$out/response_files/directory"
printf "y\0@r0${sep}@r0" > "$out/response_files/self"
