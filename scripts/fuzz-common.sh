# Shared by the fuzz scripts (sourced): which targets a fuzz build holds,
# and how each one's seed corpus is laid out for a run.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# A sanitizer report is a finding, not a warning to read past: the
# sanitizer build stops at undefined behaviour, and a build configured
# without -fno-sanitize-recover is made to stop here too.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

# The targets that drive a running stack keep its state from one input to
# the next (live transactions, compartments): what an input allocates is
# rightly still held after it, so libFuzzer's leak check after each such
# input only stops the process to scan an ever larger heap (it made one
# target's fixed run outlast CI's limit on two cores). Leaks are still
# looked for when they exit.
stateful_targets=" sip_adapter_datagram_fuzz sip_kit_sigcomp_receive_fuzz sip_subsc_fuzz "

# The libFuzzer flags target $1 runs with beside the script's own.
target_flags() {
  [[ "$stateful_targets" == *" $1 "* ]] && echo -detect_leaks=0
  return 0
}

# Every libFuzzer target of the build, by name, sorted: each fuzz/<name>.cmake
# puts its executables in <build>/fuzz, beside CMake's own files.
fuzz_targets() {
  local file
  for file in "$1"/fuzz/*; do
    [[ -f "$file" && -x "$file" ]] && basename "$file"
  done | LC_ALL=C sort
}

# Fills the directory $2 with target $1's seed corpus, in name order; a
# target with no corpus yet starts empty.
copy_seed_corpus() {
  mkdir -p "$2"
  local seed
  for seed in "$root/fuzz/corpus/$1"/*; do
    [[ -f "$seed" ]] && cp "$seed" "$2/"
  done
  return 0
}

# Runs "<function> <target>" for each target given after the first two
# arguments, at most $1 at once; fails when any of them failed.
run_at_once() {
  local limit=$1 fn=$2 running=0 failed=0 name
  shift 2
  for name in "$@"; do
    if (( running >= limit )); then
      wait -n || failed=1
      running=$(( running - 1 ))
    fi
    "$fn" "$name" &
    running=$(( running + 1 ))
  done
  while (( running > 0 )); do
    wait -n || failed=1
    running=$(( running - 1 ))
  done
  return "$failed"
}
