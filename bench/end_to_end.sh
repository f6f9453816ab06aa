#!/usr/bin/env bash
# Times `Sealwright enc` and `dec` end to end against the openssl command line
# doing the same work, alternating the two, and reports medians, ratios and
# Sealwright's peak resident memory as a multiple of the data size.
#
#   bench/end_to_end.sh [build/release/cli/Sealwright] [MiB, default 256] [runs, default 5]
#
# openssl's side: enc is the digest, then Blowfish-CBC over the inner
# plaintext (8 random bytes, the digest, the data) with -nopad; dec is the
# CBC decryption piped into the digest. Sealwright also syncs the container to
# disk before it replaces the target, which openssl's side does not do.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/measure.sh"

tool=$(realpath "${1:-build/release/cli/Sealwright}")
mib=${2:-256}
runs=${3:-5}
command -v openssl >/dev/null || { echo "openssl is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sealwright-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

password='benchmark password'
key=$(printf '%s' "$password" | openssl md5 -binary | od -An -tx1 | tr -d ' \n')
iv=5345414c57524954 # the container's initialisation vector, "SEALWRIT"
bf=(-bf-cbc -nopad -K "$key" -iv "$iv" -provider legacy -provider default)
bytes=$((mib * 1024 * 1024))
head -c "$bytes" /dev/urandom > data

ours_enc() { "$tool" enc c.bf "$password" < data; }
ours_dec() { "$tool" dec c.bf "$password" > /dev/null; }
ossl_enc() { { head -c 8 /dev/urandom; openssl md5 -binary < data; cat data; } | openssl enc "${bf[@]}" > o.bin; }
ossl_dec() { openssl enc -d "${bf[@]}" -in o.bin | openssl md5 -binary > /dev/null; }

seconds() { # runs a function, prints its wall time in seconds
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}

ours_enc; ossl_enc # warm the page cache and create the inputs of dec
declare -A t
for _ in $(seq "$runs"); do
  for f in ours_enc ossl_enc ours_dec ossl_dec; do
    sync # no run waits behind the writeback of the run before it
    t[$f]+="$(seconds $f) "
  done
done
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; } # KiB
enc_kib=$(peak bash -c "$(declare -f ours_enc); tool='$tool' password='$password' ours_enc")
dec_kib=$(peak "$tool" dec c.bf "$password")

m() { tr ' ' '\n' <<< "${t[$1]}" | grep . | median; }
printf '| %s MiB, %s runs | Sealwright (s) | openssl (s) | ratio | Sealwright peak RSS |\n' "$mib" "$runs"
printf '|---|---|---|---|---|\n'
for op in enc dec; do
  o=$(m "ours_$op"); s=$(m "ossl_$op")
  kib=$([ "$op" = enc ] && echo "$enc_kib" || echo "$dec_kib")
  printf '| %s | %s | %s | %.2fx | %.2f x data |\n' "$op" "$o" "$s" "$(echo "$s / $o" | bc -l)" \
    "$(echo "$kib * 1024 / $bytes" | bc -l)"
done
