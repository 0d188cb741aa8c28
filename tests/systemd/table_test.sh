#!/usr/bin/env bash
# A client table handed back that the hub must not trust: before each restart the bytes of a row
# below are written over the table that the hub keeps in its memory file (and systemd with it).
# The hub restores only what the rules allow, keeps its socket, and serves a client that announces
# itself afterwards:
#   table_test.sh PACKAGES VERSION PROBE
set -euo pipefail
source "$(dirname "$0")/bench.sh"
source "$(dirname "$0")/packagedHub.sh"
inOwnMounts "$@"

packages=$1
version=$2
probe=$3

# table     clients restored   what is written: the first row proves that a table written this way is taken
tables=(
  "own        1                 a table of the probe's client at 127.0.0.1, as the hub writes it"
  "garbage    0                 bytes that only begin as a table does"
  "flipped    0                 the table of the first row with one byte changed"
  "other-boot 0                 the table of the first row kept in another boot"
  "foreign    0                 a well-encoded table naming 192.0.2.7, another computer"
  "hub-port   0                 a well-encoded table naming 127.0.0.1:3865, the hub's own port"
)
messages=50
# A client that the hub forgot waits in vain for the end mark: this long.
clientSeconds=8

# The boot's identity as the hub reads it, in its own mount namespace: its /proc is a procfs of
# its own (ProtectProc=), which shows the kernel's boot id, not the one that nspawn gives the container.
hubsBoot() { inside nsenter -t "$(hubPid)" -m cat /proc/sys/kernel/random/boot_id; }
probeTable() { inside /var/tmp/bench/restartProbe table "$(hubsBoot)" "$@"; }
# tableBytes NAME PORT: the row's bytes for a client at PORT, on stdout.
tableBytes() {
  case "$1" in
    own) probeTable 127.0.0.1 "$2" ;;
    garbage) printf 'KLBC'; head -c 60 /dev/zero | tr '\0' '\377' ;;
    flipped) probeTable 127.0.0.1 "$2" | python3 -c 'import sys
table = bytearray(sys.stdin.buffer.read())
table[len(table) // 2] ^= 0x01
sys.stdout.buffer.write(table)' ;;
    other-boot) inside /var/tmp/bench/restartProbe table 00000000-0000-4000-8000-000000000000 127.0.0.1 "$2" ;;
    foreign) probeTable 192.0.2.7 "$2" ;;
    hub-port) probeTable 127.0.0.1 3865 ;;
  esac
}

# The hub's descriptor of its memory file, as /proc/PID/fd/N in the container.
tableFile() {
  inside bash -c 'for fd in /proc/$1/fd/*; do
    [[ "$(readlink "$fd")" == "/memfd:kelbrin-clients (deleted)" ]] && echo "$fd"; done; true' _ "$(hubPid)"
}

# Until the hub serves the one client at PORT and no other (those of the row before are dropped
# once their closed ports are reported), at most 5 s.
waitUntilOnly() {
  for _ in $(seq 50); do
    [[ "$(inside kelbrin-ctl clients --json | python3 -c 'import json, sys
print(" ".join(str(client["port"]) for client in json.load(sys.stdin)))')" == "$1" ]] && return 0
    sleep 0.1
  done
  return 1
}

startClient() {  # startClient PORT: in the background, its report in client-PORT.out
  inside /var/tmp/bench/restartProbe client "$1" "$messages" "$clientSeconds" > "$benchWork/client-$1.out" 2>&1 &
}

bootContainer
copyIn "$packages/kelbrin_${version}_amd64.deb" new.deb
copyIn "$probe" restartProbe 755
placeSettings
installPackage new.deb
waitForHub

row=0
for table in "${tables[@]}"; do
  read -r name restored _ <<< "$table"
  row=$((row + 1))
  known=$((50010 + row))
  later=$((50030 + row))
  startClient "$known"
  knownClient=$!
  waitUntilOnly "$known" || fail "$name: the hub serves the client at $known alone"
  tableBytes "$name" "$known" > "$benchWork/table"
  file=$(tableFile)
  if [[ -z "$file" ]]; then
    fail "$name: the hub keeps no memory file kelbrin-clients ($(inside ls -l "/proc/$(hubPid)/fd" | tail -n +2 | awk '{ print $NF }' | tr '\n' ' '))"
  else
    inside bash -c 'cat > "$1"' _ "$file" < "$benchWork/table"
  fi
  firstHub=$(hubPid)
  inside systemctl restart Kelbrin
  waitForNewHub "$firstHub" || fail "$name: the hub serves again after the restart"
  expect "$name: the hub restored $restored clients" test "$(restartField clientsRestored)" = "$restored"
  expect "$name: the hub kept its socket" test "$(restartField socketKept)" = true
  # Until the first message relayed, when the figures take its place.
  expect "$name: systemd shows how the hub came back" grep -Eq "^restart: $restored clients? restored, socket kept$" \
    <(inside systemctl show -p StatusText --value Kelbrin)

  startClient "$later"
  laterClient=$!
  waitUntilListed "$later" || fail "$name: the hub learns a client after the restart"
  inside /var/tmp/bench/restartProbe send "$messages" 200 > /dev/null
  expect "$name: the client announced after the restart receives every message" wait "$laterClient"
  if [[ "$restored" == 1 ]]; then
    expect "$name: the restored client receives every message" wait "$knownClient"
  else
    wait "$knownClient" || true
    expect "$name: the client of the refused table receives nothing" grep -q "^received 0 of " "$benchWork/client-$known.out"
  fi
  echo "$name: $(cat "$benchWork/client-$known.out") (known before), $(cat "$benchWork/client-$later.out") (announced after)"
done

finish "kept tables"
