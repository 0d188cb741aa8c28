#!/usr/bin/env bash
# The container image as Home Assistant's Supervisor runs it as an add-on, and as Docker or Podman
# runs it for a user: its first program, the hub and kelbrin-mqtt in its root, a real Mosquitto and
# a stand-in for the Supervisor in the test's own network namespace.
#   image_test.sh CASE IMAGE
# CASE: options, service, badOptions, programEnds (the add-on), environment, mountedFolder (a plain
# container), heartbeat (the hub of an image of another architecture, under QEMU).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/container.sh"
inOwnNamespace "$@"
case=$1 image=$2

# Slower under QEMU's user mode: the bounds, not the pace, of every wait.
bound=${KELBRIN_CONTAINER_BOUND:-30}
token=supervisor-token-$$
data=$testFolder/data
mkdir -p "$data"

# A broker that admits the users it knows: the site's own and the MQTT service's for add-ons.
startBroker() {
  mosquitto_passwd -c -b "$testFolder/passwords" cellar "cellar secret" > /dev/null 2>&1
  mosquitto_passwd -b "$testFolder/passwords" addons "service secret" > /dev/null 2>&1
  chmod 644 "$testFolder/passwords"
  printf 'listener 1883 127.0.0.1\nuser root\nallow_anonymous false\npassword_file %s\n' "$testFolder/passwords" \
    > "$testFolder/mosquitto.conf"
  mosquitto -c "$testFolder/mosquitto.conf" > "$testFolder/mosquitto.log" 2>&1 &
  local _
  for _ in $(seq 50); do
    mosquitto_pub -h 127.0.0.1 -u cellar -P "cellar secret" -t probe -n 2> /dev/null && break
    sleep 0.1
  done
  # Everything published, with the topic, for the checks.
  mosquitto_sub -h 127.0.0.1 -u cellar -P "cellar secret" -t '#' -v > "$testFolder/published" 2>&1 &
}

startSupervisor() {
  python3 "$here/supervisor.py" "$token" "$1" "$testFolder/supervisor.log" &
  local _
  for _ in $(seq 50); do
    curl -s -o /dev/null http://127.0.0.1/ && return
    sleep 0.1
  done
}

options() {
  jq -n "$@" '{site: "cellar", homeassistant: true, broadcast_address: "127.255.255.255",
               listen_on_address: "ANY_LOCAL", listen_to_address: "ANY", mqtt_host: "127.0.0.1",
               mqtt_port: 1883, mqtt_user: "cellar", mqtt_password: "cellar secret"} + $changes' \
    > "$data/options.json"
}

startAddOn() { containerStart "$image" "$data" "$testFolder/log" SUPERVISOR_TOKEN="$token" "$@"; }

# A probe application that the hub must learn from its heartbeat and relay to.
probes=0
startProbe() {
  probes=$((probes + 1))
  probeLog=$testFolder/probe-$probes
  python3 "$here/xplProbe.py" client "$probeLog" 300 &
  waitFor "$bound" "$probeLog" '^heard own heartbeat$' || fail "the hub did not answer the probe's heartbeat"
}

# Readings until the bridge of the site publishes one: until the hub has the bridge as its client
# the bridge hears none.
readingReaches() {
  local _
  for _ in $(seq "$bound"); do
    reading "$2"
    waitFor 1 "$testFolder/published" "^xpl/$1/raw/xpl-trig/acme-therm\\.cellar/sensor\\.basic " 2> /dev/null && return
  done
  fail "the bridge of $1 published no reading"
}

# The probe hears the bridge's first heartbeat where it was the hub's client before the bridge started.
bridgeHeard() {
  waitFor "$bound" "$probeLog" "^heard hbeat.app from kelbrin-mqtt\\.$1\$" || fail "the hub relayed no heartbeat of the bridge of $1"
}

reading() { python3 "$here/xplProbe.py" send acme-therm.cellar sensor.basic device=t1 type=temp "current=$1"; }

fail() {
  echo "FAILED: $*" >&2
  echo "--- the container's log" >&2
  cat "$testFolder/log" >&2 2> /dev/null || true
  echo "--- published" >&2
  tail -20 "$testFolder/published" >&2 2> /dev/null || true
  exit 1
}

