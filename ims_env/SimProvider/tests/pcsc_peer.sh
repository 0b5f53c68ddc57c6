#!/usr/bin/env bash
# Runs the SimCardPeer tests against the real PC/SC daemon (pcscd) three
# times: without readers, with the virtual reader but no card, and with a
# virtual card in it. Everything runs in private mount and network
# namespaces: the daemon's /run/pcscd is a private tmpfs and the virtual
# reader's port exists only on the namespace's loopback.
# Usage: pcsc_peer.sh <test program>. Exit 77 (skipped) where the daemon
# or the namespaces are not available; under CI (CI=true) that fails
# instead, since CI's install step puts the daemon and the driver there.
set -euo pipefail
tests=$1
here=$(cd "$(dirname "$0")" && pwd)
vpcd_conf=/etc/reader.conf.d/vpcd
# The system's python (its Debian package): a python3 found first on PATH
# may be a version manager's shim that takes seconds to start under load.
python=/usr/bin/python3

skip() {
  if [[ ${CI:-} == true ]]; then
    echo "failed: $1 (skipped elsewhere; did CI's install step miss a package?)"
    exit 1
  fi
  echo "skipped: $1"
  exit 77
}

if [[ ${OSTREL_PCSC_NAMESPACE:-} != 1 ]]; then
  for tool in pcscd unshare ip "$python"; do
    command -v "$tool" > /dev/null || skip "no $tool"
  done
  [[ -f $vpcd_conf ]] || skip "no virtual reader driver"
  unshare -mn true 2> /dev/null || skip "no namespaces"
  OSTREL_PCSC_NAMESPACE=1 exec unshare -mn "$0" "$@"
fi

mkdir -p /run/pcscd
mount -t tmpfs tmpfs /run/pcscd
ip link set lo up
work=$(mktemp -d)
daemon=
card=
cleanup() {
  [[ -n $card ]] && kill "$card" 2> /dev/null || true
  [[ -n $daemon ]] && kill "$daemon" 2> /dev/null || true
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the daemon on the given reader configuration folder and waits
# (bounded) for its socket.
start_daemon() {
  rm -f /run/pcscd/*
  pcscd -f -c "$1" > "$work/pcscd.log" 2>&1 &
  daemon=$!
  for _ in $(seq 100); do
    [[ -S /run/pcscd/pcscd.comm ]] && return 0
    sleep 0.1
  done
  cat "$work/pcscd.log"
  return 1
}

stop_daemon() {
  kill "$daemon"
  wait "$daemon" 2> /dev/null || true
  daemon=
}

run_phase() {
  echo "== $1"
  OSTREL_PCSC_PEER=$1 "$tests" --gtest_filter='SimCardPeer.*'
}

mkdir "$work/none" "$work/vpcd"
cp "$vpcd_conf" "$work/vpcd/"

start_daemon "$work/none"
run_phase noreader
stop_daemon

# Starts the virtual card and waits (bounded) until it is in the reader:
# on a loaded machine python alone can take longer to start than the test
# waits for the daemon to see the card.
insert_card() {
  "$python" "$here/virtual_card.py" 35963 > "$work/card.log" 2>&1 &
  card=$!
  for _ in $(seq 600); do
    grep -q inserted "$work/card.log" && return 0
    kill -0 "$card" 2> /dev/null || break
    sleep 0.1
  done
  cat "$work/card.log"
  return 1
}

start_daemon "$work/vpcd"
run_phase nocard
insert_card
run_phase card
