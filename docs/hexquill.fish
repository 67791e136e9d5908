# fish completion for hexquill: the candidates of the bash completion
# (options, each option's keywords, file names). One function computes them
# from the command line, so abbreviated options and "--opt=value" words are
# resolved the way the tool resolves them.

set -g __hexquill_long_options --input-mach --output-mach --input-type --output-type \
    --input-osabi --output-osabi --input-abiversion --output-abiversion \
    --enable-x86-feature --disable-x86-feature --help --version

# The keywords an option's value may take; nothing for numbers.
function __hexquill_values
    switch $argv[1]
        case --input-mach --output-mach
            printf '%s\n' i386 iamcu l1om k1om x86_64 x86-64 none sparc m68k m88k mips parisc sparc32plus ppc ppc64 \
                s390 spu arm sh sparcv9 tricore arc ia64 vax cris avr v850 m32r mn10300 openrisc \
                arc_compact xtensa msp430 blackfin altera_nios2 ti_c6000 hexagon aarch64 tilepro \
                microblaze cuda tilegx arc_compact2 z80 amdgpu riscv bpf ve csky loongarch
        case --input-type --output-type
            printf '%s\n' rel exec dyn none
        case --input-osabi --output-osabi
            printf '%s\n' none HPUX NetBSD OVU Linux Solaris AIX Irix FreeBSD TRU64 Modesto \
                OpenBSD OpenVMS NSK AROS FenixOS
        case --enable-x86-feature --disable-x86-feature
            printf '%s\n' ibt shstk lam_u48 lam_u57
    end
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
    string match -q -- '--*' "$argv[1]"; and not contains -- "$argv[1]" --help --version
end

# Keywords of option $argv[1] that match $argv[2], each after $argv[3].
function __hexquill_keywords
    for word in (__hexquill_values $argv[1])
        __hexquill_starts_with -i "$argv[2]" $word; and echo "$argv[3]$word"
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

    if string match -q -- '--*' "$prev"; and not string match -q -- '*=*' "$prev"
        set -l opt (__hexquill_resolve $prev)
        if __hexquill_takes_value "$opt"
            __hexquill_keywords $opt "$cur" ""
            return
        end
    end

    switch "$cur"
        case '--*'
            for opt in $__hexquill_long_options
                __hexquill_starts_with "$cur" $opt; and echo $opt
            end
        case '-*'
            for opt in $__hexquill_long_options -h -v
                __hexquill_starts_with "$cur" $opt; and echo $opt
            end
        case '@*'
            __hexquill_files @ (string sub -s 2 -- "$cur")
        case '*'
            __hexquill_files "" "$cur"
    end
end

complete -c hexquill -e
complete -c hexquill -f -a '(__hexquill_complete)'
