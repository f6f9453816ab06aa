#!/usr/bin/env bash
# Seals and opens data with a cross-built Sealwright run under its emulator,
# and checks that containers pass between it and the native build both ways,
# byte for byte. The data holds CR LF pairs and 0x1A bytes, which a text-mode
# stream would change.
#
#   tests/cross_round_trip.sh <emulator> <cross executable> <native executable>
set -euo pipefail
emulator=$1
cross=$(realpath "$2")
native=$(realpath "$3")
export WINEDEBUG=-all

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
{ printf 'a\r\nb\x1a c\r\n\x1a\x00\xcb'; head -c 100000 /dev/urandom; printf '\r\n'; } > data
: > empty
head -c $((5 * 1024 * 1024 + 3)) /dev/urandom > big # past the size where dec uses two threads

check() { # what, expected file, actual file
  if cmp -s "$2" "$3"; then echo "ok: $1"; else echo "FAILED: $1"; exit 1; fi
}

# An ASCII password is the same bytes everywhere; a non-ASCII one is the
# bytes of the system's code page, which differ between systems.
pw='pass word 1'
for input in data empty big; do
  "$emulator" "$cross" enc cross.bf "$pw" < "$input"
  "$emulator" "$cross" dec cross.bf "$pw" > out.cross
  check "$input: sealed and opened by the cross build" "$input" out.cross
  "$native" dec cross.bf "$pw" > out.native
  check "$input: sealed by the cross build, opened natively" "$input" out.native
  "$native" enc native.bf "$pw" < "$input"
  "$emulator" "$cross" dec native.bf "$pw" > out.cross
  check "$input: sealed natively, opened by the cross build" "$input" out.cross
done
"$emulator" "$cross" enc cross.bf 'pässword' < data
"$emulator" "$cross" dec cross.bf 'pässword' > out.cross
check "a non-ASCII password within the cross build" data out.cross

status=0
"$emulator" "$cross" dec cross.bf wrong > out.wrong 2> err || status=$?
[ "$status" = 103 ] && [ "$(cat err)" = "Invalid Password" ] || { echo "FAILED: wrong password gave $status"; exit 1; }
echo "ok: wrong password refused"
# Replacing an existing container leaves no temporary file beside it.
"$emulator" "$cross" enc cross.bf "$pw" < data
[ "$(ls -A | grep -c '^\.')" = 0 ] || { echo "FAILED: a temporary file was left"; ls -A; exit 1; }
echo "ok: no temporary file left"
