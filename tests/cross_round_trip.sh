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
fail() { # what went wrong; the run's standard error follows, where it kept one
  echo "FAILED: $1"
  [ ! -s err ] || sed 's/^/  standard error: /' err
  exit 1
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
# Beyond a memory budget of 1 MiB: through the temporary file both ways
# (on Windows a file on standard input is a stream too, and the file goes
# into the system's temporary directory), and no such file left anywhere.
for way in file pipe; do
  if [ "$way" = file ]; then
    "$emulator" "$cross" --memory 1M enc cross.bf "$pw" < big
  else
    cat big | "$emulator" "$cross" --memory 1M enc cross.bf "$pw"
  fi
  "$native" dec cross.bf "$pw" > out.native
  check "beyond the budget from a $way: sealed by the cross build, opened natively" big out.native
  "$emulator" "$cross" --memory 1M dec cross.bf "$pw" > out.cross
  check "beyond the budget from a $way: opened by the cross build" big out.cross
done
left=$(find . "${WINEPREFIX:-$HOME/.wine}/drive_c" -name '.sealwright-spill-*' 2>/dev/null || true)
[ -z "$left" ] || { fail "a temporary file was left: $left"; }
echo "ok: beyond the budget, no temporary file left"
"$emulator" "$cross" enc cross.bf 'pässword' < data
"$emulator" "$cross" dec cross.bf 'pässword' > out.cross
check "a non-ASCII password within the cross build" data out.cross

status=0
"$emulator" "$cross" dec cross.bf wrong > out.wrong 2> err || status=$?
[ "$status" = 103 ] && [ "$(cat err)" = "Invalid Password" ] || { fail "wrong password gave $status"; }
echo "ok: wrong password refused"
# Replacing an existing container leaves no temporary file beside it.
"$emulator" "$cross" enc cross.bf "$pw" < data
[ "$(ls -A | grep -c '^\.')" = 0 ] || { echo "FAILED: a temporary file was left"; ls -A; exit 1; }
echo "ok: no temporary file left"

# dec --output: the data put in place only once verified; a file that holds
# data kept without --force and against a wrong password; the container
# itself refused. rekey: the new password opens it, the old one no longer.
"$emulator" "$cross" -o out.file dec cross.bf "$pw"
check "dec --output by the cross build" data out.file
printf 'keep' > kept
status=0
"$emulator" "$cross" -o kept dec cross.bf "$pw" 2> err || status=$?
[ "$status" = 110 ] && [ "$(cat kept)" = keep ] || { fail "dec --output over data gave $status"; }
status=0
"$emulator" "$cross" --force -o kept dec cross.bf wrong 2> err || status=$?
[ "$status" = 103 ] && [ "$(cat kept)" = keep ] || { fail "dec --output with a wrong password gave $status"; }
status=0
"$emulator" "$cross" --force -o cross.bf dec cross.bf "$pw" 2> err || status=$?
[ "$status" = 2 ] || { fail "dec --output onto the container gave $status"; }
# The container on standard input, and --output naming it: refused, also
# where the system cannot tell the identity of standard input (a file a
# POSIX shell hands to a Windows program under Wine), as nothing that holds
# data is replaced on a guess.
cp cross.bf cross.keep
status=0
"$emulator" "$cross" --force -o cross.bf dec - "$pw" < cross.bf 2> err || status=$?
[ "$status" = 2 ] && cmp -s cross.bf cross.keep ||
  { fail "dec - --output onto the container on standard input gave $status"; }
rm -f cross.keep
echo "ok: dec - --output onto the container on standard input refused"
# Another process at the same file while the run waits for its password
# (read from a FIFO, so that the other process acts in that window): data
# written into dec --output's file is kept (112), and a container replaced
# before rekey's commit is not undone (112).
mkfifo pw.fifo
rm -f out.file
status=0
{ "$emulator" "$cross" --password-file pw.fifo -o out.file dec cross.bf 2> err || status=$?; echo "$status" > status; } &
exec 3> pw.fifo # returns once the run has opened its output and waits for the password
printf precious > out.file
printf '%s\n' "$pw" >&3
exec 3>&-
wait
[ "$(cat status)" = 112 ] && [ "$(cat out.file)" = precious ] ||
  { fail "data written into the output meanwhile gave $(cat status): $(cat out.file)"; }
echo "ok: data written into dec --output's file meanwhile is kept"
rm -f new.bf
{ printf 'data' | "$emulator" "$cross" --password-file pw.fifo enc new.bf 2> err || status=$?; echo "$status" > status; } &
exec 3> pw.fifo # the target's staging file is made; the password is not there yet
printf precious > new.bf
printf '%s\n' "$pw" >&3
exec 3>&-
wait
[ "$(cat status)" = 112 ] && [ "$(cat new.bf)" = precious ] ||
  { fail "a name created while enc waited gave $(cat status): $(cat new.bf)"; }
rm -f new.bf
echo "ok: a name created while enc waits for its password is kept"
"$native" enc rekeyed.bf "$pw" < data
printf 'new\n' > new.pw
{ "$emulator" "$cross" --password-file pw.fifo --new-password-file new.pw rekey rekeyed.bf 2> err ||
    status=$?; echo "$status" > status; } &
exec 3> pw.fifo
printf 'newer' | "$native" enc rekeyed.bf "$pw"
printf '%s\n' "$pw" >&3
exec 3>&-
wait
[ "$(cat status)" = 112 ] && [ "$("$native" dec rekeyed.bf "$pw")" = newer ] ||
  { fail "a container replaced during rekey gave $(cat status)"; }
[ "$(ls -A | grep -c '^\.')" = 0 ] || { echo "FAILED: a staging file was left"; ls -A; exit 1; }
rm -f pw.fifo status out.file rekeyed.bf new.pw
echo "ok: rekey never undoes a container replaced while it waited"

# A reader's handle never makes a writer fail: while a check holds the
# container open, waiting for its password, and while a dec of a container
# read twice is stalled on an output no one reads, an enc replaces the file
# at once (0), copying into it in place as the system renames over no open
# file; the check then verifies the new container, and the dec writes only
# what it verified.
mkfifo pw.fifo
"$native" enc shared.bf "$pw" < big
{ "$emulator" "$cross" --password-file pw.fifo check shared.bf > check.out 2> err || status=$?; echo "$status" > status; } &
exec 3> pw.fifo # the container is open; the password is not there yet
printf 'replaced' | "$emulator" "$cross" enc shared.bf "$pw" ||
  { fail "a replace beside a waiting check"; }
printf '%s\n' "$pw" >&3
exec 3>&-
wait
[ "$(cat status)" = 0 ] && [ "$("$native" dec shared.bf "$pw")" = replaced ] ||
  { fail "a check beside a replace gave $(cat status): $(cat check.out) $(cat err)"; }
"$native" enc shared.bf "$pw" < big
mkfifo out.fifo
{ "$emulator" "$cross" dec shared.bf "$pw" > out.fifo 2> err || status=$?; echo "$status" > status; } &
reader=$!
exec 4< out.fifo
head -c 65536 <&4 > out.stalled # the run has begun its output, and waits on it
printf 'replaced' | timeout 120 "$emulator" "$cross" enc shared.bf "$pw" ||
  { fail "a replace beside a stalled dec"; }
cat <&4 >> out.stalled
wait "$reader"
exec 4<&-
# The file was copied into in place while it was read: every byte out was
# verified, and the run says the file changed (or nothing did, if it had
# read all of it first).
if [ "$(cat status)" = 112 ]; then cmp -s -n "$(stat -c %s out.stalled)" out.stalled big; else
  [ "$(cat status)" = 0 ] && cmp -s out.stalled big; fi ||
  { fail "a stalled dec beside a replace gave $(cat status) $(cat err)"; }
rm -f pw.fifo out.fifo status shared.bf check.out out.stalled
echo "ok: readers on Windows never make a writer wait or fail"

printf '%s\n' "$pw" > old.pw
printf 'new pass word\n' > new.pw
"$emulator" "$cross" --password-file old.pw --new-password-file new.pw rekey cross.bf
"$native" dec cross.bf 'new pass word' > out.native
check "rekey by the cross build, opened natively under the new password" data out.native
[ "$(ls -A | grep -c '^\.')" = 0 ] || { echo "FAILED: a staging file was left"; ls -A; exit 1; }
echo "ok: dec --output and rekey, nothing left beside"
"$native" enc cross.bf "$pw" < data

# A target whose name is near the limit of a file system that counts bytes
# (81 CJK characters and ".bf": 246 bytes, 84 UTF-16 units) is staged beside
# itself all the same.
long=$(printf '文%.0s' $(seq 81)).bf
"$emulator" "$cross" enc "$long" "$pw" < data
"$native" dec "$long" "$pw" > out.native
check "a target of 246 bytes in its name" data out.native
rm -f "$long"

# Windows: a temporary copy that another process changes between the passes
# is never used: 111, and nothing written. The container's last bytes are
# held back until the change is made, so the first pass cannot end before
# it; with 17 slices in the copy, more than the ring holds (16), the first
# slice has been noted.
if [[ "$cross" == *.exe ]]; then
  head -c $((24 * 1024 * 1024)) /dev/urandom > changed.in
  "$native" enc changed.bf "$pw" < changed.in
  size=$(stat -c %s changed.bf)
  rm -f feed flipped
  mkfifo feed
  (head -c $((size - 8)) changed.bf; while [ ! -e flipped ]; do sleep 0.1; done; tail -c 8 changed.bf) > feed &
  producer=$!
  status=0
  "$emulator" "$cross" --memory 1M dec - "$pw" < feed > out.changed 2> err.changed &
  tool=$!
  temp=""
  for _ in $(seq 1200); do
    temp=$(find "${WINEPREFIX:-$HOME/.wine}/drive_c" -name '.sealwright-spill-*' 2>/dev/null | head -n 1)
    [ -n "$temp" ] && [ "$(stat -c %s "$temp" 2>/dev/null || echo 0)" -ge $((17 * 1024 * 1024)) ] && break
    sleep 0.1
  done
  [ -n "$temp" ] || { echo "FAILED: no temporary file to change"; touch flipped; exit 1; }
  byte=$(od -An -tu1 -j 100 -N 1 "$temp" | tr -d ' ')
  printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$temp" bs=1 seek=100 conv=notrunc status=none
  touch flipped
  wait "$tool" || status=$?
  wait "$producer"
  rm -f feed flipped changed.in changed.bf
  [ "$status" = 111 ] && [ ! -s out.changed ] ||
    { fail "a changed temporary copy gave $status and $(stat -c %s out.changed) bytes"; }
  echo "ok: Windows: a temporary copy changed between the passes is refused, nothing written"
fi

# A target with a second name (a hard link): copied into in place, so both
# names hold the new container and the link count stays; nothing beside.
# The old container shorter than the new one, and longer (its tail cut off).
for old in short long; do
  if [ "$old" = short ]; then printf old | "$native" enc linked.bf "$pw"; else "$native" enc linked.bf "$pw" < big; fi
  ln linked.bf second.bf
  "$emulator" "$cross" enc linked.bf "$pw" < data
  [ "$(stat -c %h linked.bf)" = 2 ] && [ "$(stat -c %i linked.bf)" = "$(stat -c %i second.bf)" ] ||
    { fail "the hard link was broken"; }
  size=$(stat -c %s data)
  [ "$(stat -c %s second.bf)" = $((size / 8 * 8 + 40)) ] ||
    { fail "copied in place onto a $old container, it is $(stat -c %s second.bf) bytes"; }
  "$native" dec second.bf "$pw" > out.native
  check "a hard-linked target onto a $old container keeps its other name" data out.native
  [ "$(ls -A | grep -c '^\.')" = 0 ] || { echo "FAILED: a staging file was left"; ls -A; exit 1; }
  rm -f linked.bf second.bf
done

# The meter's last line counts the data once. The data comes through a
# FIFO, the second part only once the meter has drawn its first line, so
# that it draws its last however fast the machine is.
head -c $((5 * 1024 * 1024 + 5)) /dev/urandom > meter.in
rm -f meter.feed meter.err
mkfifo meter.feed meter.err
"$emulator" "$cross" --progress enc meter.bf "$pw" < meter.feed 2> meter.err &
tool=$!
exec 3> meter.feed 4< meter.err # in the order the run opens them
head -c $((1024 * 1024)) meter.in >&3
IFS= read -r -d $'\r' -u 4 _ || { fail "the run ended before its meter drew"; } # the first line's start
tail -c +$((1024 * 1024 + 1)) meter.in >&3
exec 3>&-
last=$(tr '\r' '\n' <&4 | grep . | tail -n 1)
exec 4<&-
wait "$tool" || { fail "the meter's run"; }
case "$last" in
"Sealwright: sealing 5.0 of 5.0 MiB, "*) echo "ok: the meter's last line: $last" ;;
*) echo "FAILED: the meter's last line: $last"; exit 1 ;;
esac
"$native" dec meter.bf "$pw" > out.native
check "sealed with the meter" meter.in out.native
rm -f meter.in meter.feed meter.err meter.bf out.native

