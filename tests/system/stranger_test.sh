#!/usr/bin/env bash
# Tests under Wine beside a stranger:  stranger_test.sh SENDER COMMAND...
# SENDER (the Linux kelbrin-send) is an xPL program of this computer that sends a test.basic to
# its loopback's xPL port every half second, as long as COMMAND runs (at most 10 minutes).
# COMMAND runs tests that fail at any message or counter of a stranger; their exit code is the test's.
set -euo pipefail
sender=$1
shift
work=$(mktemp -d /tmp/kelbrin-stranger-test.XXXXXX)
stranger=
cleanUp() {
  [[ -z "$stranger" ]] || kill "$stranger" 2> /dev/null || true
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
echo "a stranger sends a test.basic to 127.0.0.1:3865 every 500 ms"
"$@"
