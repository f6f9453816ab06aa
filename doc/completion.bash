# bash completion for Sealwright: the options, before or after the command
# word until "--" (one password source at most, one new-password source;
# --help, -h and --version only alone), the commands enc, dec, rekey, check,
# salvage and info, and file names where a file goes; the password that may follow is
# never offered.
_sealwright()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local i w command='' files=0 source=0 renewed=0 ended=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        if ((ended)) || [[ $w != -?* ]]; then
            if [[ -z $command ]]; then
                command=${w,,}
            else
                ((files++))
            fi
            continue
        fi
        case $w in
        --) ended=1 ;;
        -h | --help | --version) return ;; # nothing goes with them
        --password-file | --password-fd | --password-env) source=1 && ((i++)) ;;
        --password-file=* | --password-fd=* | --password-env=*) source=1 ;;
        --new-password-file | --new-password-fd | --new-password-env) renewed=1 && ((i++)) ;;
        --new-password-file=* | --new-password-fd=* | --new-password-env=*) renewed=1 ;;
        --output | -o | --input | -i | --memory) ((i++)) ;;
        esac
    done
    case $prev in
    --password-file | --new-password-file | --output | -o | --input | -i)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --password-fd | --new-password-fd | --memory)
        return
        ;;
    --password-env | --new-password-env)
        mapfile -t COMPREPLY < <(compgen -e -- "$cur")
        return
        ;;
    esac
    local words=()
    if ((!ended)) && [[ $cur == -* ]]; then
        words=(--force --progress --no-progress --memory --output -o --input -i)
        if ((!source)); then
            words+=(--password-file --password-fd --password-env)
        fi
        if ((!renewed)); then
            words+=(--new-password-file --new-password-fd --new-password-env)
        fi
        if ((COMP_CWORD == 1)); then
            words+=(--help -h --version)
        fi
        [[ -z $command ]] || words+=(--)
    elif [[ -z $command ]]; then
        words=(enc dec rekey check salvage info)
    elif [[ $command == check || $command == info ]] || ((files == 0)); then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -W "${words[*]}" -- "$cur")
}
complete -o filenames -F _sealwright Sealwright sealwright
