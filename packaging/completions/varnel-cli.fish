# SPDX-License-Identifier: GPL-3.0-or-later
# fish completion for varnel-cli: subcommands, their options, folders where folders go, files where
# files go, and a database's stream paths after `cat DB`.

set -l subcommands ls cat friends export check scan verify help

# Nothing that a database, an image or a file name holds is ever evaluated or globbed: the tokens
# come unescaped from `commandline -opc` and go to varnel-cli as single arguments, and what it
# prints is offered line by line, which fish escapes for the line.

# Reads the words of `cat` before the cursor into the global __varnel_cli_* variables: the
# operands, the values of --image, --partition, --offset and --inode, and whether `--` came.
function __varnel_cli_cat_parse
    set -g __varnel_cli_operands
    set -g __varnel_cli_image
    set -g __varnel_cli_partition
    set -g __varnel_cli_offset
    set -g __varnel_cli_inode
    set -g __varnel_cli_limit
    set -g __varnel_cli_dashdash 0
    set -l args (commandline -opc)
    set -l seen_cat 0
    set -l value ''
    for arg in $args[2..-1]
        if test $seen_cat = 0
            test "$arg" = cat; and set seen_cat 1
        else if test -n "$value"
            set -g __varnel_cli_$value $arg
            set value ''
        else if test $__varnel_cli_dashdash = 1
            set -a __varnel_cli_operands $arg
        else if test "$arg" = --
            set __varnel_cli_dashdash 1
        else if contains -- $arg --image --partition --offset --inode
            set value (string sub -s 3 -- $arg)
        else if contains -- $arg --max-decompress --max-ratio
            # Their values are read and passed over.
            set value limit
        else if string match -q -r -- '^--(image|partition|offset|inode)=' $arg
            set -l parts (string split -m 1 = -- $arg)
            set -g __varnel_cli_(string sub -s 3 -- $parts[1]) $parts[2]
        else if not string match -q -- '-?*' $arg
            set -a __varnel_cli_operands $arg
        end
    end
end

# Prints the lines of standard input, each as it is; a line beginning with "-" only after `--`
# (before it, it would be taken for an option).
function __varnel_cli_offer
    while read -l line
        test -n "$line"; or continue
        if string match -q -- '-*' $line; and test $__varnel_cli_dashdash = 0
            continue
        end
        printf '%s\n' $line
    end
end

# The streams of the database named first (inside the image with --image; with --inode, of the
# file with that inode), by their paths as ls prints them.
function __varnel_cli_streams
    __varnel_cli_cat_parse
    set -l args
    if test -n "$__varnel_cli_image"
        set args --image $__varnel_cli_image
        test -n "$__varnel_cli_partition"; and set -a args --partition $__varnel_cli_partition
        test -n "$__varnel_cli_offset"; and set -a args --offset $__varnel_cli_offset
    end
    if test -n "$__varnel_cli_image"; and test -n "$__varnel_cli_inode"
        set -a args --inode $__varnel_cli_inode
    else if set -q __varnel_cli_operands[1]
        set -a args -- $__varnel_cli_operands[1]
    else
        return
    end
    varnel-cli ls -q $args 2>/dev/null | string match -r '^stream\t[^\t]*\t.*' | string replace -r '^[^\t]*\t[^\t]*\t' '' | __varnel_cli_offer
end

# The databases that scan finds in the image (in the partition given), by their paths there; a
# path that scan has to escape is left out, as it names another file.
function __varnel_cli_databases
    __varnel_cli_cat_parse
    test -n "$__varnel_cli_image"; or return
    set -l offset
    test -n "$__varnel_cli_offset"; and set offset --offset $__varnel_cli_offset
    varnel-cli scan -q $offset -- $__varnel_cli_image 2>/dev/null | awk -F'\t' -v part="$__varnel_cli_partition" '
        part == "" || $2 == part {
            for (k = 4; k <= NF; k++) {
                split($k, d, " ")
                if (d[3] == "allocated") print ($3 == "/" ? "" : $3) "/" d[1]
            }
        }' | string match -v -- '*\\\\x*' | sort -u | __varnel_cli_offer
end

# What the next operand of cat is: "database" (a file), "inner" (a database in the image) or
# "stream".
function __varnel_cli_cat_wants
    __varnel_cli_cat_parse
    if test -n "$__varnel_cli_image"; and test -n "$__varnel_cli_inode"
        test $argv[1] = stream
    else if set -q __varnel_cli_operands[1]
        test $argv[1] = stream
    else if test -n "$__varnel_cli_image"
        test $argv[1] = inner
    else
        test $argv[1] = database
    end
end

