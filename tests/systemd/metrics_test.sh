#!/usr/bin/env bash
# The packaged metrics' socket under a real systemd:
#   metrics_test.sh PACKAGES VERSION
# Not enabled by the package; once enabled it answers GET /metrics on 127.0.0.1:9865 with the hub's
# metrics, through a kelbrin-ctl of its own user in the group kelbrin, and refuses anything else.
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

# request LINE: the whole answer of the socket to one request, within ten seconds.
request() {
  inside timeout 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/9865 && printf "%s\r\nHost: 127.0.0.1\r\n\r\n" "$1" >&3 && cat <&3' _ "$1" |
    tr -d '\r'
}

expect "the package leaves the socket disabled" test "$(inside systemctl is-enabled kelbrin-metrics.socket || true)" = disabled
expect "and stopped" test "$(inside systemctl is-active kelbrin-metrics.socket || true)" = inactive
inside systemctl enable --now kelbrin-metrics.socket > /dev/null 2>&1
answer=$(request "GET /metrics HTTP/1.1" || true)
expect "GET /metrics: 200, not $(head -1 <<< "$answer")" test "$(head -1 <<< "$answer")" = "HTTP/1.1 200 OK"
expect "in the text format 0.0.4" grep -qx "Content-Type: text/plain; version=0.0.4; charset=utf-8" <<< "$answer"
expect "with the hub's version" grep -qx "kelbrin_build_info{version=\"$version\"} 1" <<< "$answer"
expect "and its counters" grep -q "^kelbrin_messages_relayed_total [0-9]*$" <<< "$answer"
expect "POST: 405" test "$(request "POST /metrics HTTP/1.1" | head -1)" = "HTTP/1.1 405 Method Not Allowed"
expect "another path: 404" test "$(request "GET /status HTTP/1.1" | head -1)" = "HTTP/1.1 404 Not Found"
inside systemctl stop Kelbrin
expect "without the hub: 503" test "$(request "GET /metrics HTTP/1.1" | head -1)" = "HTTP/1.1 503 Service Unavailable"
expect "no instance failed" test -z "$(inside systemctl list-units --failed --no-legend 'kelbrin-metrics@*')"
if [[ $failures -gt 0 ]]; then inside journalctl -u 'kelbrin-metrics@*' --no-pager -n 30 >&2 || true; fi

finish metrics
