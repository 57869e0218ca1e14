#!/usr/bin/env bash
# Builds the fuzz targets (clang 14, libFuzzer, AddressSanitizer and UBSan)
# and runs each of them for a bounded time on a copy of its seed corpus.
# Fails on any crash, sanitizer report, leak, hang (an input running longer
# than FUZZ_TIMEOUT seconds), excess memory or unexpected exit.
#
#   fuzz/run.sh [target ...]     targets: fasta cli pipeline (default: all)
#
# Environment: FUZZ_SECONDS (default 60) per target, FUZZ_TIMEOUT (default
# 20) per input, FUZZ_BUILD (default build/fuzz). The targets run in
# parallel. Found inputs are kept under $FUZZ_BUILD/artifacts/; replay one
# with  $FUZZ_BUILD/fuzz/fuzz_<target> <file>  (VESK_FUZZ_SHOW=1 prints the
# command line of a pipeline input).
#
# Installs clang-14, libclang-rt-14-dev and zlib1g-dev with apt-get when missing and the
# user is root; otherwise stops with the exact command to run.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/install_packages.sh
seconds=${FUZZ_SECONDS:-60}
timeout_per_input=${FUZZ_TIMEOUT:-20}
build=${FUZZ_BUILD:-build/fuzz}
case $build in /*) ;; *) build=$PWD/$build ;; esac  # the cli target changes directory
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fasta cli pipeline)
jobs=$(nproc 2>/dev/null || echo 2)

need_packages() {
  local missing=()
  command -v clang++-14 >/dev/null 2>&1 || missing+=(clang-14)
  ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    missing+=(libclang-rt-14-dev)
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v make >/dev/null 2>&1 || missing+=(make)
  [ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)  # the library reads gzip through zlib
  install_packages ${missing[@]+"${missing[@]}"}
}

need_packages
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DVESK_FUZZ=ON -DVESK_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Extra seeds generated here rather than kept in the repository: a header
# and a sequence line that cross the reader's 64 KiB read block.
extra_seeds() {  # extra_seeds <target> <dir>
  [ "$1" = fasta ] || return 0
  { printf '>'; head -c 70000 /dev/zero | tr '\0' 'n'; printf '\nAC\n>b\n';
    head -c 70000 /dev/zero | tr '\0' 'G'; printf '\r\n'; } >"$2/block_crossing"
}

max_len() {  # the largest input worth trying for each target
  case "$1" in
    fasta) echo 150000 ;;
    cli) echo 512 ;;
    pipeline) echo 7000 ;;
  esac
}

run_target() {  # run_target <target>; status 0 when nothing was found
  local target=$1 work="$build/work/$1" artifacts="$build/artifacts/$1"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$artifacts"
  cp "fuzz/corpus/$target/"* "$work/corpus/"
  extra_seeds "$target" "$work/corpus"
  local status=0
  VESK_FUZZ_LAST_INPUT="$work/last-input" \
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout="$timeout_per_input" \
    -rss_limit_mb=3072 -max_len="$(max_len "$target")" -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work/corpus" >"$work/log" 2>&1 || status=$?
  # A worker thread that fails ends the process without a libFuzzer report:
  # the input it was running is the one the target copied last.
  if [ $status -ne 0 ] && ! grep -q 'Test unit written to' "$work/log"; then
    cp "$work/last-input" "$artifacts/exit-$(date +%s)" 2>/dev/null || true
    echo "fuzz_$target ended with status $status without a report; input kept in $artifacts/" >>"$work/log"
  fi
  if [ $status -eq 0 ] && grep -qE 'ERROR: |runtime error:|WARNING: .*Sanitizer' "$work/log"; then
    status=1
  fi
  return $status
}

declare -A pids
for target in "${targets[@]}"; do
  run_target "$target" &
  pids[$target]=$!
done
failed=0
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    echo "fuzz_$target: $(grep -E '^Done [0-9]+ runs' "$build/work/$target/log" || echo done), nothing found"
  else
    failed=1
    echo "fuzz_$target: FAILED" >&2
    tail -n 60 "$build/work/$target/log" >&2
  fi
done
exit $failed
