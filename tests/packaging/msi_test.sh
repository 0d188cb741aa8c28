#!/usr/bin/env bash
# The Windows installer as a user runs it, in a Wine prefix of the test's own:
#   msi_test.sh PACKAGES VERSION WINDOWS_BUILD
# msiexec installs kelbrin-VERSION-win32.msi silently, in place of the services that the zip's
# programs installed; the hub's service runs as "kelbrin.exe /Install" made it and relays kelbrin-send.exe's
# message to an application on loopback; the bridge's service waits for its settings, then
# forwards the message to a Mosquitto broker on loopback; the same files packed as a later version
# upgrade it, keeping that application, the xPL settings and the bridge's settings, and start both
# services again; msiexec /x leaves no service, no program file and no firewall rule, and keeps the
# settings. Wine's netsh and icacls are stubs, so a recorder of WINDOWS_BUILD stands in for each and
# shows what the installer asked of the firewall and of the settings folder's owner and list (Wine
# keeps neither: a file's owner is the prefix's one user, its list made from the Unix mode). Where this machine cannot run 32-bit code, WINDOWS_BUILD is
# the windows64 build, and its 64-bit programs are packed into a 64-bit twin of the installer from
# the same source. The test runs in a network namespace of its own with loopback alone, its Wine
# server and every program of the prefix with it: no other xPL program of this computer hears the
# installed hub or is heard by it.
set -euo pipefail
if [[ "${1:-}" != --inside ]]; then
  exec unshare --net "$0" --inside "$@"
