#!/usr/bin/env bash
# Reproducibility of the result stream. For the sort classes whose order is
# fully determined by the input (the default -s 70, and 10-18, 30-38,
# 70-78), every run of the same input must write byte-identical results
# whatever the thread timings: each code runs 20 times, 19 of them while
# every core is kept busy by competing loops and one confined to a single
# core with taskset. The inputs hold many alignments of equal score (-c 1
# on the bundled example), so that an order left to the scheduler shows.
#
#   tests/reproducibility.sh [vesk binary]     (default: build/test/vesk)
#
# Classes 0, 2 and 5 may interleave alignments of equal key differently
# from run to run (see the README): they are not checked.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
vesk=${1:-build/test/vesk}
runs=20
[ -x "$vesk" ] || { echo "no vesk binary at $vesk (build it with scripts/dev.sh test)" >&2; exit 1; }

work=$(mktemp -d)
load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
trap 'stop_load; rm -rf "$work"' EXIT

start_load() {  # one busy loop per core
  local cores i
  cores=$(nproc 2>/dev/null || echo 2)
  for ((i = 0; i < cores; ++i)); do
    (while :; do :; done) &
    load_pids+=($!)
  done
}

# Inputs: the three sequences of the example compared with each other
# (query-versus-text search over three query chunks shared by the two
# chunk workers), with every code; then, with a few codes of each class,
# the same file given twice (two-file mode) and its three sequences joined
# into one (the self-comparison searches).
example=examples/example.fa
awk 'NR == 1 || !/^>/' "$example" >"$work/joined.fa"

all_codes=(70)
for tens in 1 3 7; do
  for digit in 0 1 2 3 4 5 6 7 8; do
    code=$((tens * 10 + digit))
    [ "$code" -eq 70 ] || all_codes+=("$code")
  done
done
some_codes=(70 10 14 31 38 74 77)

failures=0
check() {  # check <code> <input files...>: 20 runs, one on a single core
  local code=$1 reference i
  shift
  reference="$work/reference"
  taskset -c 0 "$vesk" -d 1 -c 1 -s "$code" "$@" >"$reference" 2>/dev/null
  if [ ! -s "$reference" ]; then
    echo "-s $code $*: no results" >&2
    failures=$((failures + 1))
    return
  fi
  for ((i = 1; i < runs; ++i)); do
    "$vesk" -d 1 -c 1 -s "$code" "$@" 2>/dev/null | cmp -s - "$reference" || {
      echo "-s $code $*: run $((i + 1)) of $runs differs from the single-core run" >&2
      failures=$((failures + 1))
      return
    }
  done
}

start_load
checked=0
for code in "${all_codes[@]}"; do
  check "$code" "$example"
  checked=$((checked + 1))
done
for code in "${some_codes[@]}"; do
  check "$code" "$example" "$example"
  check "$code" "$work/joined.fa"
  checked=$((checked + 2))
done
stop_load

if [ "$failures" -ne 0 ]; then
  echo "reproducibility: $failures of $checked code and input pairs differ between runs" >&2
  exit 1
fi
echo "reproducibility: $checked code and input pairs, $runs identical runs each"
