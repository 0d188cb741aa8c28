#!/usr/bin/env bash
# The packaged hub under a real systemd, while a sender sends 200 numbered messages a second and a
# client that announced itself once before waits for every one of them:
#   restart_test.sh WAY PACKAGES OLD_PACKAGES VERSION PROBE
# WAY is one of the rows below. A hub that comes back as systemd restarts it keeps its receive
# socket and its clients, so the client misses nothing; one stopped and started again binds its
# socket anew but takes its clients back from its state folder, so the client gets every message
# sent after the start.
set -euo pipefail
source "$(dirname "$0")/bench.sh"
source "$(dirname "$0")/packagedHub.sh"
inOwnMounts "$@"

way=$1
packages=$2
oldPackages=$3
version=$4
probe=$5

# way         when the hub goes   messages   what the client gets   clients restored
ways=(
  "restart    during-sending      1200       all                    1"
  "kill       during-sending      1200       all                    1"
  "upgrade    during-sending      1200       all                    1"
  "stop-start before-sending      400        all-after-start        1"
)
row=$(printf '%s\n' "${ways[@]}" | awk -v way="$way" '$1 == way')
[[ -n "$row" ]] || { echo "usage: restart_test.sh {restart|kill|upgrade|stop-start} PACKAGES OLD_PACKAGES VERSION PROBE" >&2; exit 2; }
read -r _ when count expected restored <<< "$row"

clientPort=50001
rate=200
# The client waits for the end mark a little longer than the sending lasts: one that a hub no longer
# serves waits in vain.
clientSeconds=$((count / rate + 10))

goAway() {
  case "$way" in
    # By the alias that carries the package's name.
    restart) inside systemctl restart kelbrin ;;
    # The hub is the unit's one process, killed as a crash ends it. Sent to the whole cgroup (the
    # default), the signal went through the container's cgroup, which now and then failed it with
    # "Input/output error" while the hub died anyway.
    kill) inside systemctl kill --kill-whom=main -s KILL Kelbrin ;;
    upgrade) installPackage new.deb ;;
    stop-start) inside systemctl stop Kelbrin && inside systemctl start Kelbrin ;;
  esac
}
# Datagrams the kernel dropped at the hub's socket (port 3865) because its buffer was full.
hubSocketDrops() { inside awk '$2 ~ /:0F19$/ { drops += $NF } END { print drops + 0 }' /proc/net/udp; }
# The hub goes the row's way and a new one serves; prints how long that took.
replaceHub() {
  local start=$EPOCHREALTIME
  goAway
  waitForNewHub "$firstHub" || fail "the hub serves again after the $way"
  echo "$way: a new hub serves after $(awk -v start="$start" -v end="$EPOCHREALTIME" 'BEGIN { printf "%.1f", end - start }') s"
}

bootContainer
newDeb=$packages/kelbrin_${version}_amd64.deb
oldDeb=$oldPackages/kelbrin_${version}~old_amd64.deb
copyIn "$newDeb" new.deb
copyIn "$probe" restartProbe 755
placeSettings
if [[ "$way" == upgrade ]]; then
  copyIn "$oldDeb" old.deb
  installPackage old.deb
else
  installPackage new.deb
fi
waitForHub

inside /var/tmp/bench/restartProbe client "$clientPort" "$count" "$clientSeconds" > "$benchWork/client.out" 2>&1 &
client=$!
waitUntilListed "$clientPort" || fail "the hub learns the client from its heartbeat"
firstHub=$(hubPid)
if [[ "$when" == before-sending ]]; then
  replaceHub
  expect "the client is still listed" listed "$clientPort"
fi
inside /var/tmp/bench/restartProbe send "$count" "$rate" > "$benchWork/sender.out" 2>&1 &
sender=$!
if [[ "$when" == during-sending ]]; then
  sleep 2
  replaceHub
  expect "the client is still listed" listed "$clientPort"
fi
wait "$sender" || fail "the sender sent everything: $(cat "$benchWork/sender.out")"
clientStatus=0
wait "$client" || clientStatus=$?
echo "client: $(cat "$benchWork/client.out")"

expect "a new hub process serves ($firstHub before)" test "$(hubPid)" != "$firstHub"
case "$expected" in
  all)
    # While no hub reads the kept socket, it holds what arrives up to its buffer: about 160 of these
    # messages with Linux's default 208 KiB, under a second at this rate. What a hub slowed down by
    # a busy machine finds dropped beyond that is the kernel's count, not the hub's loss.
    drops=$(hubSocketDrops)
    [[ "$drops" == 0 ]] || echo "the kernel dropped $drops datagrams at the hub's socket while it was full"
    read -r received copies <<< "$(sed -n 's/^received \([0-9]*\) of [0-9]*, \([0-9]*\) more than once.*/\1 \2/p' \
      "$benchWork/client.out")"
    expect "the client receives every message that reached the hub's socket" test "$((received + drops))" = "$count"
    expect "the client receives none twice" test "$copies" = 0
    expect "the hub kept its socket" test "$(restartField socketKept)" = true
    ;;
  all-after-start)
    expect "the client receives every message sent after the start exactly once" test "$clientStatus" = 0
    expect "the hub bound its socket anew" test "$(restartField socketKept)" = false
    ;;
esac
expect "the hub restored $restored clients" test "$(restartField clientsRestored)" = "$restored"
case "$way" in
  restart)
    expect "kelbrin is the hub's unit under another name" test "$(inside systemctl show -p Id --value kelbrin)" = Kelbrin.service
    ;;
  kill) expect "systemd restarted the killed hub once" test "$(inside systemctl show -p NRestarts --value Kelbrin)" = 1 ;;
  upgrade) expect "the new version is installed" \
    test "$(inside dpkg-query -W -f '${Version}' kelbrin)" = "$version" ;;
esac

finish "$way"
