#!/usr/bin/env bash
# What the kept corpora reach: builds the fuzz targets with Clang's line
# coverage (the fuzz-coverage preset), replays each target's corpus and kept
# reproducers, and prints the line coverage of each file of the reader, the
# opening and the format, then of the whole store.
#
#   bash fuzz/coverage.sh
#
# Needs clang and llvm-profdata / llvm-cov of the same version (the llvm
# package of that clang), as the fuzz preset does.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset fuzz-coverage > /dev/null
cmake --build --preset fuzz-coverage > /dev/null

version=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
profdata=$(command -v "llvm-profdata-$version" || command -v llvm-profdata)
cov=$(command -v "llvm-cov-$version" || command -v llvm-cov)

work=$(mktemp -d "${TMPDIR:-/tmp}/sealwright-coverage.XXXXXX")
trap 'rm -rf "$work"' EXIT
objects=()
for target in container reader cli cbc md5; do
  exe=build/fuzz-coverage/fuzz/fuzz_$target
  LLVM_PROFILE_FILE="$work/$target.profraw" "$exe" -runs=0 fuzz/corpus/$target fuzz/regressions/$target \
    > /dev/null 2>&1
  objects+=(-object "$exe")
done
"$profdata" merge -sparse "$work"/*.profraw -o "$work/merged.profdata"
report() {
  "$cov" report -instr-profile "$work/merged.profdata" "${objects[@]:1}" "$@" | awk '
    NR == 1 { printf "%-48s %8s %8s %7s\n", "file", "lines", "missed", "cover" }
    $1 ~ /\.(cpp|h)$/ || $1 == "TOTAL" { printf "%-48s %8s %8s %7s\n", $1, $8, $9, $10 }'
}
echo "== the reader, the opening and the format"
report "$PWD"/store/format/container_reader.cpp "$PWD"/store/format/container.cpp "$PWD"/store/open/*.cpp
echo
echo "== store/open/ as one"
report "$PWD"/store/open/*.cpp | tail -1