# The meter into a pipe that nobody reads: the run ends all the same, its
# container whole (a hang is what this looks for; 120 s is far beyond the
# run's own few).
head -c $((48 * 1024 * 1024)) /dev/urandom > meter.in
mkfifo unread
exec 3<>unread
timeout 2 cat /dev/zero >&3 || true # the pipe full
status=0
timeout 120 "$emulator" "$cross" --progress enc meter.bf "$pw" < meter.in 2> unread || status=$?
exec 3>&-
rm -f unread
[ "$status" = 0 ] || { fail "the meter into a full pipe ended the run with $status"; }
"$native" dec meter.bf "$pw" > out.native
check "the meter into a full pipe never holds up the run" meter.in out.native
rm -f meter.in meter.bf out.native

# A symbolic link as the target: the file it names is replaced, the link kept.
printf old | "$native" enc real.bf "$pw"
ln -s real.bf link.bf
"$emulator" "$cross" enc link.bf "$pw" < data
[ -L link.bf ] && [ "$(readlink link.bf)" = real.bf ] || { fail "the link was replaced"; }
"$native" dec real.bf "$pw" > out.native
check "a symbolic link as the target replaces the file it names" data out.native
# A file that is not a container is refused and kept, unless --force.
printf 'notes I keep\n' > notes.txt
status=0; "$emulator" "$cross" enc notes.txt "$pw" < data 2>/dev/null || status=$?
[ "$status" = 110 ] && [ "$(cat notes.txt)" = "notes I keep" ] ||
  { fail "a text file was not refused (status $status)"; }
