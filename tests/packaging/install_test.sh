#!/usr/bin/env bash
# Installs the packages into a throwaway root, never onto this machine, and follows them through
# an upgrade, a removal and a purge, after the way in that the README shows (the build's hub
# started once before the package comes):
#   install_test.sh PACKAGES VERSION BUILD_HUB
# The root is a folder of its own with this machine's /usr under an overlay, in a mount namespace
# of its own: dpkg runs the packages' scripts chrooted there, and what they write stays there.
set -euo pipefail

if [[ "${1:-}" != --inside ]]; then
  work=$(mktemp -d /tmp/kelbrin-install-test.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  unshare --mount --propagation private "$0" --inside "$work" "$@"
  exit
fi
work=$2
packages=$3
version=$4
buildHub=$5
settings="$(cd "$(dirname "$0")/../../packaging" && pwd)/registry.reg"
root=$work/root
source "$(dirname "$0")/../checks.sh"
dpkgRoot() { dpkg --root="$root" --force-unsafe-io "$@" < /dev/null; }

makeRoot() {
  mkdir -p "$root"/{usr,etc,tmp,run,dev,proc} "$root"/var/lib/dpkg/{info,updates,triggers} "$work"/usr-{upper,work}
  touch "$root"/var/lib/dpkg/{status,available}
  mount -t overlay overlay -o "lowerdir=/usr,upperdir=$work/usr-upper,workdir=$work/usr-work" "$root/usr"
  for link in bin sbin lib lib64; do ln -s "usr/$link" "$root/$link"; done
  cp /etc/passwd /etc/group /etc/manpath.config "$root/etc/"
  touch "$root/dev/null"
  mount --bind /dev/null "$root/dev/null"
  mount -t proc proc "$root/proc"
}

# The root's /usr is this machine's: the libraries that the packages depend on are there, and the
# root's dpkg learns them from this machine's.
registerDependencies() {
  local deb dependency
  for deb in "$@"; do
    for dependency in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*//; s/[[:space:]]//g'); do
      grep -qx "Package: $dependency" "$root/var/lib/dpkg/status" && continue
      { dpkg-query -s "$dependency:amd64" 2>/dev/null || dpkg-query -s "$dependency"; echo; } >> "$root/var/lib/dpkg/status"
    done
  done
}

# A package rebuilt with a later version and the same content, as the next release would be.
rebuilt() {
  local deb=$1 tree=$work/rebuild
  rm -rf "$tree"
  dpkg-deb -R "$deb" "$tree"
  sed -i "s/^Version: .*/Version: $version+rebuilt/" "$tree/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$tree" "$work/$(basename "${deb%.deb}")+rebuilt.deb" > /dev/null
  echo "$work/$(basename "${deb%.deb}")+rebuilt.deb"
}

status() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' "$1" 2>/dev/null || true; }
mode() { stat -c %a "$1"; }
groupId() { chroot "$root" getent group "$1" | cut -d: -f3; }
# Names as the root knows them: its group kelbrin is none of this machine's.
owners() { chroot "$root" stat -c '%U:%G %a' "$1"; }

# The hub started from the package as the service would be, in a network namespace of its own, for
# a few seconds, with a terminal for its events: with the packaged settings it files no event about
# them, and at its first start it writes nothing into the conffile, so upgrades never ask about it.
# The runtime folder is made as the unit has systemd make it.
firstStart() {
  local runtimeMode changed
  runtimeMode=$(sed -n 's/^RuntimeDirectoryMode=//p' "$root/lib/systemd/system/Kelbrin.service")
  install -d -m "${runtimeMode:-0755}" "$root/run/kelbrin"
  env -u XPL_REGISTRY -u KELBRIN_CONTROL unshare --net \
    script -qec "timeout 5 chroot $(printf %q "$root") /usr/sbin/kelbrin /Run" /dev/null > "$work/hub.console" &
  local hub=$!
  for _ in $(seq 50); do
    [[ -S "$root/run/kelbrin/control" ]] && break
    sleep 0.1
  done
  expect "the packaged hub serves its control channel in the unit's runtime folder" test -S "$root/run/kelbrin/control"
  # The package's group may enter the folder and use the socket, nobody else: a member asks without
  # sudo, from a user's own channel that has no hub to the service's.
  expect "the channel's folder is root's, entered by the group kelbrin alone: $(owners /run/kelbrin)" \
    test "$(owners /run/kelbrin)" = "root:kelbrin 750"
  expect "the channel is the group kelbrin's too: $(owners /run/kelbrin/control)" \
    test "$(owners /run/kelbrin/control)" = "root:kelbrin 660"
  expect "a member of kelbrin asks the hub without sudo" env -u KELBRIN_CONTROL -u XDG_RUNTIME_DIR \
    chroot "$root" setpriv --reuid=65534 --regid=65534 --groups="$(groupId kelbrin)" /usr/bin/kelbrin-ctl status > /dev/null
  expect "anyone else is refused" not env -u KELBRIN_CONTROL -u XDG_RUNTIME_DIR \
    chroot "$root" setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/kelbrin-ctl status 2> /dev/null
  wait "$hub" || true
  expect "the packaged hub listens: $(cat "$work/hub.console")" grep -q "^Listening to port 3865 on 0.0.0.0" "$work/hub.console"
  expect "the packaged settings are read without an event" not grep -q "Failed to open registry key" "$work/hub.console"
  changed=$(dpkg --root="$root" --verify kelbrin)
  expect "the hub's first start leaves every file of the package as shipped: $changed" test -z "$changed"
}

# The README's way in: the example settings copied to /etc/xpl, the hub of a build started as root
# once, where it registers its event source with the build's path, and then the packages installed
# with nobody to answer a question. The registration goes to the hub's own file, so the settings
# are still the package's conffile as shipped, and dpkg has nothing to ask.
startBuildHub() {
  local registration
  install -D -m 644 "$settings" "$root/etc/xpl/registry.reg"
  install -D "$buildHub" "$root$buildHub"
  env -u XPL_REGISTRY -u KELBRIN_CONTROL unshare --net \
    script -qec "timeout 2 chroot $(printf %q "$root") $(printf %q "$buildHub")" /dev/null > "$work/build-hub.console" || true
  registration=$(python3 -c 'import sys; print(",".join("%02x" % b for b in (sys.argv[1] + "\0").encode("utf-16-le")))' "$buildHub")
  expect "the build's hub registers its path in /var/lib/kelbrin/system.reg: $(cat "$work/build-hub.console")" \
    grep -qF "\"EventMessageFile\"=hex(2):$registration" <(sed -z 's/,\\\n */,/g' "$root/var/lib/kelbrin/system.reg" 2>/dev/null)
  expect "the build's hub leaves the settings as they were copied" cmp -s "$settings" "$root/etc/xpl/registry.reg"
  expect "the build's hub leaves nothing beside the settings: $(ls "$root/etc/xpl")" test "$(ls "$root/etc/xpl")" = registry.reg
  expect "the build's hub takes its control channel with it" test -z "$(ls -A "$root/run/kelbrin" 2>/dev/null)"
}

makeRoot
startBuildHub
hubDeb=$packages/kelbrin_${version}_amd64.deb
mqttDeb=$packages/kelbrin-mqtt_${version}_amd64.deb
debs=("$hubDeb" "$mqttDeb")
names=(kelbrin kelbrin-mqtt)
echo "installing ${names[*]} $version into a throwaway root"
registerDependencies "${debs[@]}"

dpkgRoot -i "${debs[@]}" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
expect "dpkg -i asks nothing about the settings: $(cat "$work/dpkg.log")" not grep -q "Configuration file" "$work/dpkg.log"
for name in "${names[@]}"; do
  expect "$name is installed" test "$(status "$name")" = "install ok installed $version"
done
for file in usr/sbin/kelbrin usr/bin/kelbrin-ctl usr/bin/kelbrin-send usr/bin/kelbrin-watch; do
  expect "/$file is a program" test -x "$root/$file"
done
for file in lib/systemd/system/Kelbrin.service usr/share/man/man8/kelbrin.8.gz usr/share/man/man1/kelbrin-ctl.1.gz \
            usr/share/man/man1/kelbrin-send.1.gz usr/share/man/man1/kelbrin-watch.1.gz \
            usr/share/doc/kelbrin/copyright usr/share/doc/kelbrin/changelog.gz; do
  expect "/$file is there" test -f "$root/$file"
done
expect "the package makes the system group kelbrin: $(chroot "$root" getent group kelbrin)" \
  test -n "$(groupId kelbrin)" -a "$(groupId kelbrin)" -lt 1000
expect "/etc/xpl/registry.reg is a conffile" grep -qx /etc/xpl/registry.reg "$root/var/lib/dpkg/info/kelbrin.conffiles"
expect "/etc/xpl/registry.reg has mode 644" test "$(mode "$root/etc/xpl/registry.reg")" = 644
expect "Kelbrin.service is enabled" \
  test "$(readlink "$root/etc/systemd/system/multi-user.target.wants/Kelbrin.service")" = /lib/systemd/system/Kelbrin.service
expect "kelbrin.service is its alias" \
  test "$(readlink "$root/etc/systemd/system/kelbrin.service")" = /lib/systemd/system/Kelbrin.service
for program in kelbrin-ctl kelbrin-send kelbrin-watch; do
  expect "$program --version" test "$(chroot "$root" "/usr/bin/$program" --version)" = "$program $version"
done
expect "/usr/bin/kelbrin-mqtt is a program" test -x "$root/usr/bin/kelbrin-mqtt"
expect "kelbrin-mqtt's man page is there" test -f "$root/usr/share/man/man1/kelbrin-mqtt.1.gz"
expect "/etc/xpl/kelbrin-mqtt.conf is a conffile" \
  grep -qx /etc/xpl/kelbrin-mqtt.conf "$root/var/lib/dpkg/info/kelbrin-mqtt.conffiles"
expect "/etc/xpl/kelbrin-mqtt.conf has mode 600" test "$(mode "$root/etc/xpl/kelbrin-mqtt.conf")" = 600
expect "kelbrin-mqtt.service is enabled" \
  test "$(readlink "$root/etc/systemd/system/multi-user.target.wants/kelbrin-mqtt.service")" = /lib/systemd/system/kelbrin-mqtt.service
expect "kelbrin-metrics.socket is not enabled" test ! -e "$root/etc/systemd/system/sockets.target.wants/kelbrin-metrics.socket"
units=(/lib/systemd/system/Kelbrin.service /lib/systemd/system/kelbrin-mqtt.service
       /lib/systemd/system/kelbrin-metrics.socket /lib/systemd/system/kelbrin-metrics@.service)
chroot "$root" systemd-analyze verify "${units[@]}" || fail "systemd-analyze verify ${units[*]}"
for unit in "${units[@]}"; do
  [[ "$unit" == *.service ]] || continue
  chroot "$root" systemd-analyze security --offline=true "$unit" | tail -1
  echo
done
firstStart

# A local edit, then an upgrade: the edit stays, and nothing is left beside it.
sed -i 's/^;"BroadcastAddress"=.*/"BroadcastAddress"="192.0.2.255"/' "$root/etc/xpl/registry.reg"
cp "$root/etc/xpl/registry.reg" "$work/registry.edited"
sed -i 's/^#host = localhost$/host = broker.example/' "$root/etc/xpl/kelbrin-mqtt.conf"
cp "$root/etc/xpl/kelbrin-mqtt.conf" "$work/mqtt.edited"
upgrades=()
for deb in "${debs[@]}"; do upgrades+=("$(rebuilt "$deb")"); done
dpkgRoot -i "${upgrades[@]}" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i (upgrade)"; }
for name in "${names[@]}"; do
  expect "$name is upgraded" test "$(status "$name")" = "install ok installed $version+rebuilt"
done
expect "the edited registry.reg survives the upgrade" cmp -s "$work/registry.edited" "$root/etc/xpl/registry.reg"
expect "the edited kelbrin-mqtt.conf survives the upgrade" cmp -s "$work/mqtt.edited" "$root/etc/xpl/kelbrin-mqtt.conf"
expect "kelbrin-mqtt.conf keeps mode 600" test "$(mode "$root/etc/xpl/kelbrin-mqtt.conf")" = 600
expect "no .dpkg-* file beside the conffiles" test -z "$(find "$root/etc/xpl" -name '*.dpkg-*')"
expect "the upgrade keeps the one group kelbrin" test "$(grep -c '^kelbrin:' "$root/etc/group")" = 1

# Removal keeps the conffiles and nothing else.
dpkgRoot -r "${names[@]}" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
for name in "${names[@]}"; do
  expect "$name keeps only its conffiles" test "$(status "$name")" = "deinstall ok config-files $version+rebuilt"
done
expect "the programs are gone" test ! -e "$root/usr/sbin/kelbrin" -a ! -e "$root/usr/bin/kelbrin-ctl" -a ! -e "$root/usr/bin/kelbrin-mqtt"
expect "the unit is gone" test ! -e "$root/lib/systemd/system/Kelbrin.service"
expect "remove keeps the edited registry.reg" cmp -s "$work/registry.edited" "$root/etc/xpl/registry.reg"
expect "remove keeps the edited kelbrin-mqtt.conf" cmp -s "$work/mqtt.edited" "$root/etc/xpl/kelbrin-mqtt.conf"

# Purge takes the conffiles and the hub's own files beside them, and never follows a link: one
# planted where the hub's interrupted rewrite would lie goes, and what it points at stays.
echo "not the package's" > "$root/tmp/victim"
ln -s /tmp/victim "$root/etc/xpl/registry.reg.new"
dpkgRoot -P "${names[@]}" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P"; }
for name in "${names[@]}"; do
  expect "$name is purged" test -z "$(status "$name")" -o "$(status "$name")" = "unknown ok not-installed "
done
expect "purge removes /etc/xpl with the conffiles" test ! -e "$root/etc/xpl"
expect "purge removes the hub's registration and its lock" test ! -e "$root/var/lib/kelbrin"
expect "purge leaves what a link pointed at" test "$(cat "$root/tmp/victim")" = "not the package's"
expect "purge leaves no enabled unit" test -z "$(find "$root/etc/systemd" -name 'Kelbrin.service' -o -name 'kelbrin.service' -o -name 'kelbrin-mqtt.service')"

if [[ $failures -gt 0 ]]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "installed, upgraded, removed and purged: every check passed"
