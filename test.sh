#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
# In CI (CI=true) or with --full it builds instead the sanitizer build
# (clang, AddressSanitizer + UndefinedBehaviorSanitizer, the libraries also
# instrumented for libFuzzer) and runs the whole suite in it, replays every
# fuzzer's corpus and a fixed-seed run of each (the same result on every run
# of one commit), and runs the threaded suites under ThreadSanitizer, whose
# build runs beside the sanitizer suite at the lowest priority. Each
# phase's wall time is printed at the end (scripts/ci-budget.sh).
set -euo pipefail
cd "$(dirname "$0")"
full=0
[[ "${CI:-}" == true || "${1:-}" == --full ]] && full=1
source scripts/ci-budget.sh

phase install scripts/install-deps.sh build test
# No source reaches into another component's private headers or climbs
# across component folders with "../".
phase includes scripts/check-includes.py
jobs=$(nproc)

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
        "$@" > "$dir.configure.log" || { cat "$dir.configure.log"; exit 1; }
}

build() {
  local dir=$1; shift
  configure "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
}

# The suite of build $1, with the environment assignments that follow.
# suite_select narrows it to some labels' cases.
suite() {
  local dir=$1; shift
  env "$@" ctest --test-dir "$dir" --output-on-failure -j "$suite_jobs" ${suite_select-}
}
# Most of the suite's cases wait (on peers, on protocol timers, on media in
# real time): under the sanitizers 101 peer cases used a fifth of their
# wall time in CPU, theirs and their peers', and ran three at a time on one
# core without a failure in 203 s. So the sanitizer suite runs three cases
# per core; the plain suite keeps one, as a developer's machine runs it.
# The cases labelled "display" drive windows on an Xvfb each and keep a
# core busy under the sanitizers: three of them a core timed out by the
# dozen, so they run after the rest, one per core.
suite_jobs=$jobs

# CI's sanitizer suite: a case that fails among the parallel run is run once
# more on its own and named as flaky either way, so that one timing-bound
# case on a loaded two-core machine does not hide the rest of the run's
# result, and is still seen and fixed.
suite_ci() {
  local dir=$1 failed=$1/Testing/Temporary/LastTestsFailed.log passed=0
  rm -f "$failed" "$dir/failed-apart.log"
  suite_jobs=$(( jobs * 3 )) suite_select="-LE display" suite "$@" && passed=1
  [[ -f $failed ]] && mv "$failed" "$dir/failed-apart.log"
  suite_jobs=$jobs suite_select="-L display" suite "$@" || passed=0
  [[ $passed -eq 1 ]] && return 0
  # --rerun-failed reads the list of the last run only: both runs' go there.
  # (None when only the parallel run failed: errexit must not end it here.)
  [[ ! -f $failed ]] || cat "$failed" >> "$dir/failed-apart.log"
  sort -u -n "$dir/failed-apart.log" -o "$failed"
  echo "== FLAKY or failing, run again on its own:"
  sed 's/^[0-9]*:/  /' "$failed"
  shift
  env "$@" ctest --test-dir "$dir" --output-on-failure --rerun-failed
}

# The threaded suites under ThreadSanitizer: the SIP stack kit and its
# porting layer, the kernel (timers, threads, locks), the SIP adapter with
# its calls and subscriptions (their sipp, kamailio and baresip tests
# included), the MSRP sessions with their send and receive threads, voice
# calls (their media's callbacks from the RTP and engine threads) and the
# sound drivers (their buffers handed between the device's thread
# and the engine's).
# Any report fails the run; no report is suppressed. The session and event
# managers' suites run clean under it too; running them here as well would
# add their test programs and their runs to what two cores already carry,
# so they are run by hand.
tsan_suites=(sip_kit_tests sip_port_tests qor_runtime_tests qor_sip_adapter_tests
             qor_sip_call_tests qor_sip_subscription_tests qor_msrp_tests qor_voip_call_tests
             ims_env_audio_tests)