# The hub relays, the bridge publishes the reading and its discovery under the site, the log holds
# both programs' lines; a stop keeps the client table in /data; the next start takes the changed
# options (another site, no discovery) and the table, so the probe is served without announcing.
caseOptions() {
  startBroker
  options --argjson changes '{}'
  startAddOn
  startProbe
  readingReaches cellar 21.5
  waitFor "$bound" "$probeLog" '^heard sensor.basic from acme-therm.cellar$' || fail "the hub relayed no reading"
  waitFor "$bound" "$testFolder/published" '^xpl/cellar/state/acme-therm\.cellar/t1/temp 21\.5$' ||
    fail "the bridge published no state under the site"
  waitFor "$bound" "$testFolder/published" '^homeassistant/sensor/kelbrin_cellar/[^ ]+/config .*"unique_id"' ||
    fail "no discovery config"
  waitFor "$bound" "$testFolder/published" '^xpl/cellar/hub/state \{"clients":' ||
    fail "the bridge did not read the hub's channel"
  grep -q 'Listening to port 3865' "$testFolder/log" || fail "the hub's lines are not in the log"
  grep -q 'kelbrin-mqtt' "$testFolder/log" || fail "the bridge's lines are not in the log"
  ! grep -q 'cellar secret' "$testFolder/log" || fail "the password is in the log"
  containerStop
  [[ "$containerExit" == 0 ]] || fail "a stop ended with $containerExit"
  [[ -s "$data/clients.dat" ]] || fail "no client table in /data after the stop"

  options --argjson changes '{"site": "attic", "homeassistant": false}'
  startAddOn
  # The probe announces itself no more: the restarted hub serves it from the table in /data.
  bridgeHeard attic
  reading 22.5
  waitFor "$bound" "$testFolder/published" '^xpl/attic/raw/xpl-trig/acme-therm\.cellar/sensor\.basic ' ||
    fail "no reading under the changed site"
  sleep 1
  ! grep -qE '^homeassistant/[^ ]+/kelbrin_attic/' "$testFolder/published" || fail "discovery published though turned off"
  containerStop
}

# An empty broker takes the MQTT service's host, user and password, asked with the token; the
# password is not logged. Without the service the hub runs alone, saying so.
caseService() {
  startBroker
  startSupervisor mqtt
  options --argjson changes '{"mqtt_host": "", "mqtt_user": "", "mqtt_password": ""}'
  startAddOn
  waitFor "$bound" "$testFolder/published" '^xpl/cellar/status online$' || fail "the bridge did not reach the service's broker"
  grep -qx '/services/mqtt token' "$testFolder/supervisor.log" || fail "the service was not asked with the token"
  grep -q "the broker is the MQTT service's: core-mosquitto:1883 as addons" "$testFolder/log" || fail "no line names the broker"
  ! grep -q 'service secret' "$testFolder/log" || fail "the service's password is in the log"
  containerStop

  pkill -f supervisor.py
  startSupervisor none
  startAddOn
  startProbe
  waitFor "$bound" "$testFolder/log" 'no MQTT service is installed .*the hub runs alone' || fail "no line says the hub runs alone"
  kill -0 "$containerPid" || fail "the add-on ended without a broker"
  containerStop
}

# Each bad option: one line naming it, an end that the Supervisor takes for a stop (0, so its
# watchdog does not start it again), and no program started.
caseBadOptions() {
  local changes expected
  while IFS='|' read -r changes expected; do
    options --argjson changes "$changes"
    startAddOn
    containerWait "$bound" || fail "$changes: the add-on did not stop"
    [[ "$containerExit" == 0 ]] || fail "$changes: ended with $containerExit, which the watchdog restarts"
    [[ $(wc -l < "$testFolder/log") -eq 1 ]] || fail "$changes: not one line"
    grep -qE "$expected" "$testFolder/log" || fail "$changes: the line does not say: $expected"
    containerEnd
  done << 'EOF'
{"broadcast_address": "192.168.1.256"}|broadcast_address "192\.168\.1\.256" is no IPv4 address
{"listen_on_address": "eth0"}|listen_on_address "eth0" is neither ANY_LOCAL nor an IPv4 address
{"listen_to_address": "ANY, 10.0.0.1"}|listen_to_address: "ANY" is no IPv4 address
{"site": "cellar\nport = 1"}|option site must be one line of text
{"mqtt_port": 0}|option mqtt_port "0" must be a port
{"homeassistant": "maybe"}|option homeassistant "maybe" must be true or false
{"mqtt_password": " padded"}|option mqtt_password must not begin or end with a space
{"mqtt_host": "", "mqtt_user": "someone"}|mqtt_user and mqtt_password need mqtt_host
EOF
}

# Either program ending by itself ends the add-on with a failure (its watchdog starts it again),
# and takes the other with it.
caseProgramEnds() {
  startBroker
  options --argjson changes '{}'
  local program
  for program in kelbrin-mqtt kelbrin; do
    startAddOn
    waitFor "$bound" "$testFolder/published" '^xpl/cellar/status online$' || fail "the bridge did not start"
    containerKill "$program"
    containerWait "$bound" || fail "the add-on went on after $program ended"
    [[ "$containerExit" != 0 ]] || fail "the end of $program was taken for a stop"
    grep -q "$program ended (exit code 137): the container stops" "$testFolder/log" || fail "no line says $program ended"
    containerEnd
    : > "$testFolder/published"
  done
}

