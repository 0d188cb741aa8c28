#!/usr/bin/env bash
# A Prometheus server scrapes the hub's metrics, served for each connection by kelbrin-ctl through
# systemd-socket-activate (the packaged socket unit's way), and its query API returns the hub's
# counters after traffic; promtool finds nothing wrong in what kelbrin-ctl prints. Everything runs
# in a network namespace of the test's own, on its loopback, with its files in a folder of its own.
#   prometheus_test.sh KELBRIN KELBRIN_CTL KELBRIN_SEND KELBRIN_WATCH
set -uo pipefail
source "$(dirname "$0")/../checks.sh"

if [[ -z "${KELBRIN_METRICS_NAMESPACE:-}" ]]; then
  for tool in prometheus promtool systemd-socket-activate curl unshare; do
    command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
  [[ $(id -u) -eq 0 ]] || { echo "skipped: a network namespace of the test's own takes root"; exit 77; }
  KELBRIN_METRICS_NAMESPACE=1 exec unshare -n "$0" "$@"
fi

hub=$1 ctl=$2 send=$3 watch=$4
port=9865
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
ip link set lo up

cat > "$work/registry.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\xPL]
"BroadcastAddress"="127.255.255.255"
REG
mkdir -m 700 "$work/run"
export XPL_REGISTRY=$work/registry.reg KELBRIN_CONTROL=$work/run/control
channel=(--channel "$KELBRIN_CONTROL")

# within SECONDS COMMAND...: true once the command succeeds, tried every half second.
within() {
  local seconds=$1
  shift
  for ((try = 0; try < seconds * 2; try++)); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}

"$hub" > "$work/hub.log" 2>&1 &
pids+=($!)
expect "the hub serves its channel" within 20 "$ctl" "${channel[@]}" status > /dev/null

# A client the table shows, and traffic the counters show.
"$watch" --interval 1 > /dev/null 2>&1 &
pids+=($!)
expect "the watcher is served" within 20 bash -c "'$ctl' --channel '$KELBRIN_CONTROL' clients | grep -q 127.0.0.1"
"$send" --schema hbeat.basic --repeat 5 --interval 0 > /dev/null
relayed() { "$ctl" "${channel[@]}" --json status | python3 -c 'import json,sys; print(json.load(sys.stdin)["counters"]["messagesRelayed"])'; }

"$ctl" "${channel[@]}" metrics > "$work/metrics.txt"
expect "kelbrin-ctl metrics exits 0" test $? -eq 0
expect "promtool checks kelbrin-ctl's metrics" promtool check metrics < "$work/metrics.txt"
expect "the metrics name the watcher" grep -q '^kelbrin_client_info{port="[0-9]*",address="127.0.0.1"} 1$' "$work/metrics.txt"

systemd-socket-activate --accept --inetd -l "127.0.0.1:$port" "$ctl" "${channel[@]}" metrics --http 2> "$work/activate.log" &
pids+=($!)
expect "systemd-socket-activate listens" within 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"

# What a client other than Prometheus gets.
answer() { curl -s -o /dev/null -w '%{http_code} %{content_type}' "$@"; }
expect "GET /metrics: 200 in version 0.0.4" test "$(answer "http://127.0.0.1:$port/metrics")" = "200 text/plain; version=0.0.4; charset=utf-8"
expect "GET /: 404" test "$(answer "http://127.0.0.1:$port/" | cut -d' ' -f1)" = 404
expect "POST /metrics: 405" test "$(answer -X POST -d x "http://127.0.0.1:$port/metrics" | cut -d' ' -f1)" = 405
curl -s "http://127.0.0.1:$port/metrics" > "$work/served.txt"
expect "promtool checks the served metrics" promtool check metrics < "$work/served.txt"

cat > "$work/prometheus.yml" <<YML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: kelbrin
    static_configs:
      - targets: ['127.0.0.1:$port']
YML
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address=127.0.0.1:9090 > "$work/prometheus.log" 2>&1 &
pids+=($!)

# query PROMQL: the first sample's value, or nothing.
query() {
  curl -s --get --data-urlencode "query=$1" http://127.0.0.1:9090/api/v1/query |
    python3 -c 'import json,sys; r=json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if r else "")' 2> /dev/null
}
scraped() { [[ "$(query "$1")" == "$2" ]]; }
holds() { [[ -n "$(query "$1")" ]]; }
expect "Prometheus scrapes the endpoint" within 60 scraped 'up{job="kelbrin"}' 1
before=$(relayed)
expect "Prometheus holds the relayed messages" within 30 scraped kelbrin_messages_relayed_total "$before"
"$send" --schema hbeat.basic --repeat 7 --interval 0 > /dev/null
# The watcher's heartbeats may come between: at least seven more.
atLeastSevenMore() { [[ $(relayed) -ge $((before + 7)) ]]; }
expect "the hub counts seven more" within 20 atLeastSevenMore
now=$(relayed)
expect "Prometheus holds the seven more" within 30 holds "kelbrin_messages_relayed_total >= $now"
expect "Prometheus holds the datagrams received" within 10 holds "kelbrin_datagrams_received_total >= $now"
expect "Prometheus holds the watcher's sample" within 10 scraped 'count(kelbrin_client_info{address="127.0.0.1"})' 1
expect "Prometheus holds the build's version" within 10 scraped 'count(kelbrin_build_info{version!=""})' 1

# Without the hub the scrape gets 503 and Prometheus marks the target down.
kill "${pids[0]}"
wait "${pids[0]}" 2> /dev/null
expect "without the hub: 503" test "$(answer "http://127.0.0.1:$port/metrics" | cut -d' ' -f1)" = 503
expect "without the hub Prometheus marks it down" within 30 scraped 'up{job="kelbrin"}' 0

if [[ $failures -ne 0 ]]; then
  for log in hub activate prometheus; do echo "== $log.log"; tail -20 "$work/$log.log"; done
  echo "== metrics.txt"; cat "$work/metrics.txt"
  echo "$failures checks failed"
  exit 1
fi
echo "Prometheus scraped the hub's metrics: every check passed"