"$emulator" "$cross" --force enc notes.txt "$pw" < data
"$native" dec notes.txt "$pw" > out.native
check "--force replaces a file that is not a container" data out.native
# An empty file is no text to keep: it is written without --force.
: > empty.bf
"$emulator" "$cross" enc empty.bf "$pw" < data
"$native" dec empty.bf "$pw" > out.native
check "an empty file as the target is written" data out.native
# A base name of 250 characters, and a path far past 260 characters: the
# temporary name still fits.
long=$(printf 'n%.0s' $(seq 250))
"$emulator" "$cross" enc "$long" "$pw" < data
"$native" dec "$long" "$pw" > out.native
check "a base name of 250 characters" data out.native
deep=$(printf 'd%.0s' $(seq 120))/$(printf 'e%.0s' $(seq 120))
mkdir -p "$deep"
"$emulator" "$cross" enc "$deep/$long" "$pw" < data
"$native" dec "$deep/$long" "$pw" > out.native
check "a path of $(printf '%s' "$deep/$long" | wc -c) characters" data out.native
[ "$(ls -A "$deep" | grep -c '^\.')" = 0 ] || { fail "a temporary file was left"; }

case "$cross" in
*.exe)
  # Password arguments under Wine's code page 1252. Exit status 0: sealed,
  # and opened natively with the bytes given (the code page's bytes of the
  # same characters); 109: refused, nothing created.
  while IFS='|' read -r typed status bytes; do
    rm -f pw.bf
    got=0
    "$emulator" "$cross" enc pw.bf "$typed" < data 2> err || got=$?
    [ "$got" = "$status" ] || { echo "FAILED: password '$typed' gave $got, not $status"; cat err; exit 1; }
    if [ "$status" = 0 ]; then
      # shellcheck disable=SC2059 # the bytes are written as printf escapes
      "$native" dec pw.bf "$(printf "$bytes")" > out.native
      check "password '$typed' gives the code page's bytes" data out.native
      "$emulator" "$cross" dec pw.bf "$typed" > out.cross
      check "password '$typed' opens in the cross build" data out.cross
    else
      [ ! -e pw.bf ] && grep -q "code page cannot hold" err || { fail "password '$typed' not refused cleanly"; }
      echo "ok: password '$typed' refused"
    fi
  done <<'TABLE'
