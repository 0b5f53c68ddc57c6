# The CI budget (sourced by test.sh): `phase <name> <command...>` runs one
# phase and notes its wall time; when the run ends, passed or failed, the
# times of the phases so far are printed against the CI limit, so that a
# phase that grows is seen long before the whole run hits it.
ci_limit_minutes=90
# What a run on two cores should stay under, leaving room for the parts
# still to come (the desktop, MSRP, messaging).
ci_target_minutes=40
phase_names=()
phase_seconds=()
budget_started=$SECONDS

phase_running=""
phase_started=0

# The command runs under the caller's errexit: a failure ends the run, and
# the budget names the phase it ended in.
phase() {
  phase_running=$1 phase_started=$SECONDS
  shift
  echo "== $phase_running"
  "$@"
  note_phase "$phase_running"
  phase_running=""
}

# Each phase's time is printed as it ends too: a run killed from outside
# never reaches the summary.
note_phase() {
  local seconds=$(( SECONDS - phase_started ))
  phase_names+=("$1")
  phase_seconds+=("$seconds")
  printf '== %s: %d:%02d\n' "$1" $(( seconds / 60 )) $(( seconds % 60 ))
}

print_budget() {
  local i total=$(( SECONDS - budget_started ))
  [[ -z "$phase_running" ]] || note_phase "$phase_running (failed)"
  echo "== CI budget (wall time of each phase, on $(nproc) cores)"
  for i in "${!phase_names[@]}"; do
    printf '  %-28s %4d:%02d\n' "${phase_names[$i]}" \
           $(( phase_seconds[i] / 60 )) $(( phase_seconds[i] % 60 ))
  done
  printf '  %-28s %4d:%02d  (target %d min, CI stops at %d min)\n' total \
         $(( total / 60 )) $(( total % 60 )) "$ci_target_minutes" "$ci_limit_minutes"
  (( total <= ci_target_minutes * 60 )) || echo "  over the target: find the phase that grew"
}
trap print_budget EXIT
