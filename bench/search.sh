#!/usr/bin/env bash
# Search benchmark on real genomes: a Klebsiella pneumoniae assembly against
# E. coli 536 (a distant pair) and two Klebsiella assemblies (a close pair).
# Installs the genome packages when missing (as root), builds vesk in
# Release mode and prints wall time, CPU time and peak memory per run as a
# Markdown table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESK_BENCH_BUILD:-$root/build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

kleb=/usr/share/doc/kleborate/examples/data
ecoli=/usr/share/doc/bowtie/examples/genomes/NC_008253.fna.gz
missing=()
[ -f "$ecoli" ] || missing+=(bowtie-examples)
[ -f "$kleb/Klebs_Kp1084.fna.xz" ] || missing+=(kleborate-examples)
command -v /usr/bin/time >/dev/null 2>&1 || missing+=(time)
[ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)  # vesk reads gzip through zlib
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Please run: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vesk >/dev/null

xz -dc "$kleb/Klebs_Kp1084.fna.xz" >"$work/Kp1084.fa"
xz -dc "$kleb/Klebs_HS11286.fna.xz" >"$work/HS11286.fa"
gzip -dc "$ecoli" >"$work/ecoli536.fa"

echo "| instance | command | alignments | E <= 1e-5 | wall (s) | CPU (s) | peak memory (MB) |"
echo "|---|---|---:|---:|---:|---:|---:|"
run() {  # run <instance> <vesk arguments...>
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$build/vesk" -d 3 "$@" >"$work/out" 2>"$work/err"
  read -r wall user sys peak <"$work/time"
  local lines significant
  lines=$(grep -vc '^#' "$work/out" || true)
  significant=$(awk -F '\t' '!/^#/ && $9 + 0 <= 1e-5 { n++ } END { print n + 0 }' "$work/out")
  awk -v name="$name" -v args="$(echo "$@" | sed "s#$work/##g")" -v lines="$lines" -v significant="$significant" \
    -v wall="$wall" -v user="$user" -v sys="$sys" -v peak="$peak" \
    'BEGIN { printf "| %s | `vesk -d 3 %s` | %s | %s | %s | %.2f | %.0f |\n", name, args, lines, significant, wall, user + sys, peak / 1024 }' 
}
run "K. pneumoniae Kp1084 vs E. coli 536" "$work/Kp1084.fa" "$work/ecoli536.fa"
run "K. pneumoniae Kp1084 vs HS11286" "$work/Kp1084.fa" "$work/HS11286.fa"
