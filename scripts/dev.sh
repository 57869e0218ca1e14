#!/usr/bin/env bash
# Build vesk and run it on the bundled example, or build it and run the tests.
#
#   scripts/dev.sh example         build (Release) and compare examples/example.fa with itself
#   scripts/dev.sh test            build (Release) and run every unit and end-to-end test
#   scripts/dev.sh test-sanitize   the same with AddressSanitizer and UBSan
#   scripts/dev.sh test-thread     the same with ThreadSanitizer
#
# Installs cmake, g++ and libgtest-dev with apt-get when one is missing and
# the user is root; otherwise stops with the exact command to run.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/install_packages.sh
jobs=$(nproc 2>/dev/null || echo 2)

need_packages() {
  local missing=()
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v g++ >/dev/null 2>&1 || missing+=(g++)
  command -v make >/dev/null 2>&1 || missing+=(make)
  if [ "${1:-}" = tests ] && [ ! -f /usr/include/gtest/gtest.h ]; then missing+=(libgtest-dev); fi
  install_packages ${missing[@]+"${missing[@]}"}
}

build() {  # build <dir> <with tests: ON|OFF> [extra cmake arguments]
  local dir=$1 tests=$2
  shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS="$tests" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {  # run_tests <dir>
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600
}

case "${1:-}" in
  example)
    need_packages
    build build/release OFF
    echo "== vesk -d 3 examples/example.fa"
    build/release/vesk -d 3 examples/example.fa
    ;;
  test)
    need_packages tests
    build build/test ON
    run_tests build/test
    ;;
  test-sanitize)
    need_packages tests
    build build/sanitize ON -DVESK_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_tests build/sanitize
    ;;
  test-thread)
    need_packages tests
    build build/thread ON -DVESK_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build/thread
    ;;
  *)
    echo "usage: scripts/dev.sh example | test | test-sanitize | test-thread" >&2
    exit 2
    ;;
esac
