#!/usr/bin/env bash
# Long random fuzzing, for developers to run before they stop (CI runs the
# short fixed-seed replay in run-fuzzers.sh instead). Every target of a fuzz
# build runs for some minutes from its seed corpus, and what its earlier
# runs grew, with a fresh seed, a few targets at once under nice; each runs
# in libFuzzer's fork mode, so one finding does not end its run. Whatever
# it finds belongs in fuzz/corpus/<target> together with the fix, in the
# same change.
#
#   scripts/fuzz-long.sh <fuzz build> [minutes per target] [targets at once] [target...]
#
# Work goes to <fuzz build>/fuzz-long/<target>: the grown corpus (kept, so
# that the next run goes on from it), this run's reproducers in found/, the
# log. The last lines name each target's seed, executions and findings.
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
build=$(cd "$1" && pwd)
minutes=${2:-10}
parallel=${3:-4}
shift $(( $# < 3 ? $# : 3 ))
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || mapfile -t targets < <(fuzz_targets "$build")
out=$build/fuzz-long

fuzz_one() {
  local name=$1 dir=$out/$1
  echo "fuzzing $name for $minutes min"
  rm -rf "$dir/found"
  mkdir -p "$dir/found"
  copy_seed_corpus "$name" "$dir/corpus"
  local seed=$(( $(od -An -N4 -tu4 /dev/urandom) ))
  echo "$seed" > "$dir/seed"
  nice -n 10 "$build/fuzz/$name" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -seed="$seed" -max_total_time=$(( minutes * 60 )) -timeout=25 -print_funcs=0 $(target_flags "$name") \
    -artifact_prefix="$dir/found/" "$dir/corpus" > "$dir/log" 2>&1 || true
}

run_at_once "$parallel" fuzz_one "${targets[@]}" || true

printf '%-28s %12s %14s %s\n' target seed executions findings
for name in "${targets[@]}"; do
  dir=$out/$name
  executions=$(grep -o '^#[0-9]*' "$dir/log" | tail -n 1 | tr -d '#')
  findings=$(find "$dir/found" -type f | wc -l)
  printf '%-28s %12s %14s %s\n' "$name" "$(cat "$dir/seed")" "${executions:-0}" "$findings"
done
