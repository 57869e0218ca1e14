#!/usr/bin/env bash
# Query-set benchmark: many short query sequences against a 5 Mb genome
# (K. pneumoniae HS11286), vesk against dc-megablast, blastn, LAST and
# minimap2 in the same run, plus a draft assembly (K. pneumoniae Kp1084 cut
# into 160 contigs) against the same bases as one sequence, and the peak
# memory of 100,000 reads. Installs what it needs when run as root, builds
# vesk in Release mode and prints Markdown tables (wall and CPU seconds,
# peak memory, result lines). The peers' indexes (makeblastdb, lastdb), and
# vesk's text index file for its "kept index" rows, are built before the
# timed runs, as their users do once per genome; vesk's plain rows build
# the text index in the run.
#
#   bench/query_sets.sh [--quick]     --quick: leave out 20,000 and 100,000 reads
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESK_BENCH_BUILD:-$root/build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
quick=${1:-}

kleb=/usr/share/doc/kleborate/examples/data
missing=()
[ -f "$kleb/Klebs_HS11286.fna.xz" ] || missing+=(kleborate-examples)
command -v /usr/bin/time >/dev/null 2>&1 || missing+=(time)
command -v blastn >/dev/null 2>&1 || missing+=(ncbi-blast+)
command -v lastal >/dev/null 2>&1 || missing+=(last-align)
command -v minimap2 >/dev/null 2>&1 || missing+=(minimap2)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
[ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)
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
vesk=$build/vesk
make_queries="python3 $root/bench/make_queries.py"

xz -dc "$kleb/Klebs_HS11286.fna.xz" >"$work/HS11286.fa"
xz -dc "$kleb/Klebs_Kp1084.fna.xz" >"$work/Kp1084.fa"
$make_queries reads "$work/HS11286.fa" 2000 150 0.02 >"$work/reads2k.fa"
$make_queries reads "$work/HS11286.fa" 200 1000 0.12 >"$work/genes.fa"
$make_queries contigs "$work/Kp1084.fa" 160 >"$work/contigs.fa"
$make_queries joined "$work/Kp1084.fa" 160 >"$work/joined.fa"
if [ "$quick" != --quick ]; then
  $make_queries reads "$work/HS11286.fa" 20000 150 0.02 >"$work/reads20k.fa"
  $make_queries reads "$work/HS11286.fa" 100000 150 0.02 >"$work/reads100k.fa"
fi
makeblastdb -in "$work/HS11286.fa" -dbtype nucl -out "$work/HSdb" >/dev/null
lastdb -uNEAR "$work/HSlast" "$work/HS11286.fa"
"$vesk" -q --text-index-file "$work/HS11286.vix" -d 2 "$work/genes.fa" "$work/HS11286.fa" &>/dev/null

echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
  "load before: $(cut -d' ' -f1-3 /proc/loadavg); $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "| instance | tool | wall (s) | CPU (s) | peak memory (MB) | result lines |"
echo "|---|---|---:|---:|---:|---:|"
run() {  # run <instance> <tool label> <command...>: output to $work/out
  local instance=$1 label=$2
  shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err"
  read -r wall user sys peak <"$work/time"
  local lines
  lines=$(grep -vc '^#' "$work/out" || true)
  awk -v i="$instance" -v t="$label" -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" -v l="$lines" \
    'BEGIN { printf "| %s | %s | %s | %.2f | %.0f | %s |\n", i, t, w, u + s, p / 1024, l }'
}
peers() {  # peers <instance> <query> <minimap2 preset>
  run "$1" "dc-megablast" blastn -task dc-megablast -query "$2" -db "$work/HSdb" -outfmt 6
  run "$1" "blastn -task blastn" blastn -task blastn -query "$2" -db "$work/HSdb" -outfmt 6
  run "$1" "lastal" lastal "$work/HSlast" "$2"
  run "$1" "minimap2 -x $3" minimap2 -x "$3" "$work/HS11286.fa" "$2"
}
search() { run "$1" "vesk -d 2" "$vesk" -d 2 "$2" "$work/HS11286.fa"; }
search_kept() {  # with the text index file made above
  run "$1" "vesk -d 2, kept index" "$vesk" -d 2 --text-index-file "$work/HS11286.vix" "$2" \
    "$work/HS11286.fa"
}

search "2,000 reads of 150 bp" "$work/reads2k.fa"
search_kept "2,000 reads of 150 bp" "$work/reads2k.fa"
peers "2,000 reads of 150 bp" "$work/reads2k.fa" sr
if [ "$quick" != --quick ]; then
  search "20,000 reads of 150 bp" "$work/reads20k.fa"
  search_kept "20,000 reads of 150 bp" "$work/reads20k.fa"
  peers "20,000 reads of 150 bp" "$work/reads20k.fa" sr
fi
search "200 gene pieces of 1 kb" "$work/genes.fa"
search_kept "200 gene pieces of 1 kb" "$work/genes.fa"
peers "200 gene pieces of 1 kb" "$work/genes.fa" asm20
search "160 contigs of Kp1084" "$work/contigs.fa"
search "the same bases as one sequence" "$work/joined.fa"
if [ "$quick" != --quick ]; then
  search "100,000 reads of 150 bp" "$work/reads100k.fa"
  search_kept "100,000 reads of 150 bp" "$work/reads100k.fa"
fi
