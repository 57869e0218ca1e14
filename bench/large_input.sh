#!/usr/bin/env bash
# Large-input benchmark: a generated text of up to 100 Mb (four sequences of
# random DNA) against a 1 Mb query of four sequences holding 80 planted,
# mutated copies of text regions. Runs vesk (Release) on texts of growing
# size and prints, as a Markdown table, the wall time, the CPU time, the
# peak memory, the memory added per text base added since the previous
# size, and how many planted copies were found (an alignment with
# E <= 1e-10 on the planted query range and strand). Memory grows linearly
# with the text: the text is stored once, one byte per base, and the seed
# index is built on the query side.
#
#   bench/large_input.sh [text sizes in Mb ...]     (default: 25 50 100)
#
# Not run by the continuous integration (minutes of run time, GBs of disk
# in $TMPDIR). Installs the time package when missing (as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESK_BENCH_BUILD:-$root/build-bench}
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(25 50 100)
query_bases=1000000
query_sequences=4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v /usr/bin/time >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
  else
    echo "Please run: sudo apt-get install -y time" >&2
    exit 1
  fi
fi

source "$root/scripts/install_packages.sh"
[ -f /usr/include/zlib.h ] || install_packages zlib1g-dev >&2  # vesk reads gzip through zlib
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vesk >/dev/null
c++ -O2 -std=c++20 -o "$work/make_planted" "$root/bench/make_planted.cpp"

echo "| text (Mb) | query (Mb) | wall (s) | CPU (s) | peak memory (MB) | added bytes per added text base | planted copies found |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
previous_mb=0
previous_peak=0
for mb in "${sizes[@]}"; do
  "$work/make_planted" $((mb * 1000000)) "$query_bases" "$query_sequences" 8 \
    "$work/text.fa" "$work/query.fa" >"$work/planted.tsv"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
    "$build/vesk" -d 2 -E 1e-10 "$work/query.fa" "$work/text.fa" >"$work/out" 2>"$work/err"
  read -r wall user sys peak <"$work/time"
  # A planted copy is found when a blast-like line of its query and text
  # sequences, on its strand (reverse: subject range descending), covers
  # half of its query range.
  found=$(awk -F '\t' '
    NR == FNR { q[NR] = $1; b[NR] = $2; t[NR] = $3; l[NR] = $5; r[NR] = ($6 == "-"); n = NR; next }
    /^#/ { next }
    { for (i = 1; i <= n; i++) {
        if (done[i] || $1 != q[i] || $2 != t[i] || (($9 > $10) != r[i])) continue
        from = $7 - 1 > b[i] ? $7 - 1 : b[i]; to = $8 < b[i] + l[i] ? $8 : b[i] + l[i]
        if (to - from > l[i] / 2) { done[i] = 1; hits++ }
      } }
    END { print hits + 0 "/" n }' "$work/planted.tsv" "$work/out")
  awk -v mb="$mb" -v q="$query_bases" -v wall="$wall" -v user="$user" -v sys="$sys" -v peak="$peak" \
    -v found="$found" -v pmb="$previous_mb" -v ppeak="$previous_peak" 'BEGIN {
      slope = pmb > 0 && mb != pmb ? sprintf("%.2f", (peak - ppeak) * 1024 / ((mb - pmb) * 1e6)) : "-"
      printf "| %d | %.1f | %s | %.1f | %.0f | %s | %s |\n",
        mb, q / 1e6, wall, user + sys, peak / 1024, slope, found }'
  previous_mb=$mb
  previous_peak=$peak
done
