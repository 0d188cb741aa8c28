#!/usr/bin/env bash
# kelbrin /Install and /Uninstall beside the packaged hub under a real systemd:
#   install_test.sh PACKAGES VERSION HUB
# A member of the package's group kelbrin asks the hub without sudo. Root is refused, with the
# package's unit named, and a user other than root is told that only root may; each refusal exits
# non-zero and leaves the package's service running as it was. Without the package, the build's
# HUB installs its own unit, which answers to the alias too, and removes it.
set -euo pipefail
source "$(dirname "$0")/bench.sh"
source "$(dirname "$0")/packagedHub.sh"
inOwnMounts "$@"

packages=$1
version=$2
buildHub=$3

bootContainer
copyIn "$packages/kelbrin_${version}_amd64.deb" new.deb
copyIn "$buildHub" kelbrin 755
placeSettings
installPackage new.deb
waitForHub
hub=$(hubPid)

# The package's group asks the service's hub without sudo, through the unit's sandbox that lets the
# hub give the channel to it; anyone else is refused as before.
channelGroup=$(inside getent group kelbrin | cut -d: -f3)
expect "the package made the group kelbrin" test -n "$channelGroup"
expect "the channel's folder: $(inside stat -c '%U:%G %a' /run/kelbrin)" \
  test "$(inside stat -c '%U:%G %a' /run/kelbrin)" = "root:kelbrin 750"
expect "a member of kelbrin: kelbrin-ctl status without sudo" \
  inside setpriv --reuid=65534 --regid=65534 --groups="$channelGroup" kelbrin-ctl status > /dev/null
expect "anyone else: kelbrin-ctl status refused" \
  not inside setpriv --reuid=65534 --regid=65534 --clear-groups kelbrin-ctl status 2> /dev/null

packaged="/lib/systemd/system/Kelbrin.service of an installed package provides it"
notRoot="permission denied, run it as root (sudo)"
# commandGives USER PROGRAM WORD EXIT TEXT: what it prints, without the blank lines around it.
commandGives() {
  local status=0 output
  output=$(inside setpriv --reuid="$1" --regid="$1" --clear-groups "$2" "$3" | sed '/^$/d') || status=$?
  expect "user $1: $2 $3 exits with $4, not $status" test "$status" = "$4"
  expect "user $1: $2 $3 says \"$5\", not \"$output\"" test "$output" = "$5"
}

# user  word        exit  what it says
cases=(
  "0     /Install    1     Failed to install service Kelbrin: $packaged"
  "0     /Uninstall  1     Failed to uninstall service Kelbrin: $packaged"
  "65534 /Install    255   Unable to access the Service Control Manager: $notRoot"
  "65534 /Uninstall  255   Failed to uninstall service Kelbrin: $notRoot"
)
for row in "${cases[@]}"; do
  read -r user word expected text <<< "$row"
  commandGives "$user" /usr/sbin/kelbrin "$word" "$expected" "$text"
done
expect "the package's hub still serves, the same process" test "$(hubPid)" = "$hub"
expect "its unit is still enabled" test "$(inside systemctl is-enabled Kelbrin)" = enabled

# Purged, so that no link of the package's (its own alias among them) is left.
inside dpkg -P kelbrin > "$benchWork/dpkg.log" 2>&1 || { cat "$benchWork/dpkg.log" >&2; fail "dpkg -P kelbrin"; }
expect "the purge took the package's alias" test ! -L "$benchWork/root/etc/systemd/system/kelbrin.service"
placeSettings
commandGives 0 /var/tmp/bench/kelbrin /Install 0 "Service Kelbrin installed"
# /Install asks for the start without waiting for it; the hub reports READY=1 once it serves.
for _ in $(seq 100); do
  [[ "$(inside systemctl is-active kelbrin || true)" == active ]] && break
  sleep 0.2
done
expect "systemctl is-active kelbrin: the hub that /Install started serves" test "$(inside systemctl is-active kelbrin)" = active
expect "kelbrin names the unit that /Install wrote" test "$(inside systemctl show -p Id --value kelbrin)" = Kelbrin.service
commandGives 0 /var/tmp/bench/kelbrin /Uninstall 0 "Service Kelbrin uninstalled"
expect "the alias went with the unit" test ! -e "$benchWork/root/etc/systemd/system/kelbrin.service" -a ! -L "$benchWork/root/etc/systemd/system/kelbrin.service"
commandGives 0 /var/tmp/bench/kelbrin /Uninstall 1 "Failed to uninstall service Kelbrin: not installed"

finish install
