# bash completion for Sealwright: the options before the command word (one
# password source at most; --help and --version only alone), enc and dec,
# then a file name; the password that may follow is never offered.
_sealwright()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i source=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i],,} in
        enc | dec)
            if ((COMP_CWORD == i + 1)); then
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            return
            ;;
        --password-file | --password-fd | --password-env | --password-file=* | --password-fd=* | --password-env=*)
            source=1
            ;;
        esac
    done
    case $prev in
    --password-file)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --password-fd | --memory)
        return
        ;;
    --password-env)
        mapfile -t COMPREPLY < <(compgen -e -- "$cur")
        return
        ;;
    esac
    local words=(enc dec --force --progress --no-progress --memory)
    if ((!source)); then
        words+=(--password-file --password-fd --password-env)
    fi
    if ((COMP_CWORD == 1)); then
        words+=(--help --version)
    fi
    mapfile -t COMPREPLY < <(compgen -W "${words[*]}" -- "$cur")
}
complete -o filenames -F _sealwright Sealwright sealwright
