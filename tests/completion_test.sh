# Drives the completion of each shell through the real shell and checks the
# exact candidates, one table of cases for all three:
# - bash: the function is called the way bash does (COMP_WORDS, COMP_CWORD);
# - zsh: the function is called with words and CURRENT set, and compadd is a
#   shell function that prints the candidates it is given (the completion
#   adds candidates with compadd alone, so this is all it does in a widget);
# - fish: `complete -C LINE`, fish's own way to list what it would offer.
# Usage: bash completion_test.sh <hexquill-binary> <source-dir> <build-dir>
set -u
source_dir=$2
script=$source_dir/docs/hexquill.bash-completion
zsh_script=$source_dir/docs/hexquill.zsh-completion
fish_script=$source_dir/docs/hexquill.fish
failures=0

for shell in bash zsh fish; do
    command -v "$shell" >/dev/null 2>&1 || {
        echo "FAIL: $shell is not installed (run scripts/install-test-deps.sh)"
        exit 1
    }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/objs"
: >"$work/alpha.o"
: >"$work/alpine.a"
: >"$work/objs/x.o"
: >"$work/-x.o"

# The zsh function is autoloaded from a directory, as zsh finds it installed.
mkdir -p "$work/zsh"
cp "$zsh_script" "$work/zsh/_hexquill"

