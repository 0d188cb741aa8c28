#!/usr/bin/env bash
# Tests under Wine beside strangers:  stranger_test.sh SENDER RECEIVER COMMAND...
# As long as COMMAND runs (at most 10 minutes), two xPL programs of this computer use its loopback:
# SENDER (the Linux kelbrin-send) sends a test.basic to the xPL port every half second, and
# RECEIVER (xplReceiver.py) announces itself to a hub there and keeps what it is sent. COMMAND runs
# tests that fail at any message or counter of a stranger; the test passes when they pass and the
# receiver got none of their messages (the system tests' x10.basic and test.burst).
set -euo pipefail
sender=$1
receiver=$2
shift 2
work=$(mktemp -d /tmp/kelbrin-stranger-test.XXXXXX)
stranger=
listener=
cleanUp() {
  [[ -z "$stranger" ]] || kill "$stranger" 2> /dev/null || true
  [[ -z "$listener" ]] || kill "$listener" 2> /dev/null || true
  wait
  rm -rf "$work"
}
trap cleanUp EXIT

# The stranger's settings: this computer's loopback, where a hub of this computer hears it.
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n"BroadcastAddress"="127.0.0.1"\n' \
  > "$work/registry.reg"
XPL_REGISTRY=$work/registry.reg timeout 600 \
  "$sender" -s acme-stranger.outside -c test.basic --repeat 1200 --interval 500 stranger=yes > "$work/sender" 2>&1 &
stranger=$!
# A sender that cannot open its sockets or send ends at once, saying why.
sleep 1
if ! kill -0 "$stranger" 2> /dev/null; then
  echo "the stranger does not send: $(cat "$work/sender")" >&2
  exit 1
fi
"$receiver" 600 > "$work/received" 2>&1 &
listener=$!
echo "a stranger sends a test.basic to 127.0.0.1:3865 every 500 ms, another listens"
"$@"
if grep -E '^(x10\.basic|test\.burst) ' "$work/received" >&2; then
  echo "a program outside heard the tests under Wine" >&2
  exit 1
fi
