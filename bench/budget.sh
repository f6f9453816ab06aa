#!/usr/bin/env bash
# Sealwright within and beyond its memory budget, side by side: `enc` and
# `dec` from a file and through a pipe, once in memory (the default budget)
# and once with --memory below the data's size, alternating, with the median
# wall time and the peak resident memory of each.
#
#   bench/budget.sh [build/release/cli/Sealwright] [MiB, default 256] [runs, default 5] [budget, default 64M]
#
# Needs GNU time (/usr/bin/time) and free memory and disk for three times the
# size. The temporary file goes where TMPDIR says, as the tool's does.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/measure.sh"

tool=$(realpath "${1:-build/release/cli/Sealwright}")
mib=${2:-256}
runs=${3:-5}
budget=${4:-64M}

work=$(mktemp -d "${TMPDIR:-/tmp}/sealwright-budget.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

password='benchmark password'
head -c $((mib * 1024 * 1024)) /dev/urandom > data
"$tool" enc data.bf "$password" < data


ways="enc_file enc_pipe dec_file dec_pipe"
declare -A ms kib
for _ in $(seq "$runs"); do
  for way in $ways; do
    for where in memory beyond; do
      opt=""
      [ "$where" = beyond ] && opt="--memory $budget"
      case $way in
        enc_file) line="'$tool' $opt enc out.bf '$password' < data" ;;
        enc_pipe) line="cat data | '$tool' $opt enc out.bf '$password'" ;;
        dec_file) line="'$tool' $opt dec data.bf '$password' > /dev/null" ;;
        dec_pipe) line="cat data.bf | '$tool' $opt dec - '$password' > /dev/null" ;;
      esac
      sync # no run waits behind the writeback of the run before it
      read -r time rss < <(measure "$line")
      ms[$way.$where]+="$time "
      kib[$way.$where]+="$rss "
    done
  done
done

m() { tr ' ' '\n' <<< "$1" | grep . | median; }
printf '| %s MiB, %s runs | in memory (ms) | --memory %s (ms) | speed beyond / in memory | peak RSS in memory (MiB) | peak RSS beyond (MiB) |\n' \
  "$mib" "$runs" "$budget"
printf '|---|---|---|---|---|---|\n'
for way in $ways; do
  a=$(m "${ms[$way.memory]}"); b=$(m "${ms[$way.beyond]}")
  ra=$(m "${kib[$way.memory]}"); rb=$(m "${kib[$way.beyond]}")
  printf '| %s | %s | %s | %.2fx | %.0f | %.0f |\n' "${way/_/ from a }" "$a" "$b" "$(echo "$a / $b" | bc -l)" \
    "$(echo "$ra / 1024" | bc -l)" "$(echo "$rb / 1024" | bc -l)"
done
