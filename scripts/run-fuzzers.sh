#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a few seconds each,
# starting from its seed corpus in fuzz/corpus/<target> when there is one.
set -euo pipefail
build=$1 seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
for fuzzer in "$build"/fuzz/*_fuzz; do
  name=$(basename "$fuzzer")
  work=$(mktemp -d)
  [[ -d "$root/fuzz/corpus/$name" ]] && cp -r "$root/fuzz/corpus/$name/." "$work/"
  echo "fuzzing $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=0 "$work" > "$work.log" 2>&1 \
    || { tail -n 60 "$work.log"; echo "fuzzer $name failed"; exit 1; }
  rm -rf "$work" "$work.log"
done