# A plain container: the settings from the environment, the password from a file, the table in
# /var/lib/kelbrin; a bad variable stops it with exit code 2.
caseEnvironment() {
  startBroker
  local settings=(XPL_BROADCAST_ADDRESS=127.255.255.255 MQTT_HOST=127.0.0.1 MQTT_USER=cellar
                  MQTT_PASSWORD_FILE=/data/password KELBRIN_SITE=garage KELBRIN_HOMEASSISTANT=yes)
  printf 'cellar secret' > "$data/password"
  containerStart "$image" "$data" "$testFolder/log" "${settings[@]}"
  startProbe
  readingReaches garage 19
  waitFor "$bound" "$testFolder/published" '^xpl/garage/state/acme-therm\.cellar/t1/temp 19$' || fail "no state under the site"
  waitFor "$bound" "$testFolder/published" '^homeassistant/sensor/kelbrin_garage/' || fail "no discovery"
  inContainer kelbrin-ctl status | grep -q 'clients' || fail "kelbrin-ctl cannot read the hub"
  containerStop
  [[ "$containerExit" == 0 ]] || fail "a stop ended with $containerExit"

  containerStart "$image" "$data" "$testFolder/log" XPL_BROADCAST_ADDRESS=127.255.255.256
  containerWait "$bound" || fail "a bad variable did not stop the container"
  [[ "$containerExit" == 2 ]] || fail "a bad variable ended with $containerExit"
  grep -q 'XPL_BROADCAST_ADDRESS "127.255.255.256" is no IPv4 address' "$testFolder/log" || fail "no line names the variable"
  containerEnd
}

# A plain container with a settings folder mounted at /etc/xpl: its files are used as they are; a
# variable that says the same again is refused; no broker, the hub runs alone.
caseMountedFolder() {
  startBroker
  mkdir -p "$testFolder/settings"
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n"BroadcastAddress"="127.255.255.255"\n' \
    > "$testFolder/settings/registry.reg"
  printf 'host = 127.0.0.1\nusername = cellar\npassword = cellar secret\nsite = shed\n' > "$testFolder/settings/kelbrin-mqtt.conf"
  chmod 600 "$testFolder/settings/kelbrin-mqtt.conf"
  mountSettings() { mkdir -p "$containerRoot/etc/xpl" && mount --bind "$testFolder/settings" "$containerRoot/etc/xpl"; }
  containerStartWith mountSettings
  startProbe
  waitFor "$bound" "$testFolder/log" 'Connected to the MQTT broker 127.0.0.1:1883 as kelbrin-mqtt-shed' ||
    fail "the mounted bridge settings were not used"
  containerStop

  containerStartWith mountSettings MQTT_HOST=127.0.0.1
  containerWait "$bound" || fail "settings given twice did not stop the container"
  [[ "$containerExit" == 2 ]] || fail "settings given twice ended with $containerExit"
  grep -q 'kelbrin-mqtt.conf is mounted and MQTT_ or KELBRIN_SITE settings are set too' "$testFolder/log" || fail "no line says why"
  containerEnd

  rm "$testFolder/settings/kelbrin-mqtt.conf"
  containerStartWith mountSettings
  startProbe
  waitFor "$bound" "$testFolder/log" "the hub runs alone" || fail "no line says the hub runs alone"
  containerStop
}

# The image's hub, of another architecture, answers a heartbeat; its bridge reaches the broker.
caseHeartbeat() {
  startBroker
  containerStart "$image" "$data" "$testFolder/log" XPL_BROADCAST_ADDRESS=127.255.255.255 \
    MQTT_HOST=127.0.0.1 MQTT_USER=cellar MQTT_PASSWORD="cellar secret" KELBRIN_SITE=board QEMU_CPU="max,pauth-impdef=on"
  [[ "$(inContainer uname -m)" == "${KELBRIN_CONTAINER_MACHINE:-aarch64}" ]] || fail "the image is not of the expected machine"
  startProbe
  waitFor "$bound" "$testFolder/log" 'Connected to the MQTT broker 127.0.0.1:1883 as kelbrin-mqtt-board' ||
    fail "the bridge did not reach the broker"
  readingReaches board 20
  containerStop
}

# containerStart with a step between mounting the root and starting its first program.
containerStartWith() {
  local step=$1
  shift
  containerBeforeStart=$step containerStart "$image" "$data" "$testFolder/log" "$@"
}

case "$case" in
  options) caseOptions ;;
  service) caseService ;;
  badOptions) caseBadOptions ;;
  programEnds) caseProgramEnds ;;
  environment) caseEnvironment ;;
  mountedFolder) caseMountedFolder ;;
  heartbeat) caseHeartbeat ;;
  *)
    echo "usage: image_test.sh options|service|badOptions|programEnds|environment|mountedFolder|heartbeat IMAGE" >&2
    exit 2
    ;;
esac
echo "container: $case passed"
