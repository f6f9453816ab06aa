#!/usr/bin/env bash
# The whole suite on a busy machine: every core kept busy by stress-ng
# while the release, debug and tsan test presets run at once, several
# rounds in a row; then the release preset on one core alone (taskset -c 0)
# under the same load. Stops at the first round that fails; each preset's
# output is in build/busy/. Runs by hand, not in CI.
#
#   tests/busy_suite.sh [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
command -v stress-ng >/dev/null || { echo "needs stress-ng: apt-get install stress-ng" >&2; exit 1; }
presets=(release debug tsan)
for p in "${presets[@]}"; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
done
mkdir -p build/busy
stress-ng --cpu "$(nproc)" >/dev/null 2>&1 &
load=$!
trap 'kill "$load" 2>/dev/null || true' EXIT

for round in $(seq "$rounds"); do
  start=$SECONDS
  declare -A pid=()
  for p in "${presets[@]}"; do
    ctest --preset "$p" > "build/busy/$p-$round.log" 2>&1 &
    pid[$p]=$!
  done
  failed=()
  for p in "${presets[@]}"; do
    wait "${pid[$p]}" || failed+=("$p")
  done
  if ((${#failed[@]} > 0)); then
    echo "round $round: FAILED: ${failed[*]} (build/busy/<preset>-$round.log)"
    exit 1
  fi
  echo "round $round: release, debug and tsan passed at once, all cores loaded, in $((SECONDS - start)) s"
done

start=$SECONDS
taskset -c 0 ctest --preset release > build/busy/release-one-core.log 2>&1 ||
  { echo "one core: FAILED (build/busy/release-one-core.log)"; exit 1; }
echo "one core: release passed under taskset -c 0, all cores loaded, in $((SECONDS - start)) s"
