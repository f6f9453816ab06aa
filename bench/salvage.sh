#!/usr/bin/env bash
# salvage against dec -o of the same container, alternating run by run: the
# median wall time and peak resident memory of each, on an intact container
# (salvage ends 0) and on one with a flipped byte (salvage ends 113).
#
#   bench/salvage.sh [build/release/cli/Sealwright] [MiB, default 256] [runs, default 5]
#
# Needs GNU time (/usr/bin/time), and free disk for four times the size.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/measure.sh"

tool=$(realpath "${1:-build/release/cli/Sealwright}")
mib=${2:-256}
runs=${3:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/sealwright-salvage.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

password='benchmark password'
head -c $((mib * 1024 * 1024 + 3)) /dev/urandom > data
"$tool" enc c.bf "$password" < data
cp c.bf damaged.bf
printf '\x5a' | dd of=damaged.bf bs=1 seek=$((mib * 512 * 1024)) conv=notrunc status=none

declare -A ms kib
ways=(dec_o salvage salvage_damaged)
for _ in $(seq "$runs"); do
  for way in "${ways[@]}"; do
    rm -f out
    case $way in
      dec_o) line="'$tool' dec c.bf '$password' -o out" ;;
      salvage) line="'$tool' salvage c.bf '$password' -o out" ;;
      salvage_damaged) line="'$tool' salvage damaged.bf '$password' -o out 2> /dev/null || [ \$? = 113 ]" ;;
    esac
    sync
    read -r time rss < <(measure "$line")
    ms[$way]+="$time "
    kib[$way]+="$rss "
  done
done

printf '| %s MiB, %s runs | ms | peak KiB |\n|---|---|---|\n' "$mib" "$runs"
for way in "${ways[@]}"; do
  printf '| %s | %s | %s |\n' "$way" "$(tr ' ' '\n' <<< "${ms[$way]}" | grep . | median)" \
    "$(tr ' ' '\n' <<< "${kib[$way]}" | grep . | median)"
done
