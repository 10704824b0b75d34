# bash completion for jorvip-cli                               -*- shell-script -*-

_jorvip_cli_commands="info check build lookup search range local export annotate update pack import diff serve"
_jorvip_cli_global_options="--db --gbk --json --help --version"

# The options of one command.
_jorvip_cli_options() {
    case $1 in
        build) echo "--utf8" ;;
        search) echo "--cidr" ;;
        range) echo "--cidr" ;;
        export) echo "--format --cidr" ;;
        annotate) echo "--field --regex --delimiter --format --range --count" ;;
        update) echo "--check --site" ;;
        pack) echo "--date --part-size --start --level --caption --link" ;;
        import) echo "--overlay --lang --level --country-from --asn --area-from --source-format --date --version-text" ;;
        diff) echo "--by-location" ;;
        serve) echo "--listen --threads --resolve --update-every --update-site --max-connections --max-body --request-timeout --idle-timeout" ;;
    esac
}

# The global options that a command takes after its name.
_jorvip_cli_globals() {
    local globals="--help"
    case $1 in
        serve) ;;
        *) globals+=" --gbk" ;;
    esac
    case $1 in
        build | pack | import | diff) ;;
        *) globals+=" --db" ;;
    esac
    case $1 in
        info | check | lookup | search | range | annotate | diff) globals+=" --json" ;;
    esac
    echo "$globals"
}

# Options that take a value, so that the value is not read as the command.
_jorvip_cli_takes_value() {
    case $1 in
        --db | --format | --field | --regex | --delimiter | --site | --date | --part-size | --start | --level | \
            --caption | --link | --overlay | --lang | --asn | --area-from | --version-text | --country-from | \
            --source-format | \
            --listen | --threads | --update-every | --update-site | --max-connections | --max-body | \
            --request-timeout | --idle-timeout)
            return 0 ;;
    esac
    return 1
}

_jorvip_cli_files() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$1"))
}

_jorvip_cli_directories() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$1"))
}

_jorvip_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The command: the first word that is neither an option nor an option's value.
    local command= i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            -*) _jorvip_cli_takes_value "$word" && ((i++)) ;;
            *)
                command=$word
                break
                ;;
        esac
    done

    case $prev in
        --db | --asn)
            _jorvip_cli_files "$cur"
            return
            ;;
        --overlay)
            # FILE=COUNTRY[,AREA]: the file part only.
            [[ $cur == *=* ]] || _jorvip_cli_files "$cur"
            return
            ;;
        --source-format)
            # FILE=FORMAT: the file, then the format.
            if [[ $cur == *=* ]]; then
                COMPREPLY=($(compgen -W "mmdb csv export delegated integer-csv range-csv ip2asn" -- "${cur#*=}"))
            else
                _jorvip_cli_files "$cur"
            fi
            return
            ;;
        --format)
            if [[ $command == annotate ]]; then
                COMPREPLY=($(compgen -W "tsv json" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "text utf8 csv json jsonl" -- "$cur"))
            fi
            return
            ;;
        --level)
            if [[ $command == pack ]]; then
                COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "auto country subdivision city" -- "$cur"))
            fi
            return
            ;;
        --lang)
            COMPREPLY=($(compgen -W "zh-CN,en en zh-CN" -- "$cur"))
            return
            ;;
        --site | --link | --update-site)
            COMPREPLY=($(compgen -W "http:// https://" -- "$cur"))
            compopt -o nospace 2>/dev/null
            return
            ;;
    esac
    # The country of --overlay FILE=COUNTRY, and every other value, is the user's to type.
    [[ $prev == = ]] && return
    _jorvip_cli_takes_value "$prev" && return

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$_jorvip_cli_global_options" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$_jorvip_cli_commands" -- "$cur"))
        fi
        return
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_jorvip_cli_options "$command") $(_jorvip_cli_globals "$command")" -- "$cur"))
        return
    fi

    case $command in
        check | build | export | import | diff | annotate)
            _jorvip_cli_files "$cur"
            ;;
        pack)
            # DATABASE, then OUTDIR.
            local files=0
            for ((i = i + 1; i < COMP_CWORD; i++)); do
                word=${COMP_WORDS[i]}
                if [[ $word == -* ]]; then
                    _jorvip_cli_takes_value "$word" && ((i++))
                else
                    ((files++))
                fi
            done
            if ((files == 0)); then _jorvip_cli_files "$cur"; else _jorvip_cli_directories "$cur"; fi
            ;;
    esac
}

complete -F _jorvip_cli jorvip-cli
