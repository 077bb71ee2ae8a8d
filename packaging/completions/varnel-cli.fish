# SPDX-License-Identifier: GPL-3.0-or-later
# fish completion for varnel-cli: subcommands, their options, folders where folders go, files where
# files go, and a database's stream paths after `cat DB`.

set -l subcommands ls cat friends export check scan verify help

function __varnel_cli_streams
    # The database: the first operand after `cat`.
    set -l args (commandline -opc)
    set -l db
    set -l seen_cat 0
    for arg in $args[2..-1]
        if test $seen_cat = 0
            test "$arg" = cat; and set seen_cat 1
        else if not string match -q -- '-*' $arg
            set db $arg
            break
        end
    end
    test -n "$db"; or return
    varnel-cli ls -q $db 2>/dev/null | string match -r '^stream\t[^\t]*\t.*' | string replace -r '^[^\t]*\t[^\t]*\t' ''
end

function __varnel_cli_cat_has_db
    set -l args (commandline -opc)
    set -l seen_cat 0
    for arg in $args[2..-1]
        if test $seen_cat = 0
            test "$arg" = cat; and set seen_cat 1
        else if not string match -q -- '-*' $arg
            return 0
        end
    end
    return 1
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
complete -c varnel-cli -n '__fish_seen_subcommand_from scan' -l json -d 'write one JSON document'
complete -c varnel-cli -n '__fish_seen_subcommand_from scan' -F

complete -c varnel-cli -n '__fish_seen_subcommand_from cat; and not __varnel_cli_cat_has_db' -F
complete -c varnel-cli -n '__fish_seen_subcommand_from cat; and __varnel_cli_cat_has_db' -a '(__varnel_cli_streams)' -d 'stream'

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
