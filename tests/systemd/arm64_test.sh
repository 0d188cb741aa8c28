#!/usr/bin/env bash
# The arm64 package on an emulated Debian 12 arm64 under a real systemd: installed, its service
# started, one message relayed from kelbrin-send to kelbrin-watch through the packaged hub, and
# purged. Every program in the container, systemd among them, runs under QEMU's user mode.
#   arm64_test.sh PACKAGES VERSION
# Skipped (exit 77), saying why, where this machine cannot run ARM programs through binfmt_misc.
set -euo pipefail
"$(dirname "$0")/../arm/emulation.sh" check
export KELBRIN_BENCH_ARCH=arm64
source "$(dirname "$0")/bench.sh"
source "$(dirname "$0")/packagedHub.sh"
inOwnMounts "$@"

packages=$1
version=$2

bootContainer
expect "the container is arm64" test "$(inside dpkg --print-architecture)" = arm64
copyIn "$packages/kelbrin_${version}_arm64.deb" kelbrin.deb
placeSettings
installPackage kelbrin.deb
expect "the package's service is active" test "$(inside systemctl is-active Kelbrin)" = active
waitForHub

# The watcher ends after the one command; it is a client once the hub lists a client.
inside kelbrin-watch --schema x10.basic --count 1 --timeout 60 > "$benchWork/watch.log" 2>&1 &
watcher=$!
for _ in $(seq 100); do
  [[ -n "$(inside kelbrin-ctl clients 2>/dev/null | awk '$1 ~ /^[0-9]+$/')" ]] && break
  sleep 0.2
done
expect "the hub learnt the watcher" test -n "$(inside kelbrin-ctl clients | awk '$1 ~ /^[0-9]+$/')"
inside kelbrin-send -c x10.basic device=a1 command=on
watched=0
wait "$watcher" || watched=$?
expect "kelbrin-watch got the command and ended with 0, not $watched" test "$watched" = 0
expect "the command relayed with its fields: $(tr '\n' ' ' < "$benchWork/watch.log")" \
  grep -q "device=a1" "$benchWork/watch.log"

inside dpkg -P kelbrin > "$benchWork/dpkg.log" 2>&1 || { cat "$benchWork/dpkg.log" >&2; fail "dpkg -P kelbrin"; }
expect "the purge stopped the hub" not inside systemctl is-active --quiet Kelbrin
expect "the purge took the unit" test ! -e "$benchWork/root/lib/systemd/system/Kelbrin.service"
expect "the purge took the settings" test ! -e "$benchWork/root/etc/xpl/registry.reg"

finish arm64
