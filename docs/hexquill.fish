# fish completion for hexquill: the candidates of the bash completion
# (options, each option's keywords, file names), options and keywords with
# what they mean. One function computes them from the command line, so
# abbreviated options and "--opt=value" words are resolved the way the tool
# resolves them.

set -g __hexquill_long_options --input-mach --output-mach --input-type --output-type \
    --input-osabi --output-osabi --input-abiversion --output-abiversion \
    --enable-x86-feature --disable-x86-feature --mark --unmark --deterministic --ignore-unmatched \
    --report --check --require --files0-from --jobs --help --version
# Each option's line of --help, in the same order.
set -g __hexquill_option_help 'Set input machine type' 'Set output machine type' \
    'Set input file type' 'Set output file type' 'Set input OSABI' 'Set output OSABI' \
    'Set input ABIVERSION' 'Set output ABIVERSION' 'Enable x86 feature' 'Disable x86 feature' \
    'Set a program property bit' 'Clear a program property bit' \
    'Zero archive member dates, owners; mode 644' \
    'Pass over objects that do not match' 'Print a line for each changed object' \
    'Change nothing; report what would change' 'Report objects short of a hardening reading' \
    'Also edit the files named in FILE' 'Edit with N workers; 0: one per CPU' \
    'Display this information' 'Display the version number of hexquill'
# The options that take no value.
set -g __hexquill_flags --deterministic --ignore-unmatched --report --check --help --version

# The keywords an option's value may take, each as "keyword<TAB>meaning";
# nothing for numbers.
function __hexquill_described_values
    switch $argv[1]
        case --report
            printf '%s\t%s\n' text 'Lines for people' json 'JSON Lines' sarif 'One SARIF 2.1.0 log'
        case --input-mach --output-mach
            printf '%s\tMachine %s\n' i386 3 iamcu 6 l1om 180 k1om 181 x86_64 62 x86-64 62 none 0 \
                sparc 2 m68k 4 m88k 5 mips 8 parisc 15 sparc32plus 18 ppc 20 ppc64 21 s390 22 spu 23 \
                arm 40 sh 42 sparcv9 43 tricore 44 arc 45 ia64 50 vax 75 cris 76 avr 83 v850 87 \
                m32r 88 mn10300 89 openrisc 92 arc_compact 93 xtensa 94 msp430 105 blackfin 106 \
                altera_nios2 113 ti_c6000 140 hexagon 164 aarch64 183 tilepro 188 microblaze 189 \
                cuda 190 tilegx 191 arc_compact2 195 z80 220 amdgpu 224 riscv 243 bpf 247 ve 251 \
                csky 252 loongarch 258 amd64 62 i586 3 i686 3 hppa 15 powerpc 20 powerpc64 21 \
                ppc64le 21 ppc64el 21 powerpc64le 21 s390x 22 armel 40 armhf 40 sh4 42 sparc64 43 \
                mipsel 8 mips64 8 mips64el 8 arm64 183 riscv32 243 riscv64 243 loongarch64 258
        case --input-type --output-type
            printf '%s\t%s\n' rel 'Relocatable file (1)' exec 'Executable file (2)' \
                dyn 'Shared object file (3)' none 'No file type (0)'
        case --input-osabi --output-osabi
            printf '%s\tOSABI %s\n' none 0 HPUX 1 NetBSD 2 OVU 3 Linux 3 Solaris 6 AIX 7 Irix 8 \
                FreeBSD 9 TRU64 10 Modesto 11 OpenBSD 12 OpenVMS 13 NSK 14 AROS 15 FenixOS 16 \
                SYSV 0 CloudABI 17 OpenVOS 18 ARM_AEABI 64 AMDGPU_HSA 64 C6000_ELFABI 64 \
                AMDGPU_PAL 65 C6000_LINUX 65 AMDGPU_MESA3D 66 ARM 97 standalone 255
        case --enable-x86-feature --disable-x86-feature
            printf '%s\t%s\n' ibt 'Indirect branch tracking' shstk 'Shadow stack' \
                lam_u48 'Linear address masking, 48-bit' lam_u57 'Linear address masking, 57-bit'
        case --mark --unmark
            printf '%s\t%s\n' IBT 'x86 feature 0x1' SHSTK 'x86 feature 0x2' LAM_U48 'x86 feature 0x4' \
                LAM_U57 'x86 feature 0x8' x86-64-baseline 'x86 ISA needed 0x1' \
                x86-64-v2 'x86 ISA needed 0x2' x86-64-v3 'x86 ISA needed 0x4' x86-64-v4 'x86 ISA needed 0x8' \
                BTI 'AArch64 feature 0x1' PAC 'AArch64 feature 0x2' GCS 'AArch64 feature 0x4' \
                execstack 'Executable stack'
        case --require
            printf '%s\t%s\n' relro 'RELRO: full, partial or no' bindnow 'Immediate binding' \
                pie 'Position-independent executable' nx 'No executable stack' canary 'Stack protector' \
                fortify_source 'FORTIFY: checked C library calls' rpath 'DT_RPATH: no or a path' \
                runpath 'DT_RUNPATH: no or a path' symbols 'A .symtab: yes or no' \
                textrel 'Text relocations: yes or no' rwx 'A writable and executable segment: yes or no'
    end
