#!/usr/bin/env bash
# Build vesk and run it on the bundled example, or build it and run the tests.
#
#   scripts/dev.sh example         build (Release) and compare examples/example.fa with itself
#   scripts/dev.sh test            build (Release) and run every unit and end-to-end test
#   scripts/dev.sh test-sanitize   the same with AddressSanitizer and UBSan
#   scripts/dev.sh test-thread     the same with ThreadSanitizer
#
# Each subcommand uses the configure, build and test presets of
# CMakePresets.json of the same name (example: release, test: test,
# test-sanitize: asan, test-thread: tsan), in build/release, build/test,
# build/sanitize and build/thread.
#
# Environment: VESK_JOBS (default: the number of processors) parallel build
# and test jobs; VESK_WERROR=ON builds with -Werror (the continuous
# integration does).
#
# Installs cmake, g++, make and zlib1g-dev, and for the tests libgtest-dev,
# samtools, bedtools, last-align (maf-convert), python3-biopython and
# librsvg2-bin (rsvg-convert), with apt-get when one is missing and the
# user is root; otherwise stops with the exact command to run.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/install_packages.sh
jobs=${VESK_JOBS:-$(nproc 2>/dev/null || echo 2)}
werror=${VESK_WERROR:-OFF}

need_packages() {
  local missing=()
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v g++ >/dev/null 2>&1 || missing+=(g++)
  command -v make >/dev/null 2>&1 || missing+=(make)
  [ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)  # the reader's gzip inputs
  if [ "${1:-}" = tests ]; then
    [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
    command -v samtools >/dev/null 2>&1 || missing+=(samtools)  # reads the SAM output in the tests
    command -v bedtools >/dev/null 2>&1 || missing+=(bedtools)  # reads the BED12 output in the tests
    command -v maf-convert >/dev/null 2>&1 || missing+=(last-align)  # maf-convert reads the MAF output
    command -v rsvg-convert >/dev/null 2>&1 || missing+=(librsvg2-bin)  # renders the --dotplot SVG
    # Biopython, under Debian's python3, reads the --plain tabular and PSL outputs
    /usr/bin/python3 -c 'import Bio.SearchIO, Bio.Align' >/dev/null 2>&1 || missing+=(python3-biopython)
  fi
  install_packages ${missing[@]+"${missing[@]}"}
}

build() {  # build <preset>
  cmake --preset "$1" -DVESK_WERROR="$werror"
  cmake --build --preset "$1" -j "$jobs"
}

run_tests() {  # run_tests <preset>
  ctest --preset "$1" -j "$jobs"
}

case "${1:-}" in
  example)
    need_packages
    build release
    echo "== vesk -d 3 examples/example.fa"
    build/release/vesk -d 3 examples/example.fa
    ;;
  test)
    need_packages tests
    build test
    run_tests test
    ;;
  test-sanitize)
    need_packages tests
    build asan
    run_tests asan  # the test preset sets ASAN_OPTIONS and UBSAN_OPTIONS
    ;;
  test-thread)
    need_packages tests
    build tsan
    run_tests tsan  # the test preset sets TSAN_OPTIONS
    ;;
  *)
    echo "usage: scripts/dev.sh example | test | test-sanitize | test-thread" >&2
    exit 2
    ;;
esac