pass word 1|0|pass word 1
pässwörd|0|p\xe4ssw\xf6rd
€uro|0|\x80uro
my pass|0|my pass
say "hi" \" \\ end|0|say "hi" \\" \\\\ end
пароль|109|
key🔑|109|
ābc|109|
∞|109|
TABLE

  # File names that the code page cannot hold, each as the target, the
  # container and the password file, as typed: the look-alike that a best
  # fit would make of it (and its password file) stays untouched.
  printf 'precious\n' > keep
  while IFS='|' read -r name alike; do
    printf 'the name pw\n' > "p-$name.txt"
    if [ -n "$alike" ]; then
      cp keep "$alike"
      printf 'the look-alike pw\n' > "p-$alike.txt"
    fi
    "$emulator" "$cross" --password-file "p-$name.txt" enc "$name" < data ||
      { fail "the name $name as the target"; }
    "$native" --password-file "p-$name.txt" dec "$name" > out.native
    check "the name $name as the target and the password file" data out.native
    "$emulator" "$cross" --password-file "p-$name.txt" dec "$name" > out.cross
    check "the name $name as the container" data out.cross
    if [ -n "$alike" ]; then
      cmp -s keep "$alike" || { fail "the look-alike $alike of $name was touched"; }
    fi
  done <<'NAMES'
