# The packaged hub in a booted bench container (bench.sh), and the checks of the tests that drive
# it; sourced after bench.sh.

settings="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../packaging" && pwd)/registry.reg"
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"
# The verdict, with the hub's last words when a check failed.
finish() {
  if [[ $failures -gt 0 ]]; then
    inside journalctl -u Kelbrin --no-pager -n 30 >&2 || true
    echo "$1: $failures checks failed" >&2
    exit 1
  fi
  echo "$1: every check passed"
}

# The packaged settings with a loopback broadcast address, in place before the package comes.
placeSettings() {
  mkdir -p "$benchWork/root/etc/xpl"
  sed 's/^;"BroadcastAddress"=.*/"BroadcastAddress"="127.255.255.255"/' "$settings" > "$benchWork/root/etc/xpl/registry.reg"
}
# installPackage NAME: a package copied in with copyIn, settings kept as placed.
installPackage() {
  inside dpkg -i --force-confold "/var/tmp/bench/$1" > "$benchWork/dpkg.log" 2>&1 || { cat "$benchWork/dpkg.log" >&2; return 1; }
}

hubPid() { inside systemctl show -p MainPID --value Kelbrin; }
# Until the hub answers on its control channel, at most 20 s.
waitForHub() {
  for _ in $(seq 100); do
    inside kelbrin-ctl status > /dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "the hub did not answer within 20 s: $(inside systemctl status Kelbrin --no-pager 2>&1 | tail -20)" >&2
  return 1
}
# waitForNewHub PID: until a hub other than PID answers, at most 20 s; a killed hub comes back
# after systemd's pause.
waitForNewHub() {
  local pid
  for _ in $(seq 100); do
    pid=$(hubPid)
    [[ "$pid" != 0 && "$pid" != "$1" ]] && waitForHub && return 0
    sleep 0.2
  done
  return 1
}
listed() { inside kelbrin-ctl clients | awk -v port="$1" '$1 == port { found = 1 } END { exit !found }'; }
waitUntilListed() {
  for _ in $(seq 50); do
    listed "$1" && return 0
    sleep 0.1
  done
  return 1
}
# restartField NAME: the value of NAME in the "restart" of kelbrin-ctl status --json, as JSON.
restartField() {
  inside kelbrin-ctl status --json | python3 -c 'import json, sys
print(json.dumps(json.load(sys.stdin).get("restart", {}).get(sys.argv[1])))' "$1"
}
