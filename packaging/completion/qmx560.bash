# qmx560.bash - bash completion for the qmx560 client: its commands and options,
# asked of the client itself (qmx560 __complete words), files on this computer where
# a command takes them, and names on the player where it takes player paths (qmx560
# __complete path, with the --sim and --target given on the line). A player that is
# not there completes nothing, silently.

# The names of the player that complete $1, written for the shell.
_qmx560_player_paths() {
    local -a globals=("${@:2}")
    local line
    while IFS= read -r line; do
        COMPREPLY+=("$(printf '%q' "$line")")
    done < <("${_qmx560_program:-qmx560}" "${globals[@]}" __complete path -- "$1" 2>/dev/null)
    # A directory goes on with its contents: no space after it.
    if [[ ${#COMPREPLY[@]} -gt 0 && ${COMPREPLY[0]} == */ ]]; then
        compopt -o nospace 2>/dev/null
    fi
}

_qmx560() {
    local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}"
    local program="${COMP_WORDS[0]}"
    local _qmx560_program="$program"
    local -a globals=() commands=()
    local i word operands=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word="${COMP_WORDS[i]}"
        case "$word" in
            --sim | --target | --firmware | --timeout | --id | --device)
                globals+=("$word" "${COMP_WORDS[i + 1]}")
                ((i++))
                ;;
            --sim=* | --target=* | --firmware=* | --timeout=* | --id=* | --device=*) globals+=("$word") ;;
            -*) ;;
            *)
                # A command, a subcommand (firmware upgrade), then operands.
                if [[ ${#commands[@]} -eq 0 ]] ||
                    { [[ ${#commands[@]} -eq 1 && $operands -eq 0 ]] &&
                        [[ ${commands[0]} == firmware || ${commands[0]} == font || ${commands[0]} == raw ]]; }; then
                    commands+=("$word")
                else
                    ((operands++))
                fi
                ;;
        esac
    done
    COMPREPLY=()
    case "$prev" in
        --sim) mapfile -t COMPREPLY < <(compgen -d -- "$cur"); return ;;
        --target) mapfile -t COMPREPLY < <(compgen -W "M S U" -- "${cur^^}"); return ;;
        --firmware | --timeout | --id | --device | --start | --cache-size) return ;;
    esac
    local words
    if [[ $cur == -* || ${#commands[@]} -eq 0 ]] ||
        [[ ${#commands[@]} -eq 1 && $operands -eq 0 && ${commands[0]} =~ ^(firmware|font|raw)$ ]]; then
        words="$("$program" __complete words "${commands[@]}" 2>/dev/null)"
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$(grep -v '^-' <<<"$words")" -- "$cur")
        fi
        return
    fi
    case "${commands[0]}" in
        ls | rm | mv | mkdir | rmdir | cd)
            _qmx560_player_paths "$cur" "${globals[@]}"
            ;;
        get)
            # The player's files, then (from the second operand on) a host destination too.
            _qmx560_player_paths "$cur" "${globals[@]}"
            if [[ $operands -ge 1 ]]; then
                compopt -o filenames 2>/dev/null
                mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$cur")
            fi
            ;;
        put)
            # Host files, then (from the second operand on) a destination on the player too.
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            if [[ $operands -ge 1 && $cur == /* ]]; then _qmx560_player_paths "$cur" "${globals[@]}"; fi
            ;;
        sync)
            # A folder here, or a player path after ":" (a word of its own where
            # COMP_WORDBREAKS holds ":", as it does by default).
            if [[ $cur == :* ]]; then
                _qmx560_player_paths "$cur" "${globals[@]}"
            elif [[ $prev == : ]]; then
                _qmx560_player_paths ":$cur" "${globals[@]}"
                COMPREPLY=("${COMPREPLY[@]#:}")
            else
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            fi
            ;;
        mount)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            ;;
        *)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
    esac
}

complete -F _qmx560 qmx560
