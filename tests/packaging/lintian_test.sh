#!/usr/bin/env bash
# lintian finds neither an error nor a warning in the packages of every architecture (overrides carry their reason).
packages=("$1"/kelbrin*.deb)
report=$(lintian --fail-on error,warning --tag-display-limit 0 "${packages[@]}" 2>&1)
status=$?
echo "lintian ${packages[*]##*/}"
grep -v '^running with root privileges' <<< "$report"
exit $status
