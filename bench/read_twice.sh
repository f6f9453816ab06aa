#!/usr/bin/env bash
# dec of a container file, two builds side by side: each into /dev/null and
# into an --output file, alternating, with the median wall time and the
# median peak resident memory of each; then, for the second build, one dec of
# a larger container with the address space limited (ulimit -v) and TMPDIR
# naming a directory that is not there, so that a temporary file would fail.
#
#   bench/read_twice.sh BEFORE AFTER [MiB, default 256] [runs, default 5] [limited MiB, default 1024]
#
# Needs GNU time (/usr/bin/time), and free disk for three times the larger size.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/measure.sh"

before=$(realpath "$1")
after=$(realpath "$2")
mib=${3:-256}
runs=${4:-5}
large=${5:-1024}

work=$(mktemp -d "${TMPDIR:-/tmp}/sealwright-twice.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

password='benchmark password'
head -c $((mib * 1024 * 1024)) /dev/urandom > data
"$after" enc data.bf "$password" < data


declare -A ms kib
for _ in $(seq "$runs"); do
  for build in before after; do
    tool=${!build}
    for into in null output; do
      case $into in
        null) line="'$tool' dec data.bf '$password' > /dev/null" ;;
        output) line="rm -f out; '$tool' -o out dec data.bf '$password'" ;;
      esac
      sync
      read -r time rss < <(measure "$line")
      ms[$build.$into]+="$time "
      kib[$build.$into]+="$rss "
    done
  done
done
cmp out data

m() { tr ' ' '\n' <<< "$1" | grep . | median; }
printf '| %s MiB, %s runs | before (ms) | after (ms) | after / before | peak RSS before (MiB) | peak RSS after (MiB) |\n' \
  "$mib" "$runs"
printf '|---|---|---|---|---|---|\n'
for into in null output; do
  a=$(m "${ms[before.$into]}"); b=$(m "${ms[after.$into]}")
  ra=$(m "${kib[before.$into]}"); rb=$(m "${kib[after.$into]}")
  printf '| dec %s | %s | %s | %.2f | %.0f | %.0f |\n' "$([ "$into" = null ] && echo "> /dev/null" || echo "-o file")" \
    "$a" "$b" "$(echo "$b / $a" | bc -l)" "$(echo "$ra / 1024" | bc -l)" "$(echo "$rb / 1024" | bc -l)"
done

rm -f data data.bf out
head -c $((large * 1024 * 1024)) /dev/urandom > data
"$after" enc data.bf "$password" < data
read -r time rss < <(measure "set -o pipefail; ulimit -v 524288; TMPDIR='$work/missing' '$after' dec data.bf '$password' | cmp - data")
printf '\n%s MiB under ulimit -v 524288, no temporary directory: %s ms, peak RSS %.0f MiB\n' "$large" "$time" \
  "$(echo "$rss / 1024" | bc -l)"
