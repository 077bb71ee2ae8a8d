# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for varnel-cli: subcommands, their options, folders where folders go, files where
# files go, a database's stream paths after `cat DB` (also inside --image), and the databases that
# an image holds after `cat --image IMAGE`.
#
# Nothing that a database, an image or a file name holds is ever evaluated: names go through no
# eval, no compgen -W (which expands its words) and no unquoted expansion; the words typed are
# unquoted by hand, never evaluated.

# The text of a word as typed, its quoting removed as the shell would remove it (backslashes,
# '…', "…"), without expanding anything in it; a leading unquoted ~/ becomes $HOME/. In REPLY.
_varnel_cli_unquote() {
    local word=$1 out="" quote="" c i
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=""; else out+=$c; fi
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then
                quote=""
            elif [[ $c == '\' && ${word:i+1:1} == [\"\\\$\`] ]]; then
                out+=${word:i+1:1}
                ((i++))
            else
                out+=$c
            fi
        elif [[ $c == "'" || $c == '"' ]]; then
            quote=$c
        elif [[ $c == '\' ]]; then
            ((i++))
            out+=${word:i:1}
        else
            out+=$c
        fi
    done
    [[ $word == "~/"* ]] && out=$HOME/${out#"~/"}
    REPLY=$out
}

# Reads the words of the subcommand at index $1 up to the cursor: the values of the options that
# take one (--opt VALUE and --opt=VALUE), the operands (unquoted) and whether `--` came.
_varnel_cli_parse() {
    local j word
    image="" partition="" offset="" inode="" dashdash="" operands=()
    for ((j = $1 + 1; j < cword; j++)); do
        word=${words[j]}
        if [[ -z $dashdash ]]; then
            case $word in
            --) dashdash=1 && continue ;;
            --image | --partition | --offset | --inode | -o | --output | --manifest | --checksums | --max-decompress | --max-ratio)
                ((j + 1 < cword)) || continue
                ((j++))
                _varnel_cli_unquote "${words[j]}"
                case $word in
                --image) image=$REPLY ;;
                --partition) partition=$REPLY ;;
                --offset) offset=$REPLY ;;
                --inode) inode=$REPLY ;;
                esac
                continue
                ;;
            --image=* | --partition=* | --offset=* | --inode=*)
                _varnel_cli_unquote "${word#*=}"
                case $word in
                --image=*) image=$REPLY ;;
                --partition=*) partition=$REPLY ;;
                --offset=*) offset=$REPLY ;;
                --inode=*) inode=$REPLY ;;
                esac
                continue
                ;;
            -?*) continue ;;
            esac
        fi
        _varnel_cli_unquote "$word"
        operands+=("$REPLY")
    done
}

# Offers the lines of standard input that begin with the typed word (unquoted), each as it is;
# a line beginning with "-" only after `--` (before it, it would be taken for an option).
_varnel_cli_offer() {
    local line prefix
    _varnel_cli_unquote "$cur"
    prefix=$REPLY
    COMPREPLY=()
    while IFS= read -r line; do
        [[ -n $line && $line == "$prefix"* ]] || continue
        [[ $line == -* && -z $dashdash ]] && continue
        COMPREPLY+=("$line")
    done
    # The shell inserts each with its special characters quoted.
    compopt -o filenames 2>/dev/null
    # Readline replaces only what follows the last = or : of the word: that part is left out.
    if [[ $cur == *[=:]* && $cur != *[\'\"\\]* ]]; then
        local typed=${cur%"${cur##*[=:]}"} k
        for k in "${!COMPREPLY[@]}"; do COMPREPLY[k]=${COMPREPLY[k]#"$typed"}; done
    fi
}

# The image options as varnel-cli takes them again.
_varnel_cli_image_args() {
    image_args=()
    [[ -n $image ]] || return
    image_args=(--image "$image")
    [[ -n $partition ]] && image_args+=(--partition "$partition")
    [[ -n $offset ]] && image_args+=(--offset "$offset")
}

_varnel_cli() {
    local cur prev words cword split
    _init_completion -s -n =: || return

    local subcommands="ls cat friends export check scan verify help"
    local global="-q --quiet -h --help -V --version"
    local i sub=""
    # The subcommand: the first word that is no option of varnel-cli (`--` ends those).
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && continue
        if [[ ${words[i]} != -* ]]; then
            sub=${words[i]}
            break
        fi
    done

    if [[ -z $sub ]]; then
        COMPREPLY=()
        local w
        if [[ $cur == -* ]]; then
            for w in $global; do [[ $w == "$cur"* ]] && COMPREPLY+=("$w"); done
        else
            for w in $subcommands; do [[ $w == "$cur"* ]] && COMPREPLY+=("$w"); done
        fi
        return
    fi

    local image partition offset inode dashdash
    local -a operands image_args
    _varnel_cli_parse "$i"

    if [[ -z $dashdash ]]; then
        case $prev in
        -o | --output | --manifest | --checksums | --image)
            _filedir
            return
            ;;
        --partition | --offset | --inode | --max-decompress | --max-ratio)
            return
            ;;
        esac
        [[ $split == true ]] && return
    fi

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
    if [[ $cur == -* && -z $dashdash ]]; then
        COMPREPLY=()
        local w
        for w in $options; do [[ $w == "$cur"* ]] && COMPREPLY+=("$w"); done
        return
    fi

    case $sub in
    help)
        COMPREPLY=()
        local w
        for w in $subcommands; do [[ $w == "$cur"* ]] && COMPREPLY+=("$w"); done
        ;;
    friends | export) _filedir -d ;;
    verify)
        # The manifest, then the folder its paths start from.
        if ((${#operands[@]} == 0)); then
            _filedir
        else
            _filedir -d
        fi
        ;;
    cat)
        # The first operand is the database (inside the image with --image), the others its
        # streams' paths as ls prints them; with --inode every operand is a stream's path.
        _varnel_cli_image_args
        if [[ -n $image && -n $inode ]]; then
            _varnel_cli_offer < <(varnel-cli ls -q "${image_args[@]}" --inode "$inode" 2>/dev/null |
                awk -F'\t' '$1 == "stream" { print $3 }')
        elif ((${#operands[@]} > 0)); then
            _varnel_cli_offer < <(varnel-cli ls -q "${image_args[@]}" -- "${operands[0]}" 2>/dev/null |
                awk -F'\t' '$1 == "stream" { print $3 }')
        elif [[ -n $image ]]; then
            # The databases that scan finds in the image (in the partition given), by their
            # paths there; a path that scan has to escape is left out, as it names another file.
            _varnel_cli_offer < <(varnel-cli scan -q -- "$image" 2>/dev/null |
                awk -F'\t' -v part="$partition" '
                    part == "" || $2 == part {
                        for (k = 4; k <= NF; k++) {
                            split($k, d, " ")
                            if (d[3] == "allocated") print ($3 == "/" ? "" : $3) "/" d[1]
                        }
                    }' | grep -v '\\x' | sort -u)
        else
            _filedir
        fi
        ;;
    *) _filedir ;;
    esac
}
complete -F _varnel_cli varnel-cli
