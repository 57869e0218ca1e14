#!/usr/bin/env bash
# Fails when an include between the folders of src/ runs back up the layers.
# The layers, lowest first; a folder may include only itself and the folders
# before it. src/main.cpp sits above them all.
#
#   core      error path, settings, run context, shared records, threads
#   sequence  FASTA reader, reverse complement
#   stats     Gumbel statistics, chaining bounds, low-complexity filter
#   align     banded DP, chain alignment, column walk, alignment features
#   seeds     seed index, text scan, chaining, chain pool
#   group     regrouping of neighbouring alignments
#   output    ordering and the output formats
#   app       command line, driver, workers, run report
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

LAYERS=(core sequence stats align seeds group output app)

rank_of() {
  local i
  for i in "${!LAYERS[@]}"; do
    if [ "${LAYERS[$i]}" = "$1" ]; then
      echo "$i"
      return
    fi
  done
  echo -1
}

status=0
for dir in src/*/; do
  folder=$(basename "$dir")
  own=$(rank_of "$folder")
  if [ "$own" -lt 0 ]; then
    echo "check_layers: src/$folder is in no layer (add it to LAYERS)" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^#include "([a-z_]+)\/.*/\1/' <<<"$text")
    rank=$(rank_of "$target")
    if [ "$rank" -lt 0 ] || [ "$rank" -gt "$own" ]; then
      echo "$file:$line: $folder includes $target, a layer above it or none: $text" >&2
      status=1
    fi
  done < <(grep -nH -E '^#include "[a-z_]+/' "$dir"* || true)
done
if [ "$status" -eq 0 ]; then echo "check_layers: the includes of src/ follow the layers ${LAYERS[*]}"; fi
exit "$status"
