#!/usr/bin/env bash
# Genome pairs on all processors: vesk at several thread counts (-P) beside
# blastn -task dc-megablast and -task blastn (one thread) on the same
# instances, in the same run, alternated, so that a loaded machine slows
# every tool alike; then the md5 of each instance's -d 3 output at every
# thread count (they must all be the same).
#
#   bench/threads.sh                 # every instance, -P 1 2 4 8 15
#   VESK_THREADS="1 15" VESK_INSTANCES=kp-ecoli bench/threads.sh
#
# Instances as in bench/run.sh (kp-ecoli, kp-kp, sim4M), prepared by it in
# VESK_BENCH_WORK when given, else here. Prints Markdown tables; progress
# goes to standard error. Needs what bench/run.sh installs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESK_BENCH_BUILD:-$root/build-bench}
threads=${VESK_THREADS:-"1 2 4 8 15"}
instances=${VESK_INSTANCES:-"kp-ecoli kp-kp sim4M"}
runs=${VESK_RUNS:-1}
peers=${VESK_PEERS-"dc-megablast blastn"}
work=${VESK_BENCH_WORK:-$(mktemp -d)}
[ -n "${VESK_BENCH_WORK:-}" ] || trap 'rm -rf "$work"' EXIT

for need in blastn makeblastdb xz /usr/bin/time; do
  command -v "$need" >/dev/null 2>&1 || { echo "missing $need: run bench/run.sh once (as root it installs what it needs)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVESK_BENCH=ON >/dev/null
cmake --build "$build" -j 8 --target vesk bench_tools >/dev/null
vesk=$build/vesk

tools_bin=$build/bench_tools
source "$root/bench/instances.sh"

timed() {  # timed <dir> <name> <command...>: appends "wall cpu peak_mb" to <dir>/<name>.times
  local dir=$1 name=$2
  shift 2
  (cd "$dir" && /usr/bin/time -f "%e %U %S %M" -o "$name.time" "$@")
  awk '{ printf "%s %.2f %.0f\n", $1, $2 + $3, $4 / 1024 }' "$dir/$name.time" >>"$dir/$name.times"
}

run_peer() {  # run_peer <dir> <task>
  local dir=$1 task=$2
  timed "$dir" "$task" sh -c "makeblastdb -in text.fa -dbtype nucl -out text.blastdb > /dev/null && blastn -task $task -evalue 10 -db text.blastdb -query query.fa -outfmt 6 > $task.tsv"
}

for instance in $instances; do
  prepare "$instance"
  dir=$work/$instance
  rm -f "$dir"/*.times
  for ((r = 0; r < runs; ++r)); do
    for p in $threads; do
      echo "$instance: vesk -P $p (run $((r + 1)))" >&2
      timed "$dir" "vesk-P$p" sh -c "'$vesk' -q -P $p -d 3 query.fa text.fa > vesk-P$p.out"
      md5sum <"$dir/vesk-P$p.out" | cut -d' ' -f1 >"$dir/vesk-P$p.md5"
      for peer in $peers; do
        [ "$p" = "${threads##* }" ] || continue  # once a run, after the last thread count
        echo "$instance: $peer (run $((r + 1)))" >&2
        run_peer "$dir" "$peer"
      done
    done
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_median() { awk -v c="$2" '{ print $c }' "$1" | median; }

echo "| instance | tool | wall (s) | CPU (s) | peak memory (MB) | wall / dc-megablast's | -d 3 md5 |"
echo "|---|---|---:|---:|---:|---:|---|"
for instance in $instances; do
  dir=$work/$instance
  dc=$( [ -f "$dir/dc-megablast.times" ] && column_median "$dir/dc-megablast.times" 1 || echo "")
  for p in $threads; do
    f=$dir/vesk-P$p.times
    wall=$(column_median "$f" 1)
    ratio=$( [ -n "$dc" ] && awk -v a="$wall" -v b="$dc" 'BEGIN { printf "%.2f", a / b }' || echo "")
    echo "| $instance | vesk -P $p | $wall | $(column_median "$f" 2) | $(column_median "$f" 3) | $ratio | $(cat "$dir/vesk-P$p.md5") |"
  done
  for peer in $peers; do
    f=$dir/$peer.times
    [ -f "$f" ] || continue
    echo "| $instance | blastn -task $peer | $(column_median "$f" 1) | $(column_median "$f" 2) | $(column_median "$f" 3) | | |"
  done
done
