#!/usr/bin/env bash
# check of many containers at once against the same files checked one at a
# time, alternating: the median wall time of each and the ratio.
#
#   bench/check_many.sh [build/release/cli/Sealwright] [files, default 48] [MiB each, default 8] [runs, default 5]
#
# Needs GNU time (/usr/bin/time), and free disk for the containers.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/measure.sh"

tool=$(realpath "${1:-build/release/cli/Sealwright}")
files=${2:-48}
mib=${3:-8}
runs=${4:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/sealwright-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

password='benchmark password'
printf '%s\n' "$password" > pw
for i in $(seq "$files"); do
  head -c $((mib * 1024 * 1024)) /dev/urandom | "$tool" enc "c$i.bf" "$password"
done

declare -A ms
for _ in $(seq "$runs"); do
  read -r time _ < <(measure "'$tool' --password-file pw check c*.bf > /dev/null")
  ms[all]+="$time "
  read -r time _ < <(measure "for f in c*.bf; do '$tool' --password-file pw check \"\$f\" > /dev/null; done")
  ms[each]+="$time "
done
all=$(tr ' ' '\n' <<< "${ms[all]}" | grep . | median)
each=$(tr ' ' '\n' <<< "${ms[each]}" | grep . | median)
printf '| %s files of %s MiB, %s runs | ms |\n|---|---|\n' "$files" "$mib" "$runs"
printf '| check of all | %s |\n| check of each, one after the other | %s |\n' "$all" "$each"
printf '| one at a time / all at once | %.2f |\n' "$(echo "$each / $all" | bc -l)"
