#!/usr/bin/env bash
# enc, dec, check and rekey of one container file, two builds alternating,
# run by run: the median wall time of each command for each build, and the
# ratio AFTER / BEFORE. For a change that touches every command's files
# (their opening, locks and commit) rather than one route.
#
#   bench/two_builds.sh BEFORE AFTER [MiB, default 256] [runs, default 7]
#
# Needs GNU time (/usr/bin/time), and free disk for three times the size.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/measure.sh"

before=$(realpath "$1")
after=$(realpath "$2")
mib=${3:-256}
runs=${4:-7}

work=$(mktemp -d "${TMPDIR:-/tmp}/sealwright-builds.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

password='benchmark password'
head -c $((mib * 1024 * 1024)) /dev/urandom > data
printf '%s\n' "$password" > pw

declare -A ms
for _ in $(seq "$runs"); do
  for build in before after; do
    tool=${!build}
    for command in enc dec check rekey; do
      case $command in
        enc) line="'$tool' enc data.bf '$password' < data" ;;
        dec) line="'$tool' dec data.bf '$password' > /dev/null" ;;
        check) line="'$tool' --password-file pw check data.bf > /dev/null" ;;
        rekey) line="'$tool' --password-file pw --new-password-file pw rekey data.bf" ;;
      esac
      sync
      read -r time _ < <(measure "$line")
      ms[$build.$command]+="$time "
    done
  done
done

printf '| %s MiB, %s runs | before (ms) | after (ms) | after / before |\n|---|---|---|---|\n' "$mib" "$runs"
for command in enc dec check rekey; do
  b=$(tr ' ' '\n' <<< "${ms[before.$command]}" | grep . | median)
  a=$(tr ' ' '\n' <<< "${ms[after.$command]}" | grep . | median)
  printf '| %s | %s | %s | %.3f |\n' "$command" "$b" "$a" "$(echo "$a / $b" | bc -l)"
done
