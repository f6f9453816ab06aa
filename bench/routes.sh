#!/usr/bin/env bash
# Every route a container is read along, two builds alternating run by run:
# dec, check and rekey of a small file held in memory, dec of a stream held
# in memory, dec, check and rekey of a large file read twice, and dec of a
# stream beyond the budget through a temporary file. The median wall time
# and the peak resident memory of each, and the ratio AFTER / BEFORE.
#
#   bench/routes.sh BEFORE AFTER [large MiB, default 256] [runs, default 9]
#
# Needs GNU time (/usr/bin/time), and free disk for three times the size.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/measure.sh"

before=$(realpath "$1")
after=$(realpath "$2")
mib=${3:-256}
runs=${4:-9}

work=$(mktemp -d "${TMPDIR:-/tmp}/sealwright-routes.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

password='benchmark password'
printf '%s\n' "$password" > pw
head -c $((3 * 1024 * 1024)) /dev/urandom > small
head -c $((64 * 1024 * 1024)) /dev/urandom > middle
head -c $((mib * 1024 * 1024)) /dev/urandom > large
for name in small middle large; do
  "$before" enc "$name.bf" "$password" < "$name"
done

# Each route's command line; a small file's runs are short, so ten of
# them make one measurement.
routes=(dec_small check_small rekey_small dec_pipe dec_large check_large rekey_large dec_temporary)
line_of() {
  local tool=$1
  case $2 in
    dec_small) echo "for i in 0 1 2 3 4 5 6 7 8 9; do '$tool' dec small.bf '$password' > /dev/null; done" ;;
    check_small) echo "for i in 0 1 2 3 4 5 6 7 8 9; do '$tool' --password-file pw check small.bf > /dev/null; done" ;;
    rekey_small) echo "for i in 0 1 2 3 4 5 6 7 8 9; do '$tool' --password-file pw --new-password-file pw rekey small.bf; done" ;;
    dec_pipe) echo "cat middle.bf | '$tool' dec - '$password' > /dev/null" ;;
    dec_large) echo "'$tool' dec large.bf '$password' > /dev/null" ;;
    check_large) echo "'$tool' --password-file pw check large.bf > /dev/null" ;;
    rekey_large) echo "'$tool' --password-file pw --new-password-file pw rekey large.bf" ;;
    dec_temporary) echo "cat middle.bf | '$tool' --memory 16M dec - '$password' > /dev/null" ;;
  esac
}

declare -A ms kib
for _ in $(seq "$runs"); do
  for build in before after; do
    for route in "${routes[@]}"; do
      sync
      read -r time rss < <(measure "$(line_of "${!build}" "$route")")
      ms[$build.$route]+="$time "
      kib[$build.$route]+="$rss "
    done
  done
done

printf '| %s runs | before (ms) | after (ms) | after / before | before (KiB) | after (KiB) |\n' "$runs"
printf '|---|---|---|---|---|---|\n'
for route in "${routes[@]}"; do
  b=$(tr ' ' '\n' <<< "${ms[before.$route]}" | grep . | median)
  a=$(tr ' ' '\n' <<< "${ms[after.$route]}" | grep . | median)
  bk=$(tr ' ' '\n' <<< "${kib[before.$route]}" | grep . | median)
  ak=$(tr ' ' '\n' <<< "${kib[after.$route]}" | grep . | median)
  printf '| %s | %s | %s | %.3f | %s | %s |\n' "$route" "$b" "$a" "$(echo "$a / $b" | bc -l)" "$bk" "$ak"
done
