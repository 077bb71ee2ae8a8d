# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for varnel-cli: subcommands, their options, folders where folders go, files where
# files go, and a database's stream paths after `cat DB`.

# The index of the first word from $1 on, before the cursor, that is no option; empty when none.
_varnel_cli_operand() {
    local j
    for ((j = $1; j < cword; j++)); do
        if [[ ${words[j]} != -* ]]; then
            echo "$j"
            return
        fi
    done
}

_varnel_cli() {
    local cur prev words cword
    _init_completion || return

    local subcommands="ls cat friends export check scan verify help"
    local global="-q --quiet -h --help -V --version"
    local i sub=""
    i=$(_varnel_cli_operand 1)
    [[ -n $i ]] && sub=${words[i]}

    if [[ -z $sub ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$global" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
        fi
        return
    fi

    case $prev in
    -o | --output | --manifest | --checksums | --image)
        _filedir
        return
        ;;
    --partition | --offset | --inode | --max-decompress | --max-ratio)
        return
        ;;
    esac

    local options="-q --quiet -h --help"
    case $sub in
    ls | check) options+=" --json --image --partition --offset --inode" ;;
    cat) options+=" --image --partition --offset --inode" ;;
    scan) options+=" --json --offset" ;;
    verify) options+=" --json" ;;
    friends) options+=" --utf8 --json -o --output --image --partition --offset" ;;
    export) options+=" --manifest --checksums --tree --recover --no-sync --image --partition --offset" ;;
    esac
    # Every subcommand that reads archives limits what one read of an archive may unpack.
    [[ $sub == help ]] || options+=" --max-decompress --max-ratio"
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi

    case $sub in
    help) mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur") ;;
    friends | export) _filedir -d ;;
    verify)
        # The manifest, then the folder its paths start from.
        local j
        j=$(_varnel_cli_operand $((i + 1)))
        if [[ -z $j ]]; then
            _filedir
        else
            _filedir -d
        fi
        ;;
    cat)
        # The first operand is the database, the others its streams' paths as ls prints them.
        local j db=""
        j=$(_varnel_cli_operand $((i + 1)))
        [[ -n $j ]] && db=${words[j]}
        if [[ -z $db ]]; then
            _filedir
        else
            # Only a leading ~/ is expanded: the word is never evaluated.
            [[ $db == "~/"* ]] && db=$HOME/${db#"~/"}
            local paths
            paths=$(varnel-cli ls -q "$db" 2>/dev/null | awk -F'\t' '$1 == "stream" { print $3 }')
            local IFS=$'\n'
            mapfile -t COMPREPLY < <(compgen -W "$paths" -- "$cur")
            compopt -o filenames 2>/dev/null
        fi
        ;;
    *) _filedir ;;
    esac
}
complete -F _varnel_cli varnel-cli
