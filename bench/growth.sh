#!/usr/bin/env bash
# How the time of `Sealwright enc` and `dec` grows with the size of the data:
# times both through pipes for a base size and for four times it, alternating
# the two sizes, and reports medians and the ratio (4.0 would be linear).
#
#   bench/growth.sh [build/release/cli/Sealwright] [base MiB, default 256] [runs, default 3]
#
# Needs free memory and disk for twice the large size.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/measure.sh"

tool=$(realpath "${1:-build/release/cli/Sealwright}")
mib=${2:-256}
runs=${3:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/sealwright-growth.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

password='benchmark password'
head -c $((mib * 1024 * 1024)) /dev/urandom > small
cat small small small small > large # four times the base size

ms() { # runs a command line, prints its wall time in milliseconds
  local start end
  start=$(date +%s%N)
  bash -c "$1"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

declare -A t
for _ in $(seq "$runs"); do
  for size in small large; do
    sync # no run waits behind the writeback of the run before it
    t[enc_$size]+="$(ms "cat $size | '$tool' enc $size.bf '$password'") "
    t[dec_$size]+="$(ms "'$tool' dec $size.bf '$password' | cat > /dev/null") "
  done
done

m() { tr ' ' '\n' <<< "${t[$1]}" | grep . | median; }
printf '| through pipes, %s runs | %s MiB (ms) | %s MiB (ms) | ratio |\n' "$runs" "$mib" $((4 * mib))
printf '|---|---|---|---|\n'
for op in enc dec; do
  s=$(m "${op}_small"); l=$(m "${op}_large")
  printf '| %s | %s | %s | %.2fx |\n' "$op" "$s" "$l" "$(echo "$l / $s" | bc -l)"
done
