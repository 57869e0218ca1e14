#!/usr/bin/env bash
# Search benchmark: vesk side by side with blastn (-task blastn and -task
# dc-megablast), LASTZ and LAST on simulated instances with planted
# homologies (text 250 kb, 1 Mb, 4 Mb; query a fifth of the text) and on
# real genomes (Klebsiella pneumoniae Kp1084 against E. coli 536, a distant
# pair, and against K. pneumoniae HS11286, a close pair).
#
#   bench/run.sh
#
# Run as root, it installs what is missing (ncbi-blast+, lastz, last-align,
# bowtie-examples, kleborate-examples, time, cmake, g++, zlib1g-dev); otherwise it prints
# the apt-get line to run. It builds vesk in Release mode, runs every tool
# on every instance (median of VESK_BENCH_RUNS runs, 3 by default, with the
# spread min-max) and prints Markdown tables on standard output; progress
# goes to standard error. VESK_BENCH_TOOLS and VESK_BENCH_INSTANCES restrict
# the run to some tools (vesk blastn dc-megablast lastz lastal; empty: none,
# only the tables) or instances (sim250k sim1M sim4M kp-ecoli kp-kp);
# VESK_BENCH_WORK keeps the work directory (inputs, outputs, timings)
# instead of a temporary one, and the tables then show every tool with
# figures there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESK_BENCH_BUILD:-$root/build-bench}
runs=${VESK_BENCH_RUNS:-3}
tools=${VESK_BENCH_TOOLS-"vesk blastn dc-megablast lastz lastal"}
instances=${VESK_BENCH_INSTANCES:-"sim250k sim1M sim4M kp-ecoli kp-kp"}
if [ -n "${VESK_BENCH_WORK:-}" ]; then
  work=$VESK_BENCH_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

source "$root/bench/instances.sh"  # the instances, prepare

# --- what the benchmark needs ------------------------------------------------
missing=()
command -v blastn >/dev/null 2>&1 || missing+=(ncbi-blast+)
command -v lastz >/dev/null 2>&1 || missing+=(lastz)
command -v lastal >/dev/null 2>&1 || missing+=(last-align)
[ -f "$ecoli" ] || missing+=(bowtie-examples)
[ -f "$kleb/Klebs_Kp1084.fna.xz" ] || missing+=(kleborate-examples)
[ -x /usr/bin/time ] || missing+=(time)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v make >/dev/null 2>&1 || missing+=(make)
command -v xz >/dev/null 2>&1 || missing+=(xz-utils)
[ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)  # vesk reads gzip through zlib
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing ${missing[*]} ..." >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Missing packages: ${missing[*]}. Please run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

echo "Building vesk (Release) in $build ..." >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVESK_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target vesk bench_tools >/dev/null
vesk=$build/vesk
tools_bin=$build/bench_tools

# --- instances -----------------------------------------------------------------
# Each instance is a directory with query.fa, text.fa, a kind (sim or real)
# and, for the simulated ones, truth.tsv.
declare -A label
label[sim250k]="simulated, text 250 kb"
label[sim1M]="simulated, text 1 Mb"
label[sim4M]="simulated, text 4 Mb"
label[kp-ecoli]="K. pneumoniae Kp1084 vs E. coli 536"
label[kp-kp]="K. pneumoniae Kp1084 vs HS11286"


letters() { grep -v '^>' "$1" | tr -d '\n\r ' | wc -c; }

# --- tools ---------------------------------------------------------------------
# command_of <tool> <dir>: the exact command line, run in <dir>. Every tool
# writes blast-like tabular lines (see bench/bench_tools.cpp) to out.tsv;
# index building is part of the measured command.
command_of() {
  local dir=$2
  case $1 in
    vesk) echo "$vesk -d 2 query.fa text.fa > out.tsv" ;;
    blastn) echo "makeblastdb -in text.fa -dbtype nucl -out text.blastdb > /dev/null && blastn -task blastn -evalue 10 -db text.blastdb -query query.fa -outfmt 6 > out.tsv" ;;
    dc-megablast) echo "makeblastdb -in text.fa -dbtype nucl -out text.blastdb > /dev/null && blastn -task dc-megablast -evalue 10 -db text.blastdb -query query.fa -outfmt 6 > out.tsv" ;;
    lastz) echo "lastz 'text.fa[multiple]' query.fa --strand=both --format=general-:name2,name1,zstart2+,end2+,zstart1,end1,strand2,score > lastz.out" ;;
    lastal)
      # -D: query letters per random alignment; the query's length over 10
      # makes 10 the expected number of random alignments, E-value 10.
      local d=$(( $(letters "$dir/query.fa") / 10 ))
      echo "lastdb text.lastdb text.fa && lastal -f BlastTab -D $d text.lastdb query.fa > out.tsv" ;;
  esac
}

