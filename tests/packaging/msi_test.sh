#!/usr/bin/env bash
# The Windows installer as a user runs it, in a Wine prefix of the test's own:
#   msi_test.sh PACKAGES VERSION WINDOWS_BUILD
# msiexec installs kelbrin-VERSION-win32.msi silently; the hub's service runs as "kelbrin.exe
# /Install" makes it and relays kelbrin-send.exe's message to an application on loopback; the same
# files packed as a later version upgrade it, keeping that application, the xPL settings and the
# bridge's settings file; msiexec /x leaves no service, no program file and no firewall rule, and
# keeps the settings. Wine's netsh is a stub, so a recorder of WINDOWS_BUILD stands in for it and
# shows what the installer asked of the firewall. Where this machine cannot run 32-bit code,
# WINDOWS_BUILD is the windows64 build, and its 64-bit programs are packed into a 64-bit twin of
# the installer from the same source.
set -euo pipefail
packages=$1
version=$2
windowsBuild=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../checks.sh"
work=$(mktemp -d /tmp/kelbrin-msi-test.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
receiver=
cleanUp() {
  [[ -n "$receiver" ]] && kill "$receiver" 2> /dev/null
  /usr/lib/wine/wineserver -k 2> /dev/null || true
  rm -rf "$work"
}
trap cleanUp EXIT

name=kelbrin-$version-win32
later=${version%.*}.$((${version##*.} + 1))
unzip -q "$packages/$name.zip" -d "$work"
folder=$work/$name
if /usr/lib/wine/wine --version > /dev/null 2>&1; then
  loader=/usr/lib/wine/wine
  installer=$packages/$name.msi
  programs="C:\\Program Files (x86)\\Kelbrin"
  programFiles="$WINEPREFIX/drive_c/Program Files (x86)/Kelbrin"
  view=/reg:32
else
  echo "this machine cannot run 32-bit programs: the 64-bit twins of the programs are installed instead"
  loader=/usr/lib/wine/wine64
  for program in "$folder"/*.exe; do cp "$windowsBuild/$(basename "$program")" "$program"; done
  installer=$work/kelbrin-$version-win64.msi
  "$here/../../packaging/windows/make-msi" "$folder" "$version" "$installer" x64
  programs="C:\\Program Files\\Kelbrin"
  programFiles="$WINEPREFIX/drive_c/Program Files/Kelbrin"
  view=/reg:64
fi
laterInstaller=$work/kelbrin-$later.msi
"$here/../../packaging/windows/make-msi" "$folder" "$later" "$laterInstaller" "$([[ $loader == */wine64 ]] && echo x64 || echo x86)"
wine() { "$loader" "$@" < /dev/null | tr -d '\r'; }
msiexec() { timeout 180 "$loader" msiexec "$@" /qn < /dev/null; }
not() { ! "$@"; }

echo "making the Wine prefix"
"$loader" wineboot -i > /dev/null 2>&1
/usr/lib/wine/wineserver -w
# Every message stays on this computer.
wine reg add 'HKLM\SOFTWARE\xPL' /v BroadcastAddress /d 127.255.255.255 /f "$view" > /dev/null
netshLog=$WINEPREFIX/drive_c/windows/syswow64/netsh.log
cp "$windowsBuild/tests/packaging/netshRecorder.exe" "$WINEPREFIX/drive_c/windows/syswow64/netsh.exe"
bridgeSettings=$WINEPREFIX/drive_c/ProgramData/Kelbrin/kelbrin-mqtt.conf
eventSource='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Kelbrin'
firewallRule='advfirewall firewall add rule name="Kelbrin xPL hub" dir=in action=allow protocol=UDP localport=3865'
firewallRemoval='advfirewall firewall delete rule name="Kelbrin xPL hub"'

# The service's state and configuration, in scQuery's lines; the manager's quotes around a path
# with blanks left out, since Wine's Windows Installer writes none (see README.txt's notes).
service() { wine "$windowsBuild/tests/service/scQuery.exe" "$1" | sed 's/^binaryPath="\([^"]*\)"/binaryPath=\1/'; }
serviceLine() { service "$1" | grep -x "$2" > /dev/null; }
configuration() { service "$1" | grep -E '^(serviceType|startType|errorControl|binaryPath|account|displayName|description)='; }
waitForLine() {  # waitForLine FILE LINE: up to 30 seconds
  for _ in $(seq 60); do
    grep -qx "$2" "$1" && return 0
    sleep 0.5
  done
  return 1
}
send() { wine "$programs\\kelbrin-send.exe" -c test.basic "$@" > /dev/null; }
programsInstalled() { (cd "$programFiles" 2> /dev/null && ls | sort | tr '\n' ' '); }
hubRuns() {
  expect "the hub's service is installed as /Install makes it:"$'\n'"$(service Kelbrin)" \
    test "$(configuration Kelbrin)" = "$(printf '%s\n' serviceType=0x10 startType=2 errorControl=1 \
      "binaryPath=$programs\\kelbrin.exe /Run" account=LocalSystem displayName=Kelbrin \
      "description=Provides communications between xPL applications")"
  expect "the hub's service runs" serviceLine Kelbrin state=4
  expect "the event source names the installed hub: $(wine reg query "$eventSource")" \
    grep -qE "EventMessageFile +REG_EXPAND_SZ +$(sed 's/[\\()]/\\&/g' <<< "$programs")\\\\kelbrin.exe$" \
    <(wine reg query "$eventSource")
  expect "the event source takes errors, warnings, information and audit failures" \
    grep -qE "TypesSupported +REG_DWORD +0x17$" <(wine reg query "$eventSource")
}
expected=$(cd "$folder" && ls | sort | tr '\n' ' ')

echo "installing $(basename "$installer")"
expect "msiexec /i installs silently" msiexec /i "$installer"
expect "the programs and texts are in $programs: $(programsInstalled)" test "$(programsInstalled)" = "$expected"
hubRuns
expect "the installer opens UDP 3865 in the firewall: $(cat "$netshLog" 2> /dev/null)" \
  test "$(cat "$netshLog" 2> /dev/null)" = "$firewallRule"

"$here/xplReceiver.py" 240 > "$work/received" &
receiver=$!
expect "an application announces itself to the installed hub" waitForLine "$work/received" registered
send step=install
expect "the hub relays kelbrin-send.exe's message to it" waitForLine "$work/received" "test.basic step=install"

# The bridge's settings, as a user writes them.
mkdir -p "$(dirname "$bridgeSettings")"
printf '; written by the user\r\n' > "$bridgeSettings"
cp "$bridgeSettings" "$work/bridge-settings"

echo "upgrading to $later"
: > "$netshLog"
expect "msiexec /i upgrades to $later silently" msiexec /i "$laterInstaller"
expect "the later version replaces the earlier under Apps" \
  test "$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s | grep -c 'DisplayName.*Kelbrin$')" = 1
expect "the later version is the one installed" \
  grep -qE "DisplayVersion +REG_SZ +$later$" <(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s)
expect "the upgrade leaves the programs and texts: $(programsInstalled)" test "$(programsInstalled)" = "$expected"
hubRuns
expect "the upgrade takes the rule away and sets it again: $(cat "$netshLog")" \
  test "$(cat "$netshLog")" = "$firewallRemoval"$'\n'"$firewallRule"
send step=upgrade
expect "the upgraded hub kept the application, which announced itself only once" \
  waitForLine "$work/received" "test.basic step=upgrade"
expect "the upgrade keeps the xPL settings" \
  grep -qE "BroadcastAddress +REG_SZ +127.255.255.255$" <(wine reg query 'HKLM\SOFTWARE\xPL' "$view")
expect "the upgrade keeps the bridge's settings" cmp -s "$bridgeSettings" "$work/bridge-settings"

# The hub's own registration in place of the installer's makes the same service. /Install does not
# wait for a running service to stop, so the old one goes first.
installed=$(configuration Kelbrin)
wine "$programs\\kelbrin.exe" /Uninstall > /dev/null || fail "kelbrin.exe /Uninstall removes the installer's service"
for _ in $(seq 20); do
  serviceLine Kelbrin installed=0 && break
  sleep 0.5
done
registration=$(wine "$programs\\kelbrin.exe" /Install) || fail "kelbrin.exe /Install: $registration"
expect "kelbrin.exe /Install makes the service as the installer did:"$'\n'"$(configuration Kelbrin)" \
  test "$(configuration Kelbrin)" = "$installed"

echo "uninstalling"
: > "$netshLog"
expect "msiexec /x uninstalls silently" msiexec /x "$laterInstaller"
expect "no service is left:"$'\n'"$(service Kelbrin)" not serviceLine Kelbrin installed=1
expect "no program file is left: $(programsInstalled)" not test -e "$programFiles"
expect "the event source goes with the hub" not wine reg query "$eventSource" > /dev/null 2>&1
expect "the firewall rule goes: $(cat "$netshLog")" test "$(cat "$netshLog")" = "$firewallRemoval"
expect "nothing is left under Apps" not grep -q 'DisplayName.*Kelbrin$' \
  <(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s)
expect "the xPL settings stay" grep -qE "BroadcastAddress +REG_SZ +127.255.255.255$" <(wine reg query 'HKLM\SOFTWARE\xPL' "$view")
expect "the bridge's settings stay" cmp -s "$bridgeSettings" "$work/bridge-settings"
expect "the hub's clients stay for a later installation" test -f "$WINEPREFIX/drive_c/ProgramData/Kelbrin/clients.dat"

if [[ $failures -gt 0 ]]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "the installer: every check passed"