# complete_raw SHELL WORD... : what the shell offers, one candidate a line;
# zsh and fish give "candidate<TAB>description" where they describe it.
complete_raw() {
    local shell=$1
    shift
    case $shell in
        bash)
            bash --norc --noprofile -c '
                source "$1"
                shift
                COMP_WORDS=("$@")
                COMP_CWORD=$(($# - 1))
                COMP_LINE="$*"
                COMP_POINT=${#COMP_LINE}
                _hexquill
                printf "%s\n" "${COMPREPLY[@]}"
            ' completion "$script" "$@" 2>&1 ;;
        zsh)
            # The stub takes the description from what -d would show, which
            # must read "candidate -- description" as zsh lists them.
            zsh -f -c '
                fpath=("$1" $fpath)
                autoload -Uz _hexquill
                shift
                compadd() {
                    setopt localoptions extendedglob
                    local display_name= i=1 j
                    while ((i <= $#)); do
                        case ${argv[i]} in
                            (--) break ;;
                            (-d) display_name=${argv[i + 1]}; ((i++)) ;;
                            (-M) ((i++)) ;;
                        esac
                        ((i++))
                    done
                    local -a cands=("${(@)argv[i + 1,-1]}") display
                    [[ -n $display_name ]] && display=("${(@P)display_name}")
                    for ((j = 1; j <= $#cands; j++)); do
                        if [[ -z $display_name ]]; then
                            print -r -- "$cands[j]"
                        elif [[ $display[j] == "$cands[j]"(" ")#" -- "* ]]; then
                            printf "%s\t%s\n" "$cands[j]" "${display[j]#*" -- "}"
                        else
                            printf "%s\tBAD DISPLAY [%s]\n" "$cands[j]" "$display[j]"
                        fi
                    done
                }
                words=("$@")
                CURRENT=$#words
                _hexquill
            ' completion "$work/zsh" "$@" 2>&1 ;;
        fish)
            # The line as typed: an empty last word is a trailing blank.
            fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$fish_script" "$*" 2>&1 ;;
    esac
}

# complete_in SHELL WORD... : the candidates, sorted, on one line.
complete_in() {
    complete_raw "$@" | cut -f 1 | LC_ALL=C sort | tr "\n" " "
}

# check EXPECTED WORD... : the last WORD is the one being completed; every
# shell must offer exactly EXPECTED. check_bash: bash alone, for words that
# only bash splits at '='.
check_in() {
    local shell=$1 expected=$2
    shift 2
    local got
    got=$(cd "$work" && complete_in "$shell" "$@")
    got=${got% }
    if [[ $got != "$expected" ]]; then
        echo "FAIL: $shell completing [$*]"
        echo "  expected: [$expected]"
        echo "  got:      [$got]"
        failures=$((failures + 1))
    fi
}
check() {
    local shell
    for shell in bash zsh fish; do
        check_in "$shell" "$@"
    done
}
check_bash() {
    check_in bash "$@"
}
# check_described EXPECTED WORD... : zsh and fish must offer exactly the
# "candidate<TAB>description" lines of EXPECTED, in any order.
check_described() {
    local expected shell got
    expected=$(printf '%s\n' "$1" | LC_ALL=C sort)
    shift
    for shell in zsh fish; do
        got=$(cd "$work" && complete_raw "$shell" "$@" | LC_ALL=C sort)
        if [[ $got != "$expected" ]]; then
            echo "FAIL: $shell describing [$*]"
            diff <(echo "$expected") <(echo "$got") | sed 's/^/  /'
            failures=$((failures + 1))
        fi
    done
}

# Each option of the tool's --help with its help line, "option<TAB>line",
# for both names of "-h --help". The line is at column 31 of the option's
# row, or of the next row when the option and its argument fill the column.
option_help=$("$1" --help | awk '
    function emit(names, text,    n, f, i) {
        n = split(names, f, " ")
        for (i = 1; i <= n; i++)
            if (f[i] ~ /^-/) { sub(/\[=.*/, "", f[i]); print f[i] "\t" text }
    }
    pending != "" { emit(pending, substr($0, 31)); pending = ""; next }
    /^  -/ {
        if (substr($0, 30, 1) == " " && substr($0, 31, 1) != " " && length($0) > 30)
            emit(substr($0, 1, 30), substr($0, 31))
        else
            pending = $1
    }')
# The lines of option_help for the options given.
help_of() {
    local opt
    for opt in "$@"; do
        grep -- "^$opt	" <<<"$option_help"
    done
}
# The keyword table NAME of the tool's sources as "keyword<TAB>number" lines;
# a value named by a constant of src/elf/machines.h or src/elf/elf_header.h
# is given as its number.
keyword_table() {
    awk -v start=" $1[[][]] = [{]" '$0 ~ start { on = 1 } on { print } on && /};/ { exit }' \
        "$source_dir/src/elf/header_keywords.h" |
        grep -o '{"[^"]*", *[0-9A-Za-z_]*}' | sed 's/{"\([^"]*\)", *\([0-9A-Za-z_]*\)}/\1\t\2/' |
        awk -F'\t' -v OFS='\t' '
            FILENAME != "-" { if ($0 ~ /^constexpr unsigned E[MT]_/) { split($0, w, /[ =;]+/); em[w[3]] = w[4] } next }
            $2 in em { $2 = em[$2] } { print }' "$source_dir/src/elf/machines.h" "$source_dir/src/elf/elf_header.h" -
}

all_long="--check --deterministic --disable-x86-feature --enable-x86-feature --files0-from --help --ignore-unmatched --input-abiversion --input-mach --input-osabi --input-type --jobs --mark --output-abiversion --output-mach --output-osabi --output-type --report --require --unmark --version"
machines="aarch64 altera_nios2 amd64 amdgpu arc arc_compact arc_compact2 arm arm64 armel armhf avr
blackfin bpf cris csky cuda hexagon hppa i386 i586 i686 ia64 iamcu k1om l1om loongarch loongarch64
m32r m68k m88k microblaze mips mips64 mips64el mipsel mn10300 msp430 none openrisc parisc powerpc
powerpc64 powerpc64le ppc ppc64 ppc64el ppc64le riscv riscv32 riscv64 s390 s390x sh sh4 sparc
sparc32plus sparc64 sparcv9 spu ti_c6000 tilegx tilepro tricore v850 vax ve x86-64 x86_64 xtensa z80"
machines=$(echo $machines)  # one line, as the checks compare it
types="dyn exec none rel"
osabis="AIX AMDGPU_HSA AMDGPU_MESA3D AMDGPU_PAL ARM ARM_AEABI AROS C6000_ELFABI C6000_LINUX CloudABI
FenixOS FreeBSD HPUX Irix Linux Modesto NSK NetBSD OVU OpenBSD OpenVMS OpenVOS SYSV Solaris TRU64 none
standalone"
osabis=$(echo $osabis)
features="ibt lam_u48 lam_u57 shstk"
properties="BTI GCS IBT LAM_U48 LAM_U57 PAC SHSTK execstack x86-64-baseline x86-64-v2 x86-64-v3 x86-64-v4"
# The names of the table of marks, each once: a row added there must be
# offered too.
table_names=$(awk '/ property_bit_names[[][]] = [{]/ { on = 1 } on { print } on && /^};/ { exit }' \
        "$source_dir/src/elf/property_names.h" |
    grep -oE '^ *[{]"[^"]*",' | sed 's/.*{"\([^"]*\)".*/\1/' | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//')
if [[ $table_names != "$properties" ]]; then
    echo "FAIL: the names of src/elf/property_names.h [$table_names] are not the names completed [$properties]"
    failures=$((failures + 1))
fi

requirements="bindnow canary fortify_source nx pie relro rpath runpath rwx symbols textrel"
# The names --require takes: those of the hardening rule table that a
# requirement can name (the counts have none).
rule_names=$(awk '/ hardening_rules[[]hardening_key_count[]] = [{]/ { on = 1 } on { print } on && /^};/ { exit }' \
        "$source_dir/src/elf/hardening_rules.h" |
    grep -oE '\{hardening_key::[a-z_]+, "[^"]*", value_kind::[a-z_]+, "' | sed 's/.*, "\([^"]*\)", value_kind.*/\1/' |
    LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//')
if [[ $rule_names != "$requirements" ]]; then
    echo "FAIL: the names of src/elf/hardening_rules.h [$rule_names] are not the names completed [$requirements]"
    failures=$((failures + 1))
fi

# Options.
check "$all_long" hexquill --
check "$all_long -h -j -v" hexquill -
check "--input-abiversion --input-mach --input-osabi --input-type" hexquill --in
check "--output-osabi" hexquill --output-os
check "" hexquill --nothing
# Every option of --help, and nothing else.
check "$(cut -f 1 <<<"$option_help" | LC_ALL=C sort | tr "\n" " " | sed 's/ $//')" hexquill -
# The options without a value, by their shortest prefixes; "--i" is ambiguous.
check "--ignore-unmatched --input-abiversion --input-mach --input-osabi --input-type" hexquill --i
check "--ignore-unmatched" hexquill --ig
# --r and --re name --report, as they did before --require came: both are
# offered, and what follows them completes as --report's value.
check "--report --require" hexquill --r
check "--report --require" hexquill --re
check "--report" hexquill --rep
check "--require" hexquill --req
check "--check" hexquill --c

# Keywords after each option, also after an abbreviated option.
check "$machines" hexquill --input-mach ""
check "$machines" hexquill --output-mach ""
check "x86-64 x86_64 xtensa" hexquill --output-mach x
check "x86-64 x86_64" hexquill --output-mach X8
check "aarch64 altera_nios2 amd64 amdgpu arc arc_compact arc_compact2 arm arm64 armel armhf avr" \
    hexquill --output-mach a
check "riscv riscv32 riscv64" hexquill --output-mach RISC
check "s390 s390x" hexquill --input-mach s3
check "arc_compact arc_compact2" hexquill --input-m ARC_
check "--output-mach=ppc --output-mach=ppc64 --output-mach=ppc64el --output-mach=ppc64le" hexquill --output-mach=PP
check "" hexquill --output-mach 6
# The workers are a number, after either name; a file comes after it.
check "" hexquill -j ""
check "" hexquill --jobs ""
check "alpha.o alpine.a" hexquill -j 4 al
check "" hexquill --output-osabi 9
check "$types" hexquill --input-type ""
check "$types" hexquill --output-type ""
check "$osabis" hexquill --input-osabi ""
check "$osabis" hexquill --output-osabi ""
check "FenixOS FreeBSD" hexquill --output-osabi F
check "FreeBSD" hexquill --output-osabi free
check "OVU OpenBSD OpenVMS OpenVOS" hexquill --output-osabi o
check "standalone" hexquill --output-osabi ST
check "ARM ARM_AEABI" hexquill --input-osabi arm
check "$features" hexquill --enable-x86-feature ""
check "$features" hexquill --disable-x86-feature ""
check "lam_u48 lam_u57" hexquill --disable-x86-feature LAM
check "$requirements" hexquill --require ""
check "relro rpath runpath rwx" hexquill --req r
check "relro,pie" hexquill --require relro,p
check "--require=canary,nx" hexquill --require=canary,n
# A name already in the list is not offered again, whatever its value.
check "$(printf 'pie,%s ' $requirements | sed 's/ pie,pie//; s/ $//')" hexquill --require pie,
check "relro=full,pie,rpath relro=full,pie,runpath relro=full,pie,rwx" hexquill --require relro=full,pie,r
check "--r=json --r=sarif --r=text" hexquill --r=
check "$properties" hexquill --mark ""
check "$properties" hexquill --unm ""
check "x86-64-baseline x86-64-v2 x86-64-v3 x86-64-v4" hexquill --unmark X86
check "--mark=PAC" hexquill --mark=p
# A list of names goes on after its last comma, joined to the option or not,
# and offers only the names not yet in it: compared without regard to case,
# an ISA level also in the machine's spelling, as the tool compares them.
check "IBT,SHSTK" hexquill --mark IBT,SH
# others_after LEAD NAME... : each name completed but those given, after LEAD.
others_after() {
    local lead=$1 name out=
    shift
    for name in $properties; do
        [[ " $* " == *" $name "* ]] || out+="$lead$name "
    done
    echo "${out% }"
}
check "$(others_after IBT, IBT)" hexquill --mark IBT,
check "$(others_after IBT,SHSTK, IBT SHSTK)" hexquill --mark IBT,SHSTK,
check "$(others_after execstack,Bti, execstack BTI)" hexquill --unmark execstack,Bti,
check "ibt,x86-64-v2,x86-64-baseline ibt,x86-64-v2,x86-64-v3 ibt,x86-64-v2,x86-64-v4" \
    hexquill --unm ibt,x86-64-v2,X86
check "x86_64-v3,x86-64-baseline x86_64-v3,x86-64-v2 x86_64-v3,x86-64-v4" hexquill --unmark x86_64-v3,x86
check "" hexquill --mark ibt,IB
check "--mark=BTI,PAC" hexquill --mark=BTI,p
check "" hexquill --mark=PAC,p
check "--unmark=execstack,GCS" hexquill --unmark=execstack,G
check "" hexquill --mark IBT,nothing
# Only names take lists: a comma in another option's value is no list.
check "" hexquill --output-mach x86_64,i
check "--mark" hexquill --m
check "$machines" hexquill --output-m ""
check "$osabis" hexquill --output-o ""
check "" hexquill --output-abiversion ""
check "" hexquill --input-abiversion 1

# "--opt=value" kept in one word, and (bash only) split at '=' the way bash
# splits it.
check "--output-type=dyn" hexquill --output-type=d
check "--input-mach=i386 --input-mach=i586 --input-mach=i686 --input-mach=ia64 --input-mach=iamcu" \
    hexquill --input-mach=i
check "--input-mach=aarch64" hexquill --input-mach=AA
check_bash "$types" hexquill --output-type = ""
check_bash "exec" hexquill --output-type = e
check_bash "$machines" hexquill --input-mach =

# File names otherwise: after a complete option value, after a flag, after "--",
# and after '@' for response files.
check "alpha.o alpine.a" hexquill --output-osabi FreeBSD al
check "alpha.o alpine.a" hexquill --help al
check "objs/x.o" hexquill --output-type rel objs/
check "alpha.o alpine.a" hexquill -- al
check "--input-mach" hexquill --output-mach i386 --input-m
check "-x.o" hexquill -- -x
check "@alpha.o @alpine.a" hexquill @al
# The list of --files0-from is a file, whole or abbreviated, joined or not,
# and the word after it a file again.
check "alpha.o alpine.a" hexquill --files0-from al
check "alpha.o alpine.a" hexquill --f al
check "objs/x.o" hexquill --output-type rel --files0-from objs/
check "--files0-from=alpha.o --files0-from=alpine.a" hexquill --files0-from=al
check "--fi=alpha.o --fi=alpine.a" hexquill --fi=al
check "alpha.o alpine.a" hexquill --files0-from list al
check "--files0-from" hexquill --f
# A value that looks like an option is still a value: the word after it is a file.
check "alpha.o alpine.a" hexquill --input-mach --output-mach al

# The options without a value, whole or abbreviated, take none: the next
# word is an option or a file, never a keyword. The prefixes taken before
# them keep naming the same options.
for flag in --ignore-unmatched --ig --report --r --check --c --help --h --version --v; do
    check "alpha.o alpine.a" hexquill $flag al
    check "$all_long" hexquill $flag --
    check "$machines" hexquill $flag --output-m ""
done
check "$features" hexquill --e ""
check "$features" hexquill --d ""
# --deterministic takes no value; --de and longer name it alone.
check "alpha.o alpine.a" hexquill --deterministic al
check "alpha.o alpine.a" hexquill --de al
check "--deterministic --disable-x86-feature" hexquill --d
check "alpha.o alpine.a" hexquill --check --report --ignore-unmatched al
# --report takes its format only after an equals sign.
check "--report=json --report=sarif --report=text" hexquill --report=
check "--rep=json" hexquill --rep=J
check "" hexquill --c=
# An ambiguous word names no option, so it takes no value either.
check "alpha.o alpine.a" hexquill --i al
# A flag given as an option's value is that value.
check "alpha.o alpine.a" hexquill --input-mach --check al
check "alpha.o alpine.a" hexquill --output-o --r al

# Descriptions (zsh and fish): each option with its line of --help, also
# when abbreviated; each keyword with what it means.
check_described "$option_help" hexquill -
check_described "$(grep -v '^-[^-]	' <<<"$option_help")" hexquill --
check_described "$(help_of --ignore-unmatched)" hexquill --ig
check_described "$(help_of --report)
$(help_of --require)" hexquill --r
check_described "$(help_of --report)" hexquill --rep
check_described "$(help_of --check)" hexquill --c
check_described "$(help_of --help)" hexquill --he
check_described "$(help_of --ignore-unmatched --input-mach --input-type --input-osabi --input-abiversion)" \
    hexquill --i
check_described "$(help_of --output-mach)" hexquill --check --output-m
machine_help=$(keyword_table machine_table | sed 's/\t/\tMachine /')
osabi_help=$(keyword_table osabi_table | sed 's/\t/\tOSABI /')
type_help=$(keyword_table type_table | sed 's/^rel\t\(.*\)/rel\tRelocatable file (\1)/
    s/^exec\t\(.*\)/exec\tExecutable file (\1)/
    s/^dyn\t\(.*\)/dyn\tShared object file (\1)/
    s/^none\t\(.*\)/none\tNo file type (\1)/')
feature_help="ibt	Indirect branch tracking
shstk	Shadow stack
lam_u48	Linear address masking, 48-bit
lam_u57	Linear address masking, 57-bit"
check_described "$machine_help" hexquill --input-mach ""
check_described "$machine_help" hexquill --report --output-m ""
check_described "$osabi_help" hexquill --output-osabi ""
check_described "$type_help" hexquill --input-type ""
check_described "$feature_help" hexquill --enable-x86-feature ""
check_described "$feature_help" hexquill --d ""
check_described "x86-64	Machine 62
x86_64	Machine 62" hexquill --output-mach X8
check_described "--output-mach=ppc	Machine 20
--output-mach=ppc64	Machine 21
--output-mach=ppc64el	Machine 21
--output-mach=ppc64le	Machine 21" hexquill --output-mach=PP
check_described "$(help_of --files0-from)" hexquill --fi
check_described "--output-type=dyn	Shared object file (3)" hexquill --output-type=d
check_described "Linux	OSABI 3" hexquill --input-osabi li
check_described "standalone	OSABI 255" hexquill --input-osabi sta
check_described "IBT,SHSTK	x86 feature 0x2" hexquill --mark IBT,sh
check_described "--unmark=BTI,PAC	AArch64 feature 0x2" hexquill --unmark=BTI,pa
check_described "x86-64-v2,IBT,execstack	Executable stack" hexquill --mark x86-64-v2,IBT,E
check_described "relro,fortify_source	FORTIFY: checked C library calls" hexquill --require relro,f
# Registered for the command name.
registered=$(bash --norc --noprofile -c 'source "$1"; complete -p hexquill' completion "$script" 2>&1)
if [[ $registered != "complete -F _hexquill hexquill" ]]; then
    echo "FAIL: completion not registered for hexquill: [$registered]"
    failures=$((failures + 1))
fi
# zsh's completion system picks the function up from its #compdef line.
registered=$(zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -D; print -r -- $_comps[hexquill]' \
    completion "$work/zsh" 2>&1)
if [[ $registered != "_hexquill" ]]; then
    echo "FAIL: zsh completion not registered for hexquill: [$registered]"
    failures=$((failures + 1))
fi
# fish loads it by command name from a directory on fish_complete_path, for
# a command it finds on PATH; the command a user would try first.
mkdir -p "$work/fish" "$work/bin"
cp "$fish_script" "$work/fish/hexquill.fish"
ln -s "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" "$work/bin/hexquill"
got=$(PATH=$work/bin:$PATH fish --no-config -c 'set -p fish_complete_path $argv[1]; complete -C "hexquill --output-osabi Free"' "$work/fish" 2>&1)
if [[ $got != "FreeBSD	OSABI 9" ]]; then
    echo "FAIL: fish, autoloaded, completing [hexquill --output-osabi Free]: [$got]"
    failures=$((failures + 1))
fi

if ((failures)); then
    echo "completion_test: $failures check(s) failed"
    exit 1
fi
echo "completion_test: all checks passed"