build_tsan() {
  configure build-tsan -DOSTREL_TSAN=ON -DOSTREL_GUI=OFF -DOSTREL_TEST_PCH=ON
  cmake --build build-tsan -j "$jobs" --target "${tsan_suites[@]}"
}

# CI builds it beside the sanitizer suite and the fuzz replay, at the lowest
# priority: it takes the CPU the suite's waiting cases leave and yields it
# to any case that wants it. Its output goes to build-tsan.log, shown if it
# fails; its own wall time closes the log.
build_tsan_aside() {
  local started=$SECONDS seconds
  renice -n 19 -p "$BASHPID" > /dev/null
  build_tsan > build-tsan.log 2>&1
  seconds=$(( SECONDS - started ))
  printf '== the thread sanitizer build took %d:%02d beside the suite\n' \
         $(( seconds / 60 )) $(( seconds % 60 )) >> build-tsan.log
}

finish_tsan_build() {
  wait "$tsan_build" || { cat build-tsan.log; return 1; }
  tail -n 1 build-tsan.log
}

# A suite that hangs fails after 15 minutes (each takes under two on two
# cores) rather than running into CI's own limit.
run_tsan() {
  local suite exe
  for suite in "${tsan_suites[@]}"; do
    exe=$(find build-tsan -name "$suite" -type f -executable)
    (cd "$(dirname "$exe")" &&
      TSAN_OPTIONS="halt_on_error=1 allocator_may_return_null=1" \
        timeout -k 10 900 "./$suite" --gtest_brief=1)
  done
}

# The tests are named: ./run.sh, when it came first, configured the same
# folder without them.
if [[ $full -eq 0 ]]; then
  phase "build" build build -DOSTREL_BENCH=ON -DOSTREL_TESTS=ON
  phase "suite" suite build
  exit 0
fi

# The CI builds compile the test programs against a precompiled GoogleTest;
# ccache keeps such sources only when told that the header's macros and
# time stamps may be taken as they are.
export CCACHE_SLOPPINESS=pch_defines,time_macros

# CI leaves the plain build to the developers' ./test.sh: every case of the
# suite runs here under the sanitizers instead, which the plain run cannot
# catch, and two cores have no room for a third build.
# Optimised, as the fuzz runs' counts were sized for; named, since a
# build-asan configured by an earlier script kept Debug in its cache.
# The desktop program and its suites are in it too (each GUI test on an
# Xvfb of its own), rather than in a build of their own that would compile
# the core libraries they link once more. The system's D-Bus library keeps
# allocations to the end of the process by design (scripts/lsan-desktop.supp).
# The test programs and the libraries compile their sources several to a
# unit: a build from scratch, as CI's, does not pay for the finer units an
# edit would.
phase "build: sanitizers + fuzz" build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOSTREL_FUZZ=ON -DOSTREL_GUI=ON \
      -DOSTREL_TEST_PCH=ON -DOSTREL_UNITY_TESTS=ON -DOSTREL_UNITY_LIBS=ON
# Below four cores the thread sanitizer's build and suites are left out:
# on two cores, cold, the whole run took 94 minutes with them (build 35,
# sanitizer suite 41, fuzz 8, the thread sanitizer's build another 6.5
# after 56 beside the rest, its suites 3), past CI's 90. Its suites are
# the threaded ones the sanitizer suite runs too; what only it finds,
# races, it still finds on every machine of four cores or more.
tsan_min_cores=4
if (( jobs >= tsan_min_cores )); then
  build_tsan_aside &
  tsan_build=$!
fi
phase "suite: sanitizers" suite_ci build-asan ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions="$PWD/scripts/lsan-desktop.supp"
phase "fuzz replay" scripts/run-fuzzers.sh build-asan
if (( jobs >= tsan_min_cores )); then
  phase "build: thread sanitizer (rest)" finish_tsan_build
  phase "suite: thread sanitizer" run_tsan
else
  echo "== thread sanitizer: left out on $jobs cores (needs $tsan_min_cores)"
fi