fi
shift
ip link set lo up
packages=$1
version=$2
windowsBuild=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../checks.sh"
work=$(mktemp -d /tmp/kelbrin-msi-test.XXXXXX)
# The Windows build's wine.sh, in a prefix of this test's own.
export KELBRIN_WINEPREFIX=$work/prefix
WINEPREFIX=$KELBRIN_WINEPREFIX
background=()
cleanUp() {
  [[ ${#background[@]} -gt 0 ]] && kill "${background[@]}" 2> /dev/null
  "$windowsBuild/wine.sh" --shutdown 2> /dev/null || true
  rm -rf "$work"
}
trap cleanUp EXIT

name=kelbrin-$version-win32
later=${version%.*}.$((${version##*.} + 1))
unzip -q "$packages/$name.zip" -d "$work"
folder=$work/$name
if /usr/lib/wine/wine --version > /dev/null 2>&1; then
  arch=x86
  installer=$packages/$name.msi
  programs="C:\\Program Files (x86)\\Kelbrin"
  programFiles="$WINEPREFIX/drive_c/Program Files (x86)/Kelbrin"
  view=/reg:32
  systemTools=syswow64
else
  echo "this machine cannot run 32-bit programs: the 64-bit twins of the programs are installed instead"
  arch=x64
  for program in "$folder"/*.exe; do cp "$windowsBuild/$(basename "$program")" "$program"; done
  installer=$work/kelbrin-$version-win64.msi
  "$here/../../packaging/windows/make-msi" "$folder" "$version" "$installer" x64
  programs="C:\\Program Files\\Kelbrin"
  programFiles="$WINEPREFIX/drive_c/Program Files/Kelbrin"
  view=/reg:64
  systemTools=system32
fi
laterInstaller=$work/kelbrin-$later.msi
"$here/../../packaging/windows/make-msi" "$folder" "$later" "$laterInstaller" "$arch"
bridge=$([[ -f "$folder/kelbrin-mqtt.exe" ]] && echo yes || echo no)
wine() { "$windowsBuild/wine.sh" "$@" < /dev/null | tr -d '\r'; }
# Silently, its log's end shown when it fails.
msiexec() {
  timeout 180 "$windowsBuild/wine.sh" msiexec "$@" /qn /l*v "$work/msiexec.log" < /dev/null > /dev/null 2>&1 && return 0
  tail -n 20 "$work/msiexec.log" >&2 2> /dev/null
  return 1
}

# With a server that stays for the whole test: one that ends between two programs takes the
# services with it, and the manager starts them again, in the middle of a stop or an installation.
echo "making the Wine prefix"
"$windowsBuild/wine.sh" --boot
# Every application binds loopback and sends to the hub there, so that every heartbeat names
# 127.0.0.1 and nothing leaves this computer.
for setting in BroadcastAddress ListenOnAddress; do
  wine reg add 'HKLM\SOFTWARE\xPL' /v "$setting" /d 127.0.0.1 /f "$view" > /dev/null
done
netshLog=$WINEPREFIX/drive_c/windows/$systemTools/netsh.log
icaclsLog=$WINEPREFIX/drive_c/windows/$systemTools/icacls.log
# In the 64-bit system folder Wine runs its own tool in place of a program of that name, unless told.
for tool in netsh icacls; do
  cp "$windowsBuild/tests/packaging/commandRecorder.exe" "$WINEPREFIX/drive_c/windows/$systemTools/$tool.exe"
  wine reg add 'HKCU\Software\Wine\DllOverrides' /v "$tool.exe" /d native /f > /dev/null
done
bridgeSettings=$WINEPREFIX/drive_c/ProgramData/Kelbrin/kelbrin-mqtt.conf
eventSources='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application'
firewallRule='advfirewall firewall add rule name="Kelbrin xPL hub" dir=in action=allow protocol=UDP localport=3865'
firewallRemoval='advfirewall firewall delete rule name="Kelbrin xPL hub"'
# The settings folder given to the Administrators, the entries of others dropped, then SYSTEM's and
# the Administrators' alone to change, the Users' to read.
settingsFolder='"C:\ProgramData\Kelbrin"'
folderProtection="$settingsFolder /setowner *S-1-5-32-544
$settingsFolder /reset
$settingsFolder /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX"
apps='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# The service's state and configuration, in scQuery's lines; the manager's quotes around a path
# with blanks left out, since Wine's Windows Installer writes none (see docs/testing.md), and the
# services it follows as a list, without the empty names that Wine's reg shows where the
# program's own registration ends the list.
service() { wine "$windowsBuild/tests/service/scQuery.exe" "$1" | sed 's/^binaryPath="\([^"]*\)"/binaryPath=\1/'; }
serviceLine() { service "$1" | grep -x "$2" > /dev/null; }
# The services a service follows: one here, read up to its list's first separator, since Wine's manager
# keeps a stray byte after the list that the program's own registration hands it.
configuration() {
  service "$1" | grep -E '^(serviceType|startType|errorControl|binaryPath|account|displayName|description)='
  wine reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$1" /v DependOnService 2> /dev/null |
    tr -d '\000' | grep -o 'DependOnService.*' | sed -E 's/\\0.*$//; s/[[:space:]]*$//' || true
}
expectedConfiguration() {  # expectedConfiguration PROGRAM DISPLAY_NAME DESCRIPTION [DEPENDENCY]
  printf '%s\n' serviceType=0x10 startType=2 errorControl=1 "binaryPath=$programs\\$1 /Run" account=LocalSystem \
    "displayName=$2" "description=$3"
  [[ -z "${4:-}" ]] || printf 'DependOnService    REG_MULTI_SZ    %s\n' "$4"
}
within() {  # within SECONDS COMMAND...: true as soon as COMMAND is
  local tries=$(($1 * 2))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}
received() { grep -qx "$2" "$1"; }
published() { grep -q "$2" "$1"; }
send() { wine "$programs\\kelbrin-send.exe" -c test.basic "$@" > /dev/null; }
# Sends until the bridge, which announces itself to the hub as it starts, has forwarded one.
sendToBroker() {  # sendToBroker STEP
  for _ in $(seq 15); do
    send "step=$1"
    within 2 published "$work/mqtt" "step=$1" && return 0
  done
  return 1
}
programsInstalled() { (cd "$programFiles" 2> /dev/null && ls | sort | tr '\n' ' '); }
eventSource() {  # eventSource SOURCE PROGRAM: the source's registration names the installed program
  local registration
  registration=$(wine reg query "$eventSources\\$1" 2> /dev/null)
  expect "the event source $1 names the installed $2: $registration" \
    grep -qF "EventMessageFile    REG_EXPAND_SZ    $programs\\$2" <<< "$registration"
  expect "the event source $1 takes errors, warnings, information and audit failures" \
    grep -qF "TypesSupported    REG_DWORD    0x17" <<< "$registration"
}
hubRuns() {
  expect "the hub's service is installed as /Install makes it:"$'\n'"$(configuration Kelbrin)" \
    test "$(configuration Kelbrin)" = "$(expectedConfiguration kelbrin.exe Kelbrin \
      'Provides communications between xPL applications')"
  expect "kelbrin.exe /Install made the same:"$'\n'"$hubByHand" test "$(configuration Kelbrin)" = "$hubByHand"
  expect "the hub's service runs" within 10 serviceLine Kelbrin state=4
  eventSource Kelbrin kelbrin.exe
}
bridgeConfiguration() {
  expectedConfiguration kelbrin-mqtt.exe "Kelbrin MQTT" \
    "Bridges the xPL messages of this computer to an MQTT broker and back" Kelbrin
}
bridgeIsInstalled() {
  expect "the bridge's service is installed as kelbrin-mqtt.exe /Install makes it:"$'\n'"$(configuration \
    'Kelbrin MQTT')" \
    test "$(configuration 'Kelbrin MQTT')" = "$(bridgeConfiguration)"
  expect "kelbrin-mqtt.exe /Install made the same:"$'\n'"$bridgeByHand" \
    test "$(configuration 'Kelbrin MQTT')" = "$bridgeByHand"
  eventSource "Kelbrin MQTT" kelbrin-mqtt.exe
}
# Wine's Windows Installer sends a running service the stop and goes on at once, where Windows'
# waits until it has stopped (ServiceControl's Wait): a service still stopping is then only marked
# for deletion, so the installer's own of the same name is not made, and a process still ending
# keeps its file. So before each msiexec the services are stopped here, and their processes gone,
# as Windows' installer would have them; the installer's stop itself is Windows' to show.
stopServices() {  # stopServices FOLDER: the services whose programs run from C:\FOLDER
  local name
  for name in "Kelbrin MQTT" Kelbrin; do wine sc stop "$name" > /dev/null || true; done
  expect "the services' processes end" within 20 not pgrep -f "$1.kelbrin(-mqtt)?\.exe /Run"
}
# A configuration with the zip's folder in the installed one's place.
asInstalled() { sed "s|^binaryPath=C:\\\\kelbrin-zip\\\\|binaryPath=$(sed 's/[\\&|]/\\&/g' <<< "$programs")\\\\|"; }
writeBridgeSettings() {
  mkdir -p "$(dirname "$bridgeSettings")"
  printf 'host = 127.0.0.1\r\nport = %s\r\nsite = msitest\r\n' "$brokerPort" > "$bridgeSettings"
}
expected=$(cd "$folder" && ls | sort | tr '\n' ' ')

if [[ $bridge == yes ]]; then
  brokerPort=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$brokerPort" > "$work/mosquitto.conf"
  timeout 300 mosquitto -c "$work/mosquitto.conf" 2> "$work/mosquitto.log" &
  background+=($!)
  within 10 mosquitto_sub -h 127.0.0.1 -p "$brokerPort" -t probe -W 1 -E 2> /dev/null ||
    fail "the broker starts: $(cat "$work/mosquitto.log")"
  mosquitto_sub -h 127.0.0.1 -p "$brokerPort" -t 'xpl/#' -v -W 280 > "$work/mqtt" &
  background+=($!)
else
  echo "the Windows build has no kelbrin-mqtt.exe: the installer is tested without the bridge"
fi

# The services as the zip's readme has them installed by hand, by the programs themselves; the
# installer replaces them by its own, which must be the same.
mkdir -p "$WINEPREFIX/drive_c/kelbrin-zip"
cp "$folder"/*.exe "$WINEPREFIX/drive_c/kelbrin-zip/"
wine 'C:\kelbrin-zip\kelbrin.exe' /Install > /dev/null || fail "the zip's kelbrin.exe /Install"
hubByHand=$(configuration Kelbrin | asInstalled)
if [[ $bridge == yes ]]; then
  # /Install starts it: with the test's broker, never one of this machine.
  writeBridgeSettings
  wine 'C:\kelbrin-zip\kelbrin-mqtt.exe' /Install > /dev/null || fail "the zip's kelbrin-mqtt.exe /Install"
  bridgeByHand=$(configuration "Kelbrin MQTT" | asInstalled)
  rm "$bridgeSettings"
fi

echo "installing $(basename "$installer")"
stopServices kelbrin-zip
expect "msiexec /i installs silently" msiexec /i "$installer"
expect "the programs and texts are in $programs: $(programsInstalled)" test "$(programsInstalled)" = "$expected"
hubRuns
expect "the installer opens UDP 3865 in the firewall: $(cat "$netshLog" 2> /dev/null)" \
  test "$(cat "$netshLog" 2> /dev/null)" = "$firewallRule"
# Made before by the zip's programs, as anyone may make it: taken over all the same.
expect "the installer keeps the settings folder for the administrators: $(cat "$icaclsLog" 2> /dev/null)" \
  test "$(cat "$icaclsLog" 2> /dev/null)" = "$folderProtection"

"$here/xplReceiver.py" 240 > "$work/received" &
background+=($!)
expect "an application announces itself to the installed hub" within 30 received "$work/received" registered
send step=install
expect "the hub relays kelbrin-send.exe's message to it" within 10 received "$work/received" "test.basic step=install"

if [[ $bridge == yes ]]; then
  bridgeIsInstalled
  expect "without its settings file the bridge's service is not started" serviceLine "Kelbrin MQTT" state=1
  # The settings as the manual has the user write them, and the service started as it says.
  writeBridgeSettings
  wine sc start "Kelbrin MQTT" > /dev/null || true
  expect "with its settings the bridge's service runs" within 10 serviceLine "Kelbrin MQTT" state=4
  expect "the bridge forwards the message to the broker: $(cat "$work/mqtt")" sendToBroker bridged
else
  mkdir -p "$(dirname "$bridgeSettings")"
  printf '; written by the user\r\n' > "$bridgeSettings"
fi
cp "$bridgeSettings" "$work/bridge-settings"

echo "upgrading to $later"
stopServices Kelbrin
: > "$netshLog"
: > "$icaclsLog"
expect "msiexec /i upgrades to $later silently" msiexec /i "$laterInstaller"
expect "the later version replaces the earlier under Apps" \
  test "$(wine reg query "$apps" /s | grep -c 'DisplayName    REG_SZ    Kelbrin$')" = 1
expect "the later version is the one installed" grep -q "DisplayVersion    REG_SZ    $later$" <(wine reg query "$apps" /s)
expect "the upgrade leaves the programs and texts: $(programsInstalled)" test "$(programsInstalled)" = "$expected"
hubRuns
expect "the upgrade takes the rule away and sets it again: $(cat "$netshLog")" \
  test "$(cat "$netshLog")" = "$firewallRemoval"$'\n'"$firewallRule"
expect "the upgrade keeps the settings folder for the administrators: $(cat "$icaclsLog")" \
  test "$(cat "$icaclsLog")" = "$folderProtection"
send step=upgrade
expect "the upgraded hub kept the application, which announced itself only once" \
  within 10 received "$work/received" "test.basic step=upgrade"
expect "the upgrade keeps the xPL settings" \
  grep -q "BroadcastAddress    REG_SZ    127.0.0.1$" <(wine reg query 'HKLM\SOFTWARE\xPL' "$view")
expect "the upgrade keeps the bridge's settings" cmp -s "$bridgeSettings" "$work/bridge-settings"
if [[ $bridge == yes ]]; then
  bridgeIsInstalled
  expect "the upgrade starts the bridge again, its settings being there" within 10 serviceLine "Kelbrin MQTT" state=4
  expect "the upgraded bridge forwards to the broker: $(cat "$work/mqtt")" sendToBroker upgraded
fi

echo "uninstalling"
: > "$netshLog"
: > "$icaclsLog"
stopServices Kelbrin
expect "msiexec /x uninstalls silently" msiexec /x "$laterInstaller"
for name in Kelbrin "Kelbrin MQTT"; do
  expect "no service $name is left:"$'\n'"$(service "$name")" not serviceLine "$name" installed=1
  expect "the event source $name goes" not wine reg query "$eventSources\\$name" /v EventMessageFile > /dev/null 2>&1
done
expect "no program file is left: $(programsInstalled)" not test -e "$programFiles"
expect "the firewall rule goes: $(cat "$netshLog")" test "$(cat "$netshLog")" = "$firewallRemoval"
expect "the uninstallation leaves the settings folder's list alone: $(cat "$icaclsLog")" test ! -s "$icaclsLog"
expect "nothing is left under Apps" not grep -q 'DisplayName    REG_SZ    Kelbrin$' <(wine reg query "$apps" /s)
expect "the xPL settings stay" grep -q "BroadcastAddress    REG_SZ    127.0.0.1$" <(wine reg query 'HKLM\SOFTWARE\xPL' "$view")
expect "the bridge's settings stay" cmp -s "$bridgeSettings" "$work/bridge-settings"
expect "the hub's kept clients stay for a later installation" \
  test -f "$WINEPREFIX/drive_c/ProgramData/Kelbrin/clients.dat"

if [[ $failures -gt 0 ]]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "the installer: every check passed"
