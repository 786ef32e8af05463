# bash completion for zugripper: the tool itself knows its commands and options and answers
# "zugripper __complete WORDS..." with the words that fit the last one.
_zugripper() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local IFS=$'\n'
    local words
    words=$("${COMP_WORDS[0]}" __complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null)
    if [[ -z $words ]]; then
        # A value or a file name: the shell's own completion.
        compopt -o default 2>/dev/null
        COMPREPLY=()
        return 0
    fi
    COMPREPLY=($words)
}
complete -F _zugripper zugripper
