#!/usr/bin/env bash
# Statistics benchmark: how many chance alignments each tool reports on
# unrelated random sequences, against how many its E-values promise.
#
# For each composition (uniform, and AT-rich with GC 30 %), PAIRS pairs of
# independent random sequences of LENGTH bases (fixed seeds) are compared by
# vesk (default statistics), vesk --gapped-stats and blastn (-task blastn:
# word 11, scores 2/-3, gaps 5/2; -dust no, both strands, -evalue 10; its
# default task, megablast, finds no chance alignment there). Every alignment is a chance alignment; the count with
# E <= e is set against its expectation e x PAIRS x 2 (both strands, the
# E-values being per strand). Prints a Markdown table of observed/expected,
# then the wall time of vesk with and without --gapped-stats on one pair,
# then bench_islands: every chance alignment of ISLAND_PAIRS (default 1000)
# pairs of 5000 bases, found by a full local alignment DP, against the
# expectation of the --gapped-stats Lambda and K.
#
#   bench/gapped_stats.sh [PAIRS [LENGTH]]     (default 500 pairs of 200000 bases)
#
# JOBS (default 3) pairs run side by side; each vesk run uses a few threads
# for the search, and every processor for the --gapped-stats estimate (the
# island method, then the search of random pairs). BLASTN=0 leaves blastn
# out (it takes long on long pairs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESK_BENCH_BUILD:-$root/build-bench}
pairs=${1:-500}
length=${2:-200000}
jobs=${JOBS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

with_blastn=${BLASTN:-1}
if [ "$with_blastn" = 1 ] && ! command -v blastn >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ncbi-blast+ >/dev/null
  else
    echo "Please run: sudo apt-get install -y ncbi-blast+" >&2
    exit 1
  fi
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVESK_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target vesk bench_tools bench_islands >/dev/null
export VESK="$build/vesk" TOOLS="$build/bench_tools" WORK="$work" LENGTH="$length"
export WITH_BLASTN="$with_blastn"

# One pair: writes the E-values of each tool, one per line.
run_pair() {  # run_pair <GC per cent> <pair index>
  set -euo pipefail
  local gc=$1 i=$2 d="$WORK/$1/$2"
  mkdir -p "$d"
  "$TOOLS" random "$LENGTH" "$gc" $((1000000 + 2 * i)) "$d/q.fa"
  "$TOOLS" random "$LENGTH" "$gc" $((1000001 + 2 * i)) "$d/t.fa"
  # (-q leaves the warnings: the first file's chunks, the composition adjustment)
  "$VESK" -q -d 3 "$d/q.fa" "$d/t.fa" 2>/dev/null | awk -F '\t' '!/^#/ { print $9 }' >"$d/default.e"
  "$VESK" -q -d 3 --gapped-stats "$d/q.fa" "$d/t.fa" 2>/dev/null |
    awk -F '\t' '!/^#/ { print $9 }' >"$d/gapped.e"
  if [ "$WITH_BLASTN" = 1 ]; then
    blastn -task blastn -query "$d/q.fa" -subject "$d/t.fa" -dust no -strand both -evalue 10 \
      -outfmt '6 evalue' >"$d/blastn.e"
  fi
  rm -f "$d/q.fa" "$d/t.fa"
}
export -f run_pair

echo "| composition | tool | E <= 10 observed/expected | E <= 1 observed/expected | E <= 0.1 observed/expected |"
echo "|---|---|---:|---:|---:|"
for gc in 50 30; do
  seq 0 $((pairs - 1)) | xargs -P "$jobs" -I{} bash -c "run_pair $gc {}"
  name=$([ "$gc" = 50 ] && echo "uniform" || echo "GC $gc %")
  tools="default gapped"
  [ "$with_blastn" = 1 ] && tools="$tools blastn"
  for tool in $tools; do
    label="blastn -task blastn -dust no"
    [ "$tool" = default ] && label="vesk"
    [ "$tool" = gapped ] && label="vesk --gapped-stats"
    cat "$work/$gc"/*/"$tool.e" | awk -v name="$name" -v label="$label" -v pairs="$pairs" '
      { if ($1 <= 10) a++; if ($1 <= 1) b++; if ($1 <= 0.1) c++ }
      function cell(n, e) { return sprintf("%.2f (%d / %g)", n / (e * pairs * 2), n, e * pairs * 2) }
      END { printf "| %s | %s | %s | %s | %s |\n", name, label, cell(a, 10), cell(b, 1), cell(c, 0.1) }'
  done
done

# Cost of the estimate: wall time of one pair with and without --gapped-stats.
"$TOOLS" random "$length" 50 1 "$work/q.fa"
"$TOOLS" random "$length" 50 2 "$work/t.fa"
echo
echo "| run (one uniform pair, median of 5) | wall (s) |"
echo "|---|---:|"
for option in "" "--gapped-stats"; do
  for r in 1 2 3 4 5; do
    /usr/bin/time -f "%e" -o "$work/time.$r" "$VESK" -q -d 3 $option "$work/q.fa" "$work/t.fa" \
      >/dev/null 2>&1
  done
  median=$(cat "$work"/time.* | sort -n | sed -n 3p)
  echo "| \`vesk -d 3 $option\` | $median |"
done
# Where the K of --gapped-stats comes from, for this pair.
echo
"$VESK" -d 3 --gapped-stats "$work/q.fa" "$work/t.fa" 2>&1 >/dev/null |
  grep -E '^  (lambda|K|statistics|K of the search) ' || true

echo
for gc in 50 30; do
  "$build/bench_islands" "${ISLAND_PAIRS:-1000}" 5000 "$gc" "$jobs"
done
