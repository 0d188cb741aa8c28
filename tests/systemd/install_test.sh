#!/usr/bin/env bash
# kelbrin /Install and /Uninstall beside the packaged hub under a real systemd:
#   install_test.sh PACKAGES VERSION
# Root is refused, with the package's unit named, and a user other than root is told that only root
# may; each refusal exits non-zero and leaves the package's service running as it was.
set -euo pipefail
source "$(dirname "$0")/bench.sh"
source "$(dirname "$0")/packagedHub.sh"
inOwnMounts "$@"

packages=$1
version=$2

bootContainer
copyIn "$packages/kelbrin_${version}_amd64.deb" new.deb
placeSettings
installPackage new.deb
waitForHub
hub=$(hubPid)

packaged="/lib/systemd/system/Kelbrin.service of an installed package provides it"
notRoot="permission denied, run it as root (sudo)"
# user  word        exit  what it prints (without the blank lines around it)
cases=(
  "0     /Install    1     Failed to install service Kelbrin: $packaged"
  "0     /Uninstall  1     Failed to uninstall service Kelbrin: $packaged"
  "65534 /Install    255   Unable to access the Service Control Manager: $notRoot"
  "65534 /Uninstall  255   Failed to uninstall service Kelbrin: $notRoot"
)
for row in "${cases[@]}"; do
  read -r user word expected text <<< "$row"
  status=0
  output=$(inside setpriv --reuid="$user" --regid="$user" --clear-groups /usr/sbin/kelbrin "$word" | sed '/^$/d') ||
    status=$?
  expect "user $user: kelbrin $word exits with $expected, not $status" test "$status" = "$expected"
  expect "user $user: kelbrin $word says \"$text\", not \"$output\"" test "$output" = "$text"
done
expect "the package's hub still serves, the same process" test "$(hubPid)" = "$hub"
expect "its unit is still enabled" test "$(inside systemctl is-enabled Kelbrin)" = enabled

finish install
