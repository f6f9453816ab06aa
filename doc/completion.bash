# bash completion for Sealwright: the options before the command word (one
# password source at most, and one new-password source; --help and --version
# only alone), enc, dec and rekey, then a file name; the password that may
# follow is never offered.
_sealwright()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i source=0 renewed=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i],,} in
        enc | dec | rekey)
            if ((COMP_CWORD == i + 1)); then
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            return
            ;;
        --password-file | --password-fd | --password-env | --password-file=* | --password-fd=* | --password-env=*)
            source=1
            ;;
        --new-password-file | --new-password-fd | --new-password-env | --new-password-file=* | --new-password-fd=* | \
            --new-password-env=*)
            renewed=1
            ;;
        esac
    done
    case $prev in
    --password-file | --new-password-file | --output | -o)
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
    local words=(enc dec rekey --force --progress --no-progress --memory --output)
    if ((!source)); then
        words+=(--password-file --password-fd --password-env)
    fi
    if ((!renewed)); then
        words+=(--new-password-file --new-password-fd --new-password-env)
    fi
    if ((COMP_CWORD == 1)); then
        words+=(--help --version)
    fi
    mapfile -t COMPREPLY < <(compgen -W "${words[*]}" -- "$cur")
}
complete -o filenames -F _sealwright Sealwright sealwright
