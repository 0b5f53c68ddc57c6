#!/usr/bin/env bash
# CI's fuzz step, deterministic so that one commit always gives one result.
# Each target of a fuzz build runs a fixed number of mutations from a fixed
# seed on its corpus (fuzz/corpus/<target>, each file a regression case),
# which libFuzzer first runs file by file, whole (no file is longer than the
# length it then allows): one process replays the corpus and fuzzes from it.
# A target without a corpus starts from nothing. Long random runs are
# scripts/fuzz-long.sh.
#
#   scripts/run-fuzzers.sh <fuzz build> [mutations per target]
#
# Without a count each target takes its own from the table below (the
# default for one not named), sized so that the whole step stays within
# a few minutes on two cores.
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
build=$(cd "$1" && pwd)
fixed_runs=${2:-}
# One seed, and nothing else that varies between runs: no rereading of the
# corpus directory on a clock, no mutations from compared values (they take
# in pointers), and address-space randomisation off where the system lets
# a process ask for that.
seed=1
fixed_layout=()
setarch "$(uname -m)" -R true 2> /dev/null && fixed_layout=(setarch "$(uname -m)" -R)
jobs=${OSTREL_FUZZ_JOBS:-$(nproc)}
# A target that hangs fails here with its log, instead of holding CI until
# CI's own limit kills the run with nothing said: each of replay and run has
# ten minutes, several times what the slowest target takes on two cores.
limit_seconds=600

default_runs=20000
# Codec targets decode or encode many frames per input, the adapter and
# kit targets that run a stack wait for an answer each round, and the
# message documents target reads each document twice over: fewer runs
# keep each within about half a minute on one core. The received-message
# and SDP negotiation targets run a whole message or offer through the
# stack each round: at 5000 runs they reach 93% and 97% of the coverage
# 20000 reach (2046 of 2192 and 2889 of 2980 edges) for a fifth and a
# third of the CPU (15 of 72 and 17 of 49 CPU-seconds).
declare -A runs_of=(
  [amrnb_decoder_fuzz]=5000
  [amrwb_dispatch_fuzz]=1000
  [amrwb_encode_fuzz]=300
  [codec_adapters_fuzz]=5000
  [config_values_fuzz]=10000
  [im_documents_fuzz]=5000
  [im_received_message_fuzz]=5000
  [ilbc_adapter_fuzz]=1000
  [sdp_negotiation_fuzz]=5000
  [sigcomp_decompress_fuzz]=10000
  [sigcomp_roundtrip_fuzz]=600
  [silk_decoder_fuzz]=1000
  [silk_encoder_fuzz]=200
  [sip_adapter_datagram_fuzz]=5000
  [sip_kit_sigcomp_receive_fuzz]=5000
  [sip_subsc_fuzz]=10000
)

fuzz_fixed() {
  local name=$1 work started=$SECONDS
  work=$(mktemp -d)
  copy_seed_corpus "$name" "$work/corpus"
  local count runs=${fixed_runs:-${runs_of[$name]:-$default_runs}}
  count=$(find "$work/corpus" -type f | wc -l)
  # The CPU it took, not only its wall time: targets run beside each other
  # and beside other work, so only the CPU compares from run to run.
  local TIMEFORMAT='%U %S'
  if { time timeout -k 10 "$limit_seconds" "${fixed_layout[@]}" "$build/fuzz/$name" \
         -timeout=60 -artifact_prefix="$work/" $(target_flags "$name") \
         -seed="$seed" -runs="$runs" -reload=0 -use_cmp=0 -print_funcs=0 \
         "$work/corpus" > "$work/fuzz.log" 2>&1; } 2> "$work/cpu" &&
     grep -q INITED "$work/fuzz.log"; then
    echo "$name: $count corpus files pass; $(grep -o 'DONE *cov: [0-9]* ft: [0-9]*' "$work/fuzz.log") after $runs runs" \
         "($(( SECONDS - started )) s, $(awk '{ printf "%.1f", $1 + $2 }' "$work/cpu") CPU-s)"
    rm -rf "$work"
    return 0
  fi
  # One write, so that targets running beside it do not cut into the report.
  printf '%s\nfuzzer %s failed (seed %s; reproducer and logs in %s)\n' \
         "$(cat "$work"/*.log | tail -n 60)" "$name" "$seed" "$work"
  return 1
}

mapfile -t targets < <(fuzz_targets "$build")
run_at_once "$jobs" fuzz_fixed "${targets[@]}"