end

# The same keywords alone.
function __hexquill_values
    __hexquill_described_values $argv[1] | string replace -r '\t.*' ''
end

# True when $argv[2] starts with $argv[1]; with -i, without regard to case.
function __hexquill_starts_with
    set -l fold 0
    if test "$argv[1]" = -i
        set fold 1
        set -e argv[1]
    end
    set -l head (string sub -l (string length -- "$argv[1]") -- "$argv[2]")
    if test $fold = 1
        test (string lower -- "$head") = (string lower -- "$argv[1]")
    else
        test "$head" = "$argv[1]"
    end
end

# The long option that a (possibly abbreviated) word names: an exact name
# wins, otherwise the prefix must be unique.
function __hexquill_resolve
    set -l found
    # Named only --disable-x86-feature before --deterministic came, and still does;
    # so do --r and --re for --report, from before --require.
    switch "$argv[1]"
        case --d
            echo --disable-x86-feature
            return 0
        case --r --re
            echo --report
            return 0
    end
    for opt in $__hexquill_long_options
        if test "$opt" = "$argv[1]"
            echo $opt
            return 0
        end
        if __hexquill_starts_with "$argv[1]" $opt
            test -n "$found"; and return 1
            set found $opt
        end
    end
    test -n "$found"; and echo $found
end

function __hexquill_takes_value
    string match -q -- '--*' "$argv[1]"; and not contains -- "$argv[1]" $__hexquill_flags
end

# Keywords of option $argv[1] that match $argv[2], each after $argv[3], with
# its meaning. A list of names (--mark IBT,SHSTK) goes on after its last
# comma: the names before it stay, and are not offered again. They are
# compared as the tool compares them: without regard to case, an ISA level
# also in the machine's spelling (x86_64-v2).
function __hexquill_keywords
    set -l prefix $argv[2]
    set -l lead $argv[3]
    set -l taken
    if contains -- $argv[1] --mark --unmark --require; and string match -q -- '*,*' "$prefix"
        set -l parts (string split -r -m 1 , -- "$prefix")
        set taken (string split , -- $parts[1] | string lower | string replace -r '^x86_64-' x86-64- | string replace -r '=.*' '')
        set lead "$lead$parts[1],"
        set prefix $parts[2]
    end
    for line in (__hexquill_described_values $argv[1])
        set -l word (string split -m 1 \t -- $line)
        contains -- (string lower -- $word[1]) $taken; and continue
        __hexquill_starts_with -i "$prefix" $word[1]; and echo "$lead$line"
    end
end

# File names starting with $argv[2], each after $argv[1]. fish's own path
# completion would take a name that starts with '-' for an option.
function __hexquill_files
    if string match -q -- '-*' "$argv[2]"
        for f in "$argv[2]"*
            test -d "$f"; and set f "$f/"
            echo "$argv[1]$f"
        end
        return
    end
    for f in (__fish_complete_path "$argv[2]")
        echo "$argv[1]$f"
    end
end

function __hexquill_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)

    # Everything after a lone "--" is a file name.
    if contains -- -- $words[2..-1]
        __hexquill_files "" "$cur"
        return
    end

    if string match -q -- '--*=*' "$cur"
        set -l name (string split -m 1 = -- "$cur")
        # The list of --files0-from is a file.
        set -l target (__hexquill_resolve $name[1])
        if test "$target" = --files0-from
            __hexquill_files "$name[1]=" "$name[2]"
            return
        end
        __hexquill_keywords (__hexquill_resolve $name[1]) "$name[2]" "$name[1]="
        return
    end

    set -l prev
    if test (count $words) -ge 2
        set prev $words[-1]
        # The value of an option never counts as an option itself.
        if test (count $words) -ge 3; and string match -q -- '--*' "$prev"
            set -l before $words[-2]
            if string match -q -- '--*' "$before"; and not string match -q -- '*=*' "$before"
                and __hexquill_takes_value (__hexquill_resolve $before)
                set prev
            end
        end
    end

    # The value of -j is a number: nothing to offer.
    test "$prev" = -j; and return

    if string match -q -- '--*' "$prev"; and not string match -q -- '*=*' "$prev"
        set -l opt (__hexquill_resolve $prev)
        if test "$opt" = --files0-from
            __hexquill_files "" "$cur"
            return
        end
        if __hexquill_takes_value "$opt"
            __hexquill_keywords $opt "$cur" ""
            return
        end
    end

    switch "$cur"
        case '-*'
            set -l options $__hexquill_long_options
            set -l helps $__hexquill_option_help
            # A lone '-' may begin a short option too.
            if not string match -q -- '--*' "$cur"
                set -a options -j -h -v
                set -a helps $helps[-3..-1]
            end
            for i in (seq (count $options))
                __hexquill_starts_with "$cur" $options[$i]; and printf '%s\t%s\n' $options[$i] $helps[$i]
            end
        case '@*'
            __hexquill_files @ (string sub -s 2 -- "$cur")
        case '*'
            __hexquill_files "" "$cur"
    end
end

complete -c hexquill -e
complete -c hexquill -f -a '(__hexquill_complete)'
