#!/usr/bin/env bash
# Unpacks the Debian package and uses what it holds as a user would: the
# packaged executable's version and a round trip, the man page, the copyright
# file, and the bash completion's answers.
#
#   tests/package_test.sh <package.deb>
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr

fail() { echo "FAILED: $*"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends =~ ^libc6( \(.*\))?$ ]] || fail "depends on more than the C library: $depends"
echo "ok: depends on $depends"

[ "$("$root/bin/Sealwright" --version)" = "Sealwright $(dpkg-deb -f "$deb" Version)" ] || fail "--version"
echo "ok: $("$root/bin/Sealwright" --version)"

printf 'packaged round trip\r\n\x1a' > "$work/data"
printf 'package password\n' > "$work/pw"
"$root/bin/Sealwright" --password-file "$work/pw" enc "$work/c.bf" < "$work/data"
"$root/bin/Sealwright" --password-file "$work/pw" dec "$work/c.bf" | cmp - "$work/data" || fail "round trip"
echo "ok: round trip"

for f in share/man/man1/Sealwright.1.gz share/doc/sealwright/copyright share/doc/sealwright/README.md \
         share/bash-completion/completions/Sealwright; do
  [ -s "$root/$f" ] || fail "missing $f"
done
# Every document the installed README and manual point to is installed beside them.
for link in $(grep -o '](doc/[a-z_]*\.md)' "$root/share/doc/sealwright/README.md" | tr -d '()]' | sort -u) \
            $(zcat "$root/share/man/man1/Sealwright.1.gz" | grep -o 'doc/[a-z_]*\.md' | sort -u); do
  [ -s "$root/share/doc/sealwright/$link" ] || fail "the installed README or manual points to $link, which is not installed"
done
gzip -t "$root/share/man/man1/Sealwright.1.gz" || fail "the man page is not compressed"
echo "ok: man page (compressed), copyright, README, completion"

# The lower-case name: the command, its manual and its completion.
for f in bin/sealwright share/man/man1/sealwright.1.gz share/bash-completion/completions/sealwright; do
  [ -L "$root/$f" ] && [ -e "$root/$f" ] || fail "no working link $f"
done
[ "$("$root/bin/sealwright" --version)" = "$("$root/bin/Sealwright" --version)" ] || fail "sealwright --version"
echo "ok: the lower-case sealwright"

readelf -S "$root/bin/Sealwright" | grep -q '\.symtab' && fail "the executable is not stripped"
[ "$(dpkg-deb -f "$deb" Recommends)" = "bash-completion" ] || fail "bash-completion is not recommended"
echo "ok: stripped, Recommends: bash-completion"

# The completion: options and words first, file names after the word, no
# guess at a password.
complete_words() { # the words typed so far; prints the candidates for the last
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _sealwright; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$root/share/bash-completion/completions/Sealwright" "$@"
}
[ "$(complete_words Sealwright --pass)" = $'--password-file\n--password-fd\n--password-env' ] || fail "completion of options"
[ "$(complete_words Sealwright --pro)" = "--progress" ] || fail "completion of --progress"
[ "$(complete_words Sealwright --password-file pw --)" = $'--force\n--progress\n--no-progress\n--memory\n--output\n--input\n--new-password-file\n--new-password-fd\n--new-password-env' ] ||
  fail "completion after a password source"
[ "$(complete_words Sealwright -)" = $'--force\n--progress\n--no-progress\n--memory\n--output\n-o\n--input\n-i\n--password-file\n--password-fd\n--password-env\n--new-password-file\n--new-password-fd\n--new-password-env\n--help\n-h\n--version' ] ||
  fail "completion of every option"
[ -z "$(complete_words Sealwright --help "")" ] || fail "completion offered words after --help"
[ "$(complete_words Sealwright --password-file "$work/pw" e)" = "enc" ] || fail "the password file taken for the command word"
[ "$(complete_words Sealwright dec "$work/c.bf" --pro)" = "--progress" ] || fail "completion of an option after the file"
[ "$(complete_words Sealwright ch)" = "check" ] || fail "completion of check"
[ "$(complete_words Sealwright check "$work/c.bf" "$work/c.")" = "$work/c.bf" ] || fail "completion of check's files"
[ "$(complete_words sealwright --v)" = "--version" ] || fail "completion of the lower-case name"
[ -z "$(complete_words Sealwright --memory "")" ] || fail "completion offered a size"
[ "$(complete_words Sealwright e)" = "enc" ] || fail "completion of the command word"
[ "$(complete_words Sealwright r)" = "rekey" ] || fail "completion of rekey"
[ "$(complete_words Sealwright enc "$work/c.")" = "$work/c.bf" ] || fail "completion of the file"
[ -z "$(complete_words Sealwright enc "$work/c.bf" "")" ] || fail "completion offered a password"
echo "ok: completion"

# lintian, where it can be had (CI installs it): no error and no warning.
if command -v lintian >/dev/null; then
  tags=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -E '^[EW]: ' || true)
  [ -z "$tags" ] || fail "lintian: $tags"
  echo "ok: lintian"
fi