complete -c varnel-cli -f
complete -c varnel-cli -n "not __fish_seen_subcommand_from $subcommands" -s V -l version -d "print the program's version and exit"
complete -c varnel-cli -s h -l help -d 'print the help and exit'
complete -c varnel-cli -s q -l quiet -d 'write nothing but errors to standard error'

complete -c varnel-cli -n "not __fish_seen_subcommand_from $subcommands" -a ls -d 'list every storage and stream of compound files'
complete -c varnel-cli -n "not __fish_seen_subcommand_from $subcommands" -a cat -d "write streams' bytes to standard output"
complete -c varnel-cli -n "not __fish_seen_subcommand_from $subcommands" -a friends -d 'read the friend list of OICQ directories'
complete -c varnel-cli -n "not __fish_seen_subcommand_from $subcommands" -a export -d 'write every stream of user.db and msg.db as a file'
complete -c varnel-cli -n "not __fish_seen_subcommand_from $subcommands" -a check -d 'check compound files for damage'
complete -c varnel-cli -n "not __fish_seen_subcommand_from $subcommands" -a scan -d 'find OICQ user folders in disk images, archives and folders'
complete -c varnel-cli -n "not __fish_seen_subcommand_from $subcommands" -a verify -d 'check an export against its manifest'
complete -c varnel-cli -n "not __fish_seen_subcommand_from $subcommands" -a help -d 'show the help of varnel-cli or of one subcommand'

complete -c varnel-cli -n '__fish_seen_subcommand_from ls check' -l json -d 'write JSON documents'
complete -c varnel-cli -n '__fish_seen_subcommand_from ls check' -F
complete -c varnel-cli -n '__fish_seen_subcommand_from ls cat check friends export' -l image -r -F -d 'read the files named inside this disk image, evidence file or archive'
complete -c varnel-cli -n '__fish_seen_subcommand_from ls cat check friends export' -l partition -x -d 'the partition whose file system holds them'
complete -c varnel-cli -n '__fish_seen_subcommand_from ls cat check friends export scan' -l offset -x -d 'the file system that starts at this 512-byte sector'
complete -c varnel-cli -n '__fish_seen_subcommand_from ls cat check' -l inode -x -d 'the file with this inode number in place of a path'
complete -c varnel-cli -n '__fish_seen_subcommand_from ls cat check friends export scan verify' -l max-decompress -x -d 'refuse to unpack more than SIZE in one read of an archive'
complete -c varnel-cli -n '__fish_seen_subcommand_from ls cat check friends export scan verify' -l max-ratio -x -d 'refuse an archive that unpacks to more than N times its bytes read'
complete -c varnel-cli -n '__fish_seen_subcommand_from scan' -l json -d 'write one JSON document for each source'
complete -c varnel-cli -n '__fish_seen_subcommand_from scan' -F

complete -c varnel-cli -n '__fish_seen_subcommand_from cat; and __varnel_cli_cat_wants database' -F
complete -c varnel-cli -n '__fish_seen_subcommand_from cat; and __varnel_cli_cat_wants inner' -a '(__varnel_cli_databases)' -d 'database in the image'
complete -c varnel-cli -n '__fish_seen_subcommand_from cat; and __varnel_cli_cat_wants stream' -a '(__varnel_cli_streams)' -d 'stream'

complete -c varnel-cli -n '__fish_seen_subcommand_from friends; and not __fish_seen_argument -l json' -l utf8 -d 'write UTF-8 text with lines ending in LF'
complete -c varnel-cli -n '__fish_seen_subcommand_from friends; and not __fish_seen_argument -l utf8' -l json -d 'write each list as one JSON document'
complete -c varnel-cli -n '__fish_seen_subcommand_from friends' -s o -l output -r -F -d 'write the list to FILE'
complete -c varnel-cli -n '__fish_seen_subcommand_from friends export' -a '(__fish_complete_directories)'

complete -c varnel-cli -n '__fish_seen_subcommand_from export' -l manifest -r -F -d 'write a manifest of every file written'
complete -c varnel-cli -n '__fish_seen_subcommand_from export' -l checksums -r -F -d 'write the SHA-256 of every file written for sha256sum -c'
complete -c varnel-cli -n '__fish_seen_subcommand_from export' -l tree -d 'mirror the storages as directories'
complete -c varnel-cli -n '__fish_seen_subcommand_from export' -l recover -d 'also write the streams of orphaned directory entries'
complete -c varnel-cli -n '__fish_seen_subcommand_from export' -l no-sync -d 'do not wait for the files to reach the disk'

complete -c varnel-cli -n '__fish_seen_subcommand_from verify' -l json -d 'write the findings as one JSON document'
complete -c varnel-cli -n '__fish_seen_subcommand_from verify' -F

complete -c varnel-cli -n '__fish_seen_subcommand_from help' -a "$subcommands"
