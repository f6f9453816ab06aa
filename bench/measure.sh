# What the benchmark scripts share, sourced by each.

# Runs a command line; prints its wall time in milliseconds and the peak
# resident memory of its largest process in KiB (through ./rss).
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o rss bash -c "$1"
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000)) $(cat rss)"
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
