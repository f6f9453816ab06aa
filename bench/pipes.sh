#!/usr/bin/env bash
# Sealwright through pipes against the same work on files: `enc` from a file
# and from a pipe, `dec` of a file and from a pipe, alternating, with the
# median wall time and the peak resident memory of each.
#
#   bench/pipes.sh [build/release/cli/Sealwright] [MiB, default 256] [runs, default 5]
#
# Needs GNU time (/usr/bin/time) and free memory and disk for twice the size.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/measure.sh"

tool=$(realpath "${1:-build/release/cli/Sealwright}")
mib=${2:-256}
runs=${3:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/sealwright-pipes.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

password='benchmark password'
head -c $((mib * 1024 * 1024)) /dev/urandom > data
"$tool" enc data.bf "$password" < data


declare -A ms kib
for _ in $(seq "$runs"); do
  for way in enc_file enc_pipe dec_file dec_pipe; do
    case $way in
      enc_file) line="'$tool' enc out.bf '$password' < data" ;;
      enc_pipe) line="cat data | '$tool' enc out.bf '$password'" ;;
      dec_file) line="'$tool' dec data.bf '$password' > /dev/null" ;;
      dec_pipe) line="cat data.bf | '$tool' dec - '$password' > /dev/null" ;;
    esac
    sync # no run waits behind the writeback of the run before it
    read -r time rss < <(measure "$line")
    ms[$way]+="$time "
    kib[$way]+="$rss "
  done
done

m() { tr ' ' '\n' <<< "$1" | grep . | median; }
data_kib=$((mib * 1024))
printf '| %s MiB, %s runs | from a file (ms) | through a pipe (ms) | pipe / file | peak RSS, file | peak RSS, pipe |\n' "$mib" "$runs"
printf '|---|---|---|---|---|---|\n'
for op in enc dec; do
  f=$(m "${ms[${op}_file]}"); p=$(m "${ms[${op}_pipe]}")
  rf=$(m "${kib[${op}_file]}"); rp=$(m "${kib[${op}_pipe]}")
  printf '| %s | %s | %s | %.2fx | %.2f x data | %.2f x data |\n' "$op" "$f" "$p" "$(echo "$p / $f" | bc -l)" \
    "$(echo "$rf / $data_kib" | bc -l)" "$(echo "$rp / $data_kib" | bc -l)"
done