# LASTZ's general format to the blast-like layout (no E-value: NA).
lastz_to_tabular() {
  awk -F '\t' 'BEGIN { OFS = "\t" } !/^#/ {
    if ($7 == "+") { ts = $5 + 1; te = $6 } else { ts = $6; te = $5 + 1 }
    print $1, $2, 0, 0, 0, 0, $3 + 1, $4, ts, te, "NA", $8 }' "$1"
}

median_spread() {  # values on standard input -> "median (min-max)"
  sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

median_of() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure() {  # measure <instance> <tool>: runs it, leaves the figures in <dir>/<tool>.*
  local name=$1 tool=$2 dir=$work/$1
  local cmd
  cmd=$(command_of "$tool" "$dir")
  echo "$cmd" >"$dir/$tool.command"
  : >"$dir/$tool.times"
  local i
  for ((i = 1; i <= runs; i++)); do
    echo "  $name / $tool: run $i of $runs" >&2
    rm -rf "$dir"/text.blastdb.* "$dir"/text.lastdb.*
    if ! (cd "$dir" && /usr/bin/time -f "%e %U %S %M" -o "$dir/time" bash -c "$cmd" 2>"$dir/$tool.err"); then
      echo "failed" >"$dir/$tool.times"
      return 0
    fi
    cat "$dir/time" >>"$dir/$tool.times"
  done
  if [ "$tool" = lastz ]; then lastz_to_tabular "$dir/lastz.out" >"$dir/out.tsv"; fi
  mv "$dir/out.tsv" "$dir/$tool.tsv"
}

for name in $instances; do
  prepare "$name"
  for tool in $tools; do measure "$name" "$tool"; done
done

# --- tables ----------------------------------------------------------------------
# Every tool with figures in the work directory, this run's or an earlier
# one's (VESK_BENCH_WORK), in the usual order.
all_tools="vesk blastn dc-megablast lastz lastal"
tools=$(for tool in $all_tools; do
  for name in $instances; do [ -f "$work/$name/$tool.times" ] && { echo "$tool"; break; }; done
done; true)
figure() {  # figure <instance> <tool> <wall|cpu|peak>
  local f=$work/$1/$2.times
  [ -f "$f" ] || { echo "not run"; return; }
  grep -q failed "$f" && { echo "failed"; return; }
  case $3 in
    wall) awk '{ print $1 }' "$f" | median_spread ;;
    cpu) awk '{ print $2 + $3 }' "$f" | median_spread ;;
    peak) awk '{ if ($4 > m) m = $4 } END { printf "%.0f", m / 1024 }' "$f" ;;
    wall-median) awk '{ print $1 }' "$f" | median_of ;;
    cpu-median) awk '{ print $2 + $3 }' "$f" | median_of ;;
  esac
}

echo "## Commands"
echo
echo "Run in the instance's directory (query.fa, text.fa); timings cover the whole command, index building included."
echo
echo "| tool | command |"
echo "|---|---|"
for tool in $tools; do
  cmd=$(for name in $instances; do [ -f "$work/$name/$tool.command" ] && { sed "s#/[^ ]*/vesk #vesk #" "$work/$name/$tool.command"; break; }; done; true)
  [ "$tool" = lastal ] && cmd="$cmd (-D: query letters / 10)"
  echo "| $tool | \`$cmd\` |"
done
echo

echo "## Time and memory (median of $runs runs, min-max in brackets)"
echo
echo "| instance | tool | wall (s) | CPU (s) | peak memory (MB) |"
echo "|---|---|---:|---:|---:|"
for name in $instances; do
  for tool in $tools; do
    echo "| ${label[$name]} | $tool | $(figure "$name" "$tool" wall) | $(figure "$name" "$tool" cpu) | $(figure "$name" "$tool" peak) |"
  done
done
echo

sims=$(for n in $instances; do case $n in sim*) echo "$n" ;; esac; done; true)
if [ -n "$sims" ]; then
  echo "## Planted regions found per identity bin (found / planted), alignments overlapping no planted region"
  echo
  first_sim=$(echo $sims | awk '{ print $1 }')
  "$tools_bin" evaluate "$work/$first_sim/truth.tsv" /dev/null >"$work/bins"
  header="| instance | tool |"
  rule="|---|---|"
  while read -r kind bin total found; do
    [ "$kind" = bin ] && header="$header $bin-$((bin + 5)) % |" && rule="$rule---:|"
  done <"$work/bins"
  echo "$header all | no planted region |"
  echo "$rule---:|---:|"
  for name in $sims; do
    for tool in $tools; do
      [ -f "$work/$name/$tool.tsv" ] || continue
      "$tools_bin" evaluate "$work/$name/truth.tsv" "$work/$name/$tool.tsv" >"$work/$name/$tool.eval"
      awk -v name="${label[$name]}" -v tool="$tool" '
        $1 == "bin" { row = row sprintf(" %d/%d |", $4, $3); all += $4; planted += $3 }
        $1 == "spurious" { spurious = $2 }
        END { printf "| %s | %s |%s %d/%d | %d |\n", name, tool, row, all, planted, spurious }' \
        "$work/$name/$tool.eval"
    done
  done
  echo
