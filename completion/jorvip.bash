# bash completion for jorvip                                   -*- shell-script -*-

_jorvip() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    # The one argument is a query text: only the options are known.
    [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
}

complete -F _jorvip jorvip
