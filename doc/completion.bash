# bash completion for Sealwright: the options before the command word, enc
# and dec, then a file name; the password that may follow is never offered.
_sealwright()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i],,} in
        enc | dec)
            if ((COMP_CWORD == i + 1)); then
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            return
            ;;
        esac
    done
    case $prev in
    --password-file)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --password-fd)
        return
        ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "enc dec --password-file --password-fd --help --version" -- "$cur")
}
complete -o filenames -F _sealwright Sealwright