fi

reals=$(for n in $instances; do case $n in kp-*) echo "$n" ;; esac; done; true)
if [ -n "$reals" ]; then
  echo "## Real genomes: alignments, and query bases covered by alignments with E <= 1e-5"
  echo
  echo "| instance | tool | alignments | query bases covered |"
  echo "|---|---|---:|---:|"
  for name in $reals; do
    for tool in $tools; do
      [ -f "$work/$name/$tool.tsv" ] || continue
      read -r count covered < <("$tools_bin" cover "$work/$name/$tool.tsv" 1e-5)
      note=""
      [ "$tool" = lastz ] && note=" (all alignments: no E-value)"
      echo "| ${label[$name]} | $tool | $count | $covered$note |"
    done
  done
  echo
fi

# --- targets ---------------------------------------------------------------------
has() { [ -f "$work/$1/$2.times" ] && ! grep -q failed "$work/$1/$2.times"; }
verdict() { if [ "$1" = 1 ]; then echo "met"; else echo "**not met**"; fi; }
echo "## Targets"
echo
echo "| target | figures | verdict |"
echo "|---|---|---|"
if has sim4M vesk && has sim4M blastn && has sim4M lastz; then
  ok=$(paste "$work/sim4M/vesk.eval" "$work/sim4M/blastn.eval" | awk '$1 == "bin" && $4 < $8 { bad = 1 } END { print bad ? 0 : 1 }')
  echo "| 1a. 4 Mb: vesk finds at least as many planted regions as blastn -task blastn in every bin | $(paste "$work/sim4M/vesk.eval" "$work/sim4M/blastn.eval" | awk '$1 == "bin" { printf "%s%d: %d vs %d", sep, $2, $4, $8; sep = ", " }') | $(verdict "$ok") |"
  v=$(awk '$1 == "bin" { s += $4 } END { print s }' "$work/sim4M/vesk.eval")
  l=$(awk '$1 == "bin" { s += $4 } END { print s }' "$work/sim4M/lastz.eval")
  echo "| 1b. 4 Mb: vesk finds overall at least as many as LASTZ | $v vs $l | $(verdict "$([ "$v" -ge "$l" ] && echo 1 || echo 0)") |"
  vw=$(figure sim4M vesk wall-median); lw=$(figure sim4M lastz wall-median)
  echo "| 1c. 4 Mb: vesk's wall time at most LASTZ's | $vw s vs $lw s | $(verdict "$(awk -v a="$vw" -v b="$lw" 'BEGIN { print (a <= b) }')") |"
fi
if has kp-ecoli vesk && has kp-ecoli dc-megablast; then
  read -r _ vc < <("$tools_bin" cover "$work/kp-ecoli/vesk.tsv" 1e-5)
  read -r _ dc < <("$tools_bin" cover "$work/kp-ecoli/dc-megablast.tsv" 1e-5)
  echo "| 2a. Kp1084 vs E. coli: vesk covers at least as many query bases at E <= 1e-5 as dc-megablast | $vc vs $dc | $(verdict "$([ "$vc" -ge "$dc" ] && echo 1 || echo 0)") |"
  vw=$(figure kp-ecoli vesk wall-median); dw=$(figure kp-ecoli dc-megablast wall-median)
  echo "| 2b. Kp1084 vs E. coli: vesk's wall time at most dc-megablast's | $vw s vs $dw s | $(verdict "$(awk -v a="$vw" -v b="$dw" 'BEGIN { print (a <= b) }')") |"
  pk=$(figure kp-ecoli vesk peak)
  echo "| 2c. Kp1084 vs E. coli: vesk's peak memory under 400 MB | $pk MB | $(verdict "$([ "$pk" -lt 400 ] && echo 1 || echo 0)") |"
fi
if has sim1M vesk && has sim4M vesk; then
  c1=$(figure sim1M vesk cpu-median); c4=$(figure sim4M vesk cpu-median)
  w1=$(figure sim1M vesk wall-median); w4=$(figure sim4M vesk wall-median)
  growth=$(awk -v a="$c1" -v b="$c4" 'BEGIN { printf "%.2f", b / a }')
  wgrowth=$(awk -v a="$w1" -v b="$w4" 'BEGIN { printf "%.2f", b / a }')
  echo "| 3. 1 Mb to 4 Mb: vesk's time grows at most 4.4-fold | CPU $c1 s to $c4 s: ${growth}-fold (wall $w1 s to $w4 s: ${wgrowth}-fold) | $(verdict "$(awk -v g="$growth" 'BEGIN { print (g <= 4.4) }')") |"
fi
