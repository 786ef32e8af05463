# bash completion for zugripper: the tool itself knows its commands, options and the values they
# take, and answers "zugripper __complete WORDS..." with the words that fit the last one ("@files"
# where a file name is asked).

# The tool that was typed: a path as given (~ expanded), else the one on PATH, else the one
# installed beside this script (PREFIX/bin for PREFIX/share/bash-completion/completions).
_zugripper_installed=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../bin" 2>/dev/null && pwd)/zugripper
_zugripper_tool() {
    local word=${1/#\~/$HOME} found
    if [[ $word == */* ]]; then
        [[ -x $word && ! -d $word ]] && printf '%s' "$word"
        return
    fi
    if found=$(type -P -- "$word" 2>/dev/null) && [[ -n $found ]]; then
        printf '%s' "$found"
    elif [[ -x $_zugripper_installed ]]; then
        printf '%s' "$_zugripper_installed"
    fi
}

_zugripper() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local IFS=$'\n'
    local tool words
    COMPREPLY=()
    tool=$(_zugripper_tool "${COMP_WORDS[0]}")
    [[ -n $tool ]] || return 0
    words=$("$tool" __complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null)
    if [[ $words == "@files" ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return 0
    fi
    [[ -n $words ]] && COMPREPLY=($words)
    return 0
}
complete -F _zugripper zugripper
