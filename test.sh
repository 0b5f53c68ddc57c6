#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
# In CI (CI=true) or with --full it then replays every fuzzer's corpus and a
# fixed-seed run of each (the same result on every run of one commit), and
# the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the threaded suites under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
full=0
[[ "${CI:-}" == true || "${1:-}" == --full ]] && full=1

scripts/install-deps.sh build test
# No source reaches into another component's private headers or climbs
# across component folders with "../".
scripts/check-includes.py
jobs=$(nproc)

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
        "$@" > "$dir.configure.log" || { cat "$dir.configure.log"; exit 1; }
}

configure build -DOSTREL_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

if [[ $full -eq 1 ]]; then
  configure build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DOSTREL_FUZZ=ON -DOSTREL_TESTS=OFF -DOSTREL_GUI=OFF
  cmake --build build-fuzz -j "$jobs"
  scripts/run-fuzzers.sh build-fuzz

  configure build-asan -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_GUI=OFF
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

  # The threaded suites under ThreadSanitizer: the SIP stack kit and its
  # porting layer, the kernel (timers, threads, locks), the SIP adapter with
  # its calls and subscriptions (their sipp, kamailio and baresip tests
  # included). Any report fails the run; no report is suppressed. The
  # session and event managers' suites run clean under it too, but would
  # bring the codecs, media and registration into this build: on two cores
  # that costs more than the run may take, so they are run by hand.
  tsan_suites=(sip_kit_tests sip_port_tests qor_runtime_tests qor_sip_adapter_tests
               qor_sip_call_tests qor_sip_subscription_tests)
  configure build-tsan -DOSTREL_TSAN=ON -DOSTREL_GUI=OFF
  cmake --build build-tsan -j "$jobs" --target "${tsan_suites[@]}"
  for suite in "${tsan_suites[@]}"; do
    exe=$(find build-tsan -name "$suite" -type f -executable)
    (cd "$(dirname "$exe")" &&
      TSAN_OPTIONS="halt_on_error=1 allocator_may_return_null=1" \
        "./$suite" --gtest_brief=1)
  done
fi
