#!/usr/bin/env bash
# Builds vesk in Release mode into its own build directory and runs the
# foundation benchmark (reader and seed index timings, as a Markdown table).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESK_BENCH_BUILD:-$root/build-bench}
source "$root/scripts/install_packages.sh"
[ -f /usr/include/zlib.h ] || install_packages zlib1g-dev >&2  # vesk reads gzip through zlib
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVESK_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_foundation >/dev/null
"$build/bench_foundation"