ā.bf|a.bf
Ｆ.bf|F.bf
łódź.bf|lódz.bf
файл.bf|
文件.bf|
🔑.bf|
NAMES

  # A password from the environment is its characters in the code page, as
  # an argument's are, and refused where the code page cannot hold them.
  PW='pässwörd' "$emulator" "$cross" --password-env PW enc env.bf < data
  "$native" dec env.bf "$(printf 'p\xe4ssw\xf6rd')" > out.native
  check "a password from the environment gives the code page's bytes" data out.native
  status=0
  PW='пароль' "$emulator" "$cross" --password-env PW enc env2.bf < data 2> err || status=$?
  [ "$status" = 109 ] && [ ! -e env2.bf ] && grep -q "code page cannot hold" err ||
    { fail "a password from the environment the code page cannot hold gave $status"; }
  echo "ok: a password from the environment the code page cannot hold is refused"

  # A password descriptor that is not open cannot be read, as on Linux.
  status=0
  "$emulator" "$cross" --password-fd 9 dec cross.bf > out.cross 2> err || status=$?
  [ "$status" = 109 ] && grep -q "cannot read the password from descriptor 9" err ||
    { fail "a descriptor that is not open gave $status: $(cat err)"; }
  echo "ok: a password descriptor that is not open"

  # -i names the data by a path the code page cannot hold, as PowerShell
  # users seal a file; standard input is not read.
  while read -r name; do
    cp data "$name"
    "$emulator" "$cross" enc in.bf "$pw" -i "$name" < empty || { fail "-i $name"; }
    "$native" dec in.bf "$pw" > out.native
    check "-i $name" data out.native
  done <<'NAMES'
данные.txt
🔑.txt
NAMES

  # check of several files: a line for each, the first failure's status.
  "$native" enc other.bf 'another password' < data
  status=0
  PW="$pw" "$emulator" "$cross" --password-env PW check in.bf missing.bf other.bf > out.check || status=$?
  printf 'in.bf: OK\nmissing.bf: CryptManager::LoadAndDecrypt : Open File failed missing.bf\nother.bf: Invalid Password\n' \
    > expected.check
  [ "$status" = 101 ] && cmp -s expected.check out.check ||
    { fail "check of several files gave $status: $(cat out.check)"; }
  echo "ok: check of several files"
  # check's line names a file as dec's message for it does, in the system's text.
  status=0
  "$emulator" "$cross" dec é.bf "$pw" 2> err.dec || status=$?
  PW="$pw" "$emulator" "$cross" --password-env PW check é.bf > out.check || status=$?
  said=$(cat err.dec)
  [ "$(cat out.check)" = "${said#*failed }: $said" ] ||
    { fail "check names é.bf otherwise than dec: $(cat out.check) / $said"; }
  echo "ok: check's line and dec's message spell a name alike"

  # A terminal is a console: NUL from cmd and a null device take the
  # container, a closed standard output fails the write.
  cp "$cross" S.exe
  rm -f nul.out
  "$emulator" cmd /c "S.exe enc - nulpw < data > NUL" || { fail "enc - onto NUL"; }
  "$emulator" "$cross" enc - "$pw" < data > /dev/null || { fail "enc - onto a null device"; }
  status=0
  "$emulator" "$cross" enc - "$pw" < data >&- 2> err || status=$?
  [ "$status" = 106 ] || { fail "enc - onto a closed standard output gave $status: $(cat err)"; }
  echo "ok: enc - onto NUL, a null device, and a closed standard output"
  ;;
esac
